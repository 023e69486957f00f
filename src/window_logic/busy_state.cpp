// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/busy_state.h"

#include <string_view>
#include <vector>

namespace elvarin::window_logic {

bool account_work_in_flight(const AccountWork& work) noexcept {
  return work.recording || work.processing || work.pipeline_worker || work.sync_worker || work.notes_worker ||
         work.live_worker || work.browser_auth_active || work.account_action_active;
}

bool account_boundary_busy(const BusyState& state, bool include_processing) noexcept {
  const AccountWork work{
      .recording = state.recording,
      .processing = include_processing && state.pipelines_in_flight > 0,
      .pipeline_worker = include_processing && state.pipeline_thread,
      .sync_worker = state.sync_thread,
      .notes_worker = state.notes_thread,
      .live_worker = state.live_thread,
      .browser_auth_active = state.browser_auth,
      .account_action_active = state.account_action,
  };
  return account_work_in_flight(work) || state.ui_mutation_in_flight || state.dialog_thread_running;
}

std::string busy_reason_text(const BusyState& state) {
  std::vector<std::string_view> reasons;
  if (state.recording) reasons.push_back("transcription is in progress");
  if (state.pipelines_in_flight > 0 || state.pipeline_thread || state.live_thread) {
    reasons.push_back(state.pipelines_in_flight > 1 ? "some meetings are still being processed"
                                                    : "a meeting is still being processed");
  }
  if (state.sync_thread) reasons.push_back("sync is running");
  if (state.notes_thread) reasons.push_back("notes are being generated");
  if (state.ui_mutation_in_flight) reasons.push_back("an edit is still syncing");
  if (state.dialog_thread_running) reasons.push_back("a sharing action is finishing");
  if (state.browser_auth || state.account_action) reasons.push_back("sign-in is in progress");

  if (reasons.empty()) return "work is still in progress";
  std::string text(reasons.front());
  for (std::size_t i = 1; i < reasons.size(); ++i) {
    text += i + 1 == reasons.size() ? ", and " : ", ";
    text += reasons[i];
  }
  return text;
}

}  // namespace elvarin::window_logic
