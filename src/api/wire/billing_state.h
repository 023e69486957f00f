// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"

// The account's billing snapshot (immutable records). Its decoder is the one
// lenient decoder of the wire layer: a missing, non-object or malformed
// snapshot gives nullopt and never fails, so account and billing reads keep
// working against a server that sends none or a newer shape.
namespace elvarin::api {

// The card-subscription rail.
struct BillingRailStripe {
  std::string status;
  std::string plan_key;
  std::optional<std::string> current_period_end;  // zoned ISO-8601
  bool cancel_at_period_end = false;

  core::json::Value to_dict() const;
  friend bool operator==(const BillingRailStripe&, const BillingRailStripe&) = default;
};

// The Apple subscription rail.
struct BillingRailApple {
  std::string status;
  std::string plan_key;
  std::optional<std::string> product_id;
  std::optional<std::string> current_period_end;  // zoned ISO-8601

  core::json::Value to_dict() const;
  friend bool operator==(const BillingRailApple&, const BillingRailApple&) = default;
};

struct BillingRails {
  std::optional<BillingRailStripe> stripe;
  std::optional<BillingRailApple> apple;

  core::json::Value to_dict() const;  // {stripe, apple}, each an object or null
  friend bool operator==(const BillingRails&, const BillingRails&) = default;
};

// One plan the account may buy; unknown plan keys are kept as received.
struct BillingPlanOffer {
  std::string plan_key;
  std::string label;
  std::int64_t minutes = 0;
  std::string price_display;  // shown as received
  bool fair_use = false;
  std::optional<std::string> apple_product_id;
  bool current = false;  // the account's current plan

  core::json::Value to_dict() const;
  friend bool operator==(const BillingPlanOffer&, const BillingPlanOffer&) = default;
};

struct BillingState {
  std::string plan_key;
  std::string plan_label;
  std::string source;
  std::int64_t allowance_minutes = 0;
  std::int64_t used_minutes = 0;
  std::string period_start;  // zoned ISO-8601, as received
  std::string period_end;    // zoned ISO-8601, as received
  std::string enforcement;
  bool purchasable = false;
  bool comp = false;
  bool can_start_session = true;  // false only for an exact JSON false
  std::optional<std::string> grace_until;
  BillingRails rails;
  std::vector<BillingPlanOffer> offers;  // entries that fail to decode are skipped

  // The snapshot, or nullopt for anything missing or malformed; never throws.
  // value is nullptr when the member is absent.
  static std::optional<BillingState> from_dict(const core::json::Value* value) noexcept;
  core::json::Value to_dict() const;
  friend bool operator==(const BillingState&, const BillingState&) = default;
};

}  // namespace elvarin::api
