// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/wire/billing_state.h"

namespace elvarin::ui {

inline constexpr std::string_view kBillingStartLimit =
    "You've used this month's transcription minutes. Your notes stay available.";
inline constexpr std::string_view kBillingStartReset = " You can record again on {date}.";
inline constexpr std::string_view kBillingStartUnavailablePrefix =
    "Recording isn't available on this account right now. If this looks wrong, contact";

// What the billing-limit card shows for a refused start.
struct BillingStartRefusal {
  std::string title;
  std::string message;
  bool show_plans = false;
  friend bool operator==(const BillingStartRefusal&, const BillingStartRefusal&) = default;
};

// "March 5" for an ISO-8601 date-time read in UTC ("Z" and offsets moved to
// UTC, a naive time taken as UTC); none for text that is not one.
std::optional<std::string> billing_reset_date(std::string_view period_end);

// Only a snapshot that says it cannot start refuses; an absent snapshot (a
// failed or malformed read) admits the start.
std::optional<BillingStartRefusal> billing_start_refusal(const std::optional<api::BillingState>& snapshot,
                                                         std::string_view support_email);

}  // namespace elvarin::ui
