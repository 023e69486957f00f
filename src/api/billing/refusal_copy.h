// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "api/wire/billing_state.h"
#include "api_errors/problem_errors.h"

namespace elvarin::api {

// "allowance" for a transcription-allowance refusal, "style_limit" for a
// quota refusal with reason "note_style_limit", "legacy_quota" for any other
// quota refusal, "other" for every other failure.
std::string_view classify_refusal(const std::exception& failure);

// The sentence shown after a recording was refused for lack of minutes:
// the allowance text, the reset date (the refusal's period end, else the
// snapshot's) when there is one, and the plan prompt when an upgrade is
// available. It says the recording was saved, so it is never shown before
// capture.
std::string allowance_message(const QuotaExceededError& refusal,
                              const std::optional<BillingState>& snapshot = std::nullopt);

}  // namespace elvarin::api
