// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/session_surfaces.h"

#include "core/copy/copy.h"
#include "window_logic/platform_names.h"

namespace elvarin::window_logic {

SessionSurfaces session_surfaces(const SessionInputs& in) {
  SessionSurfaces out;
  const bool blocked = !in.recording && (!in.protection_gate_open || in.read_only);
  const std::string blocked_copy(core::copy_for("custody.firstrun.record.blocked"));
  if (in.signed_in && !in.hidden) {
    out.record_enabled = in.recording || (in.protection_gate_open && !in.read_only && !in.capture_check_pending);
    if (blocked) {
      out.status_caption = blocked_copy;
    } else if (in.capture_check_pending) {
      out.status_caption = "Checking the recording\u2026";
    } else if (in.auth_email && !in.auth_email->empty()) {
      out.status_caption = "Signed in as " + *in.auth_email;
    } else {
      out.status_caption = "Signed in";
    }
  } else {
    out.record_enabled = in.recording;
    out.status_caption = in.recording ? "Session expired \u2014 stop transcribing, then sign in again."
                                      : "Sign in to start transcribing.";
  }
  if (blocked) out.record_tool_tip = blocked_copy;
  out.signed_out_card_visible = !in.signed_in && !in.recording;
  out.record_card_visible = in.signed_in || in.recording;
  out.account_email = in.signed_in ? in.auth_email.value_or("") : "";
  out.account_state = in.signed_in ? "Signed in" : "Signed out";
  out.avatar_visible = in.signed_in;
  out.person_visible = !in.signed_in;
  out.sign_in_visible = record_sign_in_action_visible(in.signed_in, in.recording, in.processing);
  return out;
}

}  // namespace elvarin::window_logic
