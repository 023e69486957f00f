// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "settings_logic/plan_card.h"

#include <algorithm>
#include <cmath>

#include "api/billing/billing_copy.h"
#include "api/billing/billing_link.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"

namespace elvarin::settings_logic {

std::string_view plan_copy(std::string_view key) {
  for (const auto& [name, text] : PLAN_COPY) {
    if (name == key) return text;
  }
  throw core::KeyError("Unknown plan copy key.");
}

int meter_value(double usage_fraction) {
  if (!(usage_fraction > 0.0)) return 0;  // also NaN
  if (usage_fraction >= 1.0) return 1000;
  // nearbyint follows the default rounding mode: halves to even.
  return static_cast<int>(std::nearbyint(usage_fraction * 1000.0));
}

namespace {

std::optional<std::string_view> button_text(std::string_view plan_key) {
  for (const auto& supported : api::SUPPORTED_BILLING_PLANS) {
    if (supported == plan_key) return plan_copy(plan_key);
  }
  return std::nullopt;
}

}  // namespace

std::vector<CardAction> card_actions(const std::optional<api::PlanView>& view) {
  std::vector<CardAction> actions;
  if (!view) return actions;
  if (view->show_purchase) {
    for (const auto& offer : view->offers) {
      const auto text = button_text(offer.plan_key);
      // The account's own plan is not for sale to it.
      if (!text || offer.current) continue;
      actions.push_back({"checkout", offer.plan_key, std::string(*text), api::offer_line(offer)});
    }
  }
  if (view->show_manage) actions.push_back({"portal", "", std::string(plan_copy("manage")), ""});
  return actions;
}

bool may_open(const std::optional<api::PlanView>& view, std::string_view kind, std::string_view plan_key) {
  if (!view) return false;
  if (kind == "portal") return view->show_manage;
  if (kind != "checkout" || !view->show_purchase || !button_text(plan_key)) return false;
  return std::any_of(view->offers.begin(), view->offers.end(),
                     [&](const api::BillingPlanOffer& offer) { return offer.plan_key == plan_key && !offer.current; });
}

std::string_view pending_caption(std::string_view kind) { return plan_copy(kind == "portal" ? "portal" : "checkout"); }

std::string outcome_caption(std::string_view outcome, const std::optional<api::BillingState>& snapshot) {
  if (outcome == "no_subscription") {
    if (!snapshot) return std::string(plan_copy("unavailable"));
    std::string caption(plan_copy("no_subscription"));
    if (snapshot->rails.apple) caption.append(". ").append(api::billing_copy("apple"));
    return caption;
  }
  if (outcome == "opened" || outcome == "changed" || outcome == "unavailable") {
    return std::string(plan_copy(outcome));
  }
  return std::string(plan_copy("unavailable"));
}

std::optional<std::string_view> link_failure_outcome(const std::exception& failure) {
  if (dynamic_cast<const api::BillingNotPurchasableError*>(&failure) ||
      dynamic_cast<const api::SubscriptionExistsError*>(&failure)) {
    return "changed";
  }
  if (dynamic_cast<const api::NoStripeSubscriptionError*>(&failure)) return "no_subscription";
  if (dynamic_cast<const api::BillingURLRejected*>(&failure) ||
      dynamic_cast<const api::BillingUnavailableError*>(&failure)) {
    return "unavailable";
  }
  return std::nullopt;
}

std::optional<std::string> checked_billing_link(std::string link, std::string_view kind) {
  try {
    return api::validate_billing_url(std::move(link), kind);
  } catch (const api::BillingURLRejected&) {
    return std::nullopt;
  }
}

std::string deletion_copy(const std::optional<api::BillingState>& snapshot) {
  if (!snapshot) return {};
  std::string text;
  if (snapshot->rails.stripe) text.append("\n\n").append(plan_copy("delete_stripe"));
  if (snapshot->rails.apple) text.append("\n\n").append(plan_copy("delete_apple"));
  return text;
}

}  // namespace elvarin::settings_logic
