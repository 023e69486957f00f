// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/billing/plan_view.h"
#include "api/wire/billing_state.h"

// The Plan & Usage card's decisions, without widgets. Pure; any thread.
namespace elvarin::settings_logic {

// The card's wording.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 12> PLAN_COPY = {{
    {"title", "Plan & Usage"},
    {"starter", "Choose Starter"},
    {"pro", "Choose Pro"},
    {"manage", "Manage Subscription"},
    {"checkout", "Opening secure checkout in your browser\u2026"},
    {"portal", "Opening subscription management in your browser\u2026"},
    {"opened", "Opened in your browser. Your plan will refresh when you return."},
    {"changed", "Your plan changed. Settings now shows your current plan."},
    {"unavailable", "Plans aren't available right now. Try again later."},
    {"no_subscription", "No web subscription to manage"},
    {"delete_stripe",
     "Your web subscription will be cancelled when the account is deleted. Charges already made are not refunded."},
    {"delete_apple",
     "Deleting your account does not cancel an Apple subscription. Cancel it on your iPhone or iPad in Settings > "
     "Apple Account > Subscriptions first."},
}};

// The text of one key; core::KeyError for a key not in the table.
std::string_view plan_copy(std::string_view key);

// The meter's position (0 .. 1000) for a usage fraction: halves round to
// even; anything outside 0 .. 1, or not a number, is held to the range.
int meter_value(double usage_fraction);

// One button of the card: "checkout" with a plan key, or "portal".
struct CardAction {
  std::string kind;
  std::string plan_key;
  std::string text;
  std::string description;  // empty: no description label

  friend bool operator==(const CardAction&, const CardAction&) = default;
};

// The buttons, in order: a checkout per offer when purchase applies, then the
// portal when management applies. Offers whose plan key has no button text,
// and the offer of the account's current plan, are left out. Empty without a
// view.
std::vector<CardAction> card_actions(const std::optional<api::PlanView>& view);

// Whether a press of (kind, plan key) may start a link request for the view:
// "portal" needs management; "checkout" needs purchase and the plan among
// the view's offers, other than the current one.
bool may_open(const std::optional<api::PlanView>& view, std::string_view kind, std::string_view plan_key);

// The caption while a request of kind runs.
std::string_view pending_caption(std::string_view kind);

// The caption for a link request's outcome ("opened", "no_subscription",
// "unavailable", "stale", ...). "changed" gives its text, which the card
// shows once its reload is applied; an outcome without an entry gives the
// "unavailable" text.
std::string outcome_caption(std::string_view outcome, const std::optional<api::BillingState>& snapshot);

// The outcome a failed link request maps to: "changed" when the plan can no
// longer be bought or a subscription exists, "no_subscription" when there is
// no card subscription to manage, "unavailable" for billing unavailable or a
// rejected link; nullopt for any other failure (the caller reports it as
// "unavailable" after failing the job).
std::optional<std::string_view> link_failure_outcome(const std::exception& failure);

// The hosted link when it may open in the browser for kind, else nullopt.
// The link is never part of any error text.
std::optional<std::string> checked_billing_link(std::string link, std::string_view kind);

// The extra paragraphs of the account-deletion confirmation: empty, or an
// empty line and then the card and Apple paragraphs separated by empty lines.
std::string deletion_copy(const std::optional<api::BillingState>& snapshot);

}  // namespace elvarin::settings_logic
