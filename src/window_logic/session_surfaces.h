// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

namespace elvarin::window_logic {

// What the window knows when it re-derives its signed-in surfaces.
struct SessionInputs {
  bool signed_in = false;  // the window holds a session client
  bool hidden = false;     // content is blocked
  bool recording = false;
  bool processing = false;
  bool protection_gate_open = true;
  bool read_only = false;
  bool capture_check_pending = false;
  std::optional<std::string> auth_email;
};

// The record page's and the sidebar's state for those inputs.
struct SessionSurfaces {
  bool record_enabled = false;
  std::string status_caption;
  std::string record_tool_tip;
  bool signed_out_card_visible = false;
  bool record_card_visible = false;
  bool sign_in_visible = false;
  // The sidebar: the e-mail shown (empty when signed out) and the state word.
  std::string account_email;
  std::string account_state;
  bool avatar_visible = false;
  bool person_visible = true;
};

// Stop stays available whenever a recording runs, also after the session
// was lost; a closed protection gate or a read-only account blocks a new
// recording and says why. Pure.
SessionSurfaces session_surfaces(const SessionInputs& inputs);

}  // namespace elvarin::window_logic
