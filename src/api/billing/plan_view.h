// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/billing_state.h"

// Display-only presentation of the billing snapshot. Nothing here decides
// what the user may do; no value is recalculated. Pure; any thread.
namespace elvarin::api {

// The plan keys this client can buy.
inline constexpr std::array<std::string_view, 2> SUPPORTED_BILLING_PLANS = {"starter", "pro"};

// The plan and usage card, never raw wire state.
struct PlanView {
  std::string plan_label;
  std::string usage_line;
  std::string resets_line;
  double usage_fraction = 0.0;  // 0 .. 1
  bool show_purchase = false;
  bool show_manage = false;
  std::vector<BillingPlanOffer> offers;  // purchasable offers, in the server's order
  // Empty when not shown.
  std::string managed_note;
  std::string comp_apple_note;
  std::string comp_stripe_note;
  std::string grace_line;

  friend bool operator==(const PlanView&, const PlanView&) = default;
};

// Minutes in words: "1 h 30 min", "1 h", "0 min".
std::string minutes_in_words(std::int64_t minutes);

// A zoned ISO-8601 text taken in UTC as "January 7"; with_year adds ", 2027".
// nullopt when the text is not such a date-time.
std::optional<std::string> billing_date_text(std::string_view iso, bool with_year = false);

// The one-line text of an offer: "Pro · 10 h · $20/mo", plus " (fair use)".
std::string offer_line(const BillingPlanOffer& offer);

// The card for a snapshot; nullopt when there is none.
std::optional<PlanView> plan_view(const std::optional<BillingState>& snapshot);

}  // namespace elvarin::api
