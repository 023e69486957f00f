// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>

namespace elvarin::window_logic {

// The account-bound work a boundary change must wait for, as flags.
struct AccountWork {
  bool recording = false;
  bool processing = false;
  bool pipeline_worker = false;
  bool sync_worker = false;
  bool notes_worker = false;
  bool live_worker = false;
  bool browser_auth_active = false;
  bool account_action_active = false;
};

// True when any of them is set.
bool account_work_in_flight(const AccountWork& work) noexcept;

// What the window is running, read on the GUI thread.
struct BusyState {
  bool recording = false;
  std::size_t pipelines_in_flight = 0;  // Stop-time pipelines not yet finished
  bool pipeline_thread = false;         // the newest pipeline's thread
  bool sync_thread = false;
  bool notes_thread = false;
  bool live_thread = false;
  bool browser_auth = false;    // a browser sign-in can still be cancelled
  bool account_action = false;  // an interactive account action can still be cancelled
  bool ui_mutation_in_flight = false;
  bool dialog_thread_running = false;  // an Export, Ask or background dialog's thread
};

// Whether signing in or out, changing the service, deleting, updating or
// quitting must wait. The recovery prompts leave processing out, because a
// recovered recording only adds one more pipeline; the live caption thread
// still counts.
bool account_boundary_busy(const BusyState& state, bool include_processing = true) noexcept;

// One phrase naming every busy reason, to complete "Elvarin is busy because "
// or "Can't quit while " before a full stop.
std::string busy_reason_text(const BusyState& state);

}  // namespace elvarin::window_logic
