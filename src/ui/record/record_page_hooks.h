// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "settings_logic/card_binding.h"
#include "window_logic/account_binding.h"

class QScrollArea;
class QWidget;

namespace elvarin::ui {

// What the record page asks of the window that hosts it. The window sets
// every member (a test checks it does); a page built without a window
// finds an absent member doing nothing, or answering the closed value
// written beside it, so it can never start capture or reveal another
// account's plan. GUI thread only.
struct RecordPageHooks {
  // The Record button, the signed-out card's Sign In and the live card's
  // Open Full Transcript.
  std::function<void()> toggle_capture;
  std::function<void()> start_sign_in;
  std::function<void()> show_live_transcript;
  // The error card's Retry, Discard Recording… and Dismiss.
  std::function<void()> retry_failed_recording;
  std::function<void()> discard_error_card_recording;
  std::function<void()> dismiss_error_card;
  // Whether capture would run on the microphone alone; absent: false.
  std::function<bool()> is_mic_only_capture;

  // View Plans: the Settings page and its Plan & Usage card.
  std::function<void()> show_settings_page;
  std::function<QWidget*()> settings_view;        // absent: none
  std::function<QScrollArea*()> settings_scroll;  // absent: none
  std::function<QWidget*()> plan_card;            // absent: none
  std::function<bool()> plan_loading;             // absent: false
  std::function<bool()> plan_has_billing;         // absent: false
  std::function<void()> refresh_plan;
  std::function<std::optional<settings_logic::CardBinding>()> plan_binding;  // absent: none
  // The window's binding snapshot; absent: none.
  std::function<std::optional<window_logic::AccountBinding>()> window_binding;
};

}  // namespace elvarin::ui
