// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/sync_decisions.h"

namespace elvarin::window_logic {

bool history_needs_refresh_after_sync(std::int64_t applied, bool boundary_lost, bool history_showing) noexcept {
  return applied > 0 || boundary_lost || history_showing;
}

bool sync_requires_control_only(bool signed_out_device_poll, bool protection_gate_open,
                                bool baseline_pending) noexcept {
  if (signed_out_device_poll) return true;
  if (protection_gate_open) return false;
  return !baseline_pending;
}

}  // namespace elvarin::window_logic
