// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/content_cleanup_backend.h"

#include <utility>

#include "api/routes/content_client.h"
#include "api/wire/content/meeting_records.h"
#include "api_errors/api_error.h"
#include "core/unicode.h"

namespace elvarin::sync {
namespace {

using storage::RemoteAnswer;

// A backend 404 means the route holds nothing; anything else failed.
RemoteAnswer failed_answer() noexcept {
  try {
    throw;
  } catch (const api::ElvarinAPIError& error) {
    return error.status() == 404 ? RemoteAnswer::kNotFound : RemoteAnswer::kFailed;
  } catch (...) {
    // Whatever else went wrong, the entry waits and nothing is deleted.
    return RemoteAnswer::kFailed;
  }
}

bool present(const std::optional<core::json::Value>& member) { return member && !member->is_null(); }

}  // namespace

storage::MeetingShellProbe ContentCleanupBackend::meeting(const std::string& meeting_id) {
  storage::MeetingShellProbe probe;
  try {
    const api::RemoteMeeting shell = api::RemoteMeeting::from_dict(
        api::content_routes(client_).raw_meeting(meeting_id, reads_.credential_boundary()));
    client_.require_credential_boundary(reads_.credential_boundary());
    // A sealed title or rename map is someone's edit, though its text is unseen.
    probe.has_title = (shell.title && !core::unicode::trim(*shell.title).empty()) || present(shell.title_envelope);
    probe.has_end_time = shell.ended_at.has_value();
    probe.transcript_status = shell.transcript_status;
    probe.notes_status = shell.notes_status;
    probe.has_speaker_renames = !shell.speaker_renames.empty() || present(shell.speaker_renames_envelope);
    probe.in_folder = shell.folder_id.has_value();
    probe.flagged = shell.flagged;
    probe.in_trash = shell.deleted_at.has_value();
    probe.answer = RemoteAnswer::kAnswered;
  } catch (...) {
    return storage::MeetingShellProbe{.answer = failed_answer()};
  }
  return probe;
}

storage::TranscriptProbe ContentCleanupBackend::transcript(const std::string& meeting_id) {
  storage::TranscriptProbe probe;
  try {
    const api::RemoteTranscript read = reads_.transcript(meeting_id);
    probe.status = read.status;
    for (const core::Segment& segment : read.segments()) probe.texts.push_back(segment.text);
    for (const api::TranscriptTurn& turn : read.turns) probe.texts.push_back(turn.text);
    probe.answer = RemoteAnswer::kAnswered;
  } catch (...) {
    return storage::TranscriptProbe{.answer = failed_answer()};
  }
  return probe;
}

RemoteAnswer ContentCleanupBackend::notes(const std::string& meeting_id) {
  try {
    reads_.notes(meeting_id);
    return RemoteAnswer::kAnswered;
  } catch (...) {
    return failed_answer();
  }
}

RemoteAnswer ContentCleanupBackend::delete_meeting_permanently(const std::string& meeting_id) {
  try {
    api::RequestOptions options;
    options.credential_boundary = reads_.credential_boundary();
    client_.request("DELETE", api::meeting_path(meeting_id) + "/permanent", options);
    return RemoteAnswer::kAnswered;
  } catch (...) {
    return failed_answer();
  }
}

}  // namespace elvarin::sync
