// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <utility>

#include "api/routes/content_routes.h"
#include "api_errors/api_error.h"
#include "storage/cleanup_queue.h"

namespace elvarin::storage {

// The cleanup's backend calls through the plaintext content routes of a
// real client, the way the account-bound reader answers them: a 404 is
// "not found", every other failure "failed".
class ClientCleanupPort final : public RemoteCleanupPort {
 public:
  explicit ClientCleanupPort(api::ContentRoutes routes) : routes_(std::move(routes)) {}

  MeetingShellProbe meeting(const std::string& meeting_id) override {
    MeetingShellProbe probe;
    probe.answer = answer_of([&] {
      const api::RemoteMeeting shell = routes_.meeting(meeting_id);
      probe.has_title = shell.title && shell.title->find_first_not_of(" \t\r\n") != std::string::npos;
      probe.has_end_time = shell.ended_at.has_value();
      probe.transcript_status = shell.transcript_status;
      probe.notes_status = shell.notes_status;
      probe.has_speaker_renames = !shell.speaker_renames.empty();
      probe.in_folder = shell.folder_id.has_value();
      probe.flagged = shell.flagged;
      probe.in_trash = shell.deleted_at.has_value();
    });
    return probe;
  }
  TranscriptProbe transcript(const std::string& meeting_id) override {
    TranscriptProbe probe;
    probe.answer = answer_of([&] {
      const api::RemoteTranscript transcript = routes_.transcript(meeting_id);
      probe.status = transcript.status;
      for (const auto& segment : transcript.segments()) probe.texts.push_back(segment.text);
      for (const auto& turn : transcript.turns) probe.texts.push_back(turn.text);
    });
    return probe;
  }
  RemoteAnswer notes(const std::string& meeting_id) override {
    return answer_of([&] { (void)routes_.notes(meeting_id); });
  }
  RemoteAnswer delete_meeting_permanently(const std::string& meeting_id) override {
    return answer_of([&] { routes_.delete_meeting_permanently(meeting_id); });
  }

 private:
  template <typename Call>
  static RemoteAnswer answer_of(Call call) {
    try {
      call();
      return RemoteAnswer::kAnswered;
    } catch (const api::ElvarinAPIError& error) {
      return error.status() == 404 ? RemoteAnswer::kNotFound : RemoteAnswer::kFailed;
    } catch (const std::exception&) {
      return RemoteAnswer::kFailed;
    }
  }

  api::ContentRoutes routes_;
};

}  // namespace elvarin::storage
