// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "api/client_constants.h"
#include "ui/dialogs/step_up_queue.h"
#include "ui/dialogs/step_up_support.h"

// The Settings page and its authenticator dialog speak the password
// step-up's language: its failure wording, code field, capture exclusion
// and serial two-factor queue with its own client.
namespace elvarin::ui::settings {

// The interactive time-out of every clone the page and its dialogs make.
inline constexpr api::Seconds kUiActionTimeout = api::UI_ACTION_TIMEOUT_SECONDS;

using dialogs::code_complete;
using dialogs::code_field;
using dialogs::error_copy;
using dialogs::exclude_from_capture;
using dialogs::failure_result;
using dialogs::FlowFailure;
using dialogs::retry_copy;
using dialogs::run_safely;
using dialogs::TwoFactorQueue;
using dialogs::WorkerClient;

}  // namespace elvarin::ui::settings
