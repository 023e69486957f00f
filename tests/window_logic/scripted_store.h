// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "storage/meeting_store.h"

namespace elvarin::window_logic::testing {

// How the store answers one probe.
enum class Answer { kEmpty, kData, kFails, kNotOffered };

// A store whose probes answer as scripted and that records folder saves.
class ScriptedStore final : public storage::MeetingStore {
 public:
  Answer has_local = Answer::kNotOffered;
  Answer meetings = Answer::kEmpty;
  Answer folders = Answer::kEmpty;
  bool save_answer = true;
  std::vector<std::string> saved_folder_ids;

  bool has_local_data() override {
    if (has_local == Answer::kNotOffered) throw storage::NotSupportedError();
    fail_if(has_local);
    return has_local == Answer::kData;
  }
  std::vector<core::Meeting> list() override {
    fail_if(meetings);
    if (meetings == Answer::kEmpty) return {};
    core::Meeting meeting;
    meeting.id = "m";
    return {meeting};
  }
  std::vector<core::Folder> list_folders() override {
    fail_if(folders);
    if (folders == Answer::kEmpty) return {};
    return {core::Folder{"f", "name", "2026-01-01T00:00:00+00:00", std::nullopt, std::nullopt}};
  }
  bool save_folder_if_newer(const core::Folder& folder, bool) override {
    saved_folder_ids.push_back(folder.id);
    return save_answer;
  }

  void save(const core::Meeting&) override {}
  std::optional<core::Meeting> get(std::string_view) override { return std::nullopt; }
  void delete_meeting(std::string_view) override {}
  void set_flagged(std::string_view, bool) override {}
  void set_folder(std::string_view, const std::optional<std::string>&) override {}
  void set_trashed(std::string_view, const std::optional<std::string>&) override {}
  core::Folder create_folder(std::string_view) override { return {}; }
  void save_folder(const core::Folder&) override {}
  void rename_folder(std::string_view, std::string_view) override {}
  void delete_folder(std::string_view) override {}

 private:
  static void fail_if(Answer answer) {
    if (answer == Answer::kFails) throw core::OSError("disk I/O error", 5);
  }
};

}  // namespace elvarin::window_logic::testing
