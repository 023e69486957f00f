// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

namespace elvarin::window_logic {

// Whether History reloads after a finished sync pass: reloading opens and
// renders every cached meeting, so only for applied changes, a lost account
// boundary, or History being on screen.
bool history_needs_refresh_after_sync(std::int64_t applied, bool boundary_lost, bool history_showing) noexcept;

// Whether a sync pass runs only its device-control part. A pending baseline
// forces a full pass even behind a closed protection gate, because the gate
// can only be judged once the baseline is done.
bool sync_requires_control_only(bool signed_out_device_poll, bool protection_gate_open, bool baseline_pending) noexcept;

}  // namespace elvarin::window_logic
