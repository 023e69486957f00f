// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "settings_logic/plan_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "api/billing/billing_copy.h"
#include "api/billing/billing_link.h"
#include "api/service_settings.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"

namespace elvarin::settings_logic {
namespace {

api::BillingPlanOffer offer(std::string plan_key, std::string label) {
  api::BillingPlanOffer o;
  o.plan_key = std::move(plan_key);
  o.label = std::move(label);
  o.minutes = 600;
  o.price_display = "$20/mo";
  return o;
}

api::PlanView buyable_view() {
  api::PlanView view;
  view.show_purchase = true;
  view.offers = {offer("pro", "Pro"), offer("starter", "Starter")};
  return view;
}

api::BillingState snapshot(bool stripe, bool apple) {
  api::BillingState s;
  s.plan_key = "pro";
  s.plan_label = "Pro";
  if (stripe) s.rails.stripe = api::BillingRailStripe{};
  if (apple) s.rails.apple = api::BillingRailApple{};
  return s;
}

TEST(PlanCopyTest, LooksUpEveryKeyAndRefusesUnknownOnes) {
  for (const auto& [key, text] : PLAN_COPY) EXPECT_EQ(plan_copy(key), text) << key;
  EXPECT_THROW((void)plan_copy("stale"), core::KeyError);
}

TEST(MeterValueTest, ScalesRoundsHalvesToEvenAndHoldsTheRange) {
  const struct {
    double fraction;
    int value;
  } rows[] = {
      {0.0, 0},          {1.0, 1000},
      {0.25, 250},       {0.0125, 12} /* 12.5 -> even */,
      {0.0135, 14},      {0.9999, 1000},
      {1.5, 1000},       {-0.2, 0},
      {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), 1000},
  };
  for (const auto& row : rows) EXPECT_EQ(meter_value(row.fraction), row.value) << row.fraction;
}

TEST(MeterValueTest, FollowsTheUsageOfASnapshot) {
  const struct {
    std::int64_t allowance, used;
    int value;
  } rows[] = {{600, 900, 1000}, {0, 5, 1000}, {0, 0, 0}, {600, 150, 250}};
  for (const auto& row : rows) {
    auto s = snapshot(false, false);
    s.allowance_minutes = row.allowance;
    s.used_minutes = row.used;
    const auto view = api::plan_view(s);
    ASSERT_TRUE(view);
    EXPECT_EQ(meter_value(view->usage_fraction), row.value) << row.allowance << "/" << row.used;
  }
}

TEST(CardActionsTest, ListsOffersInOrderThenThePortal) {
  auto view = buyable_view();
  view.show_manage = true;
  const auto actions = card_actions(view);
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0], (CardAction{"checkout", "pro", "Choose Pro", api::offer_line(view.offers[0])}));
  EXPECT_EQ(actions[1], (CardAction{"checkout", "starter", "Choose Starter", api::offer_line(view.offers[1])}));
  EXPECT_EQ(actions[2], (CardAction{"portal", "", "Manage Subscription", ""}));
}

TEST(CardActionsTest, OffersNothingWhenNeitherApplies) {
  EXPECT_TRUE(card_actions(std::nullopt).empty());
  auto view = buyable_view();
  view.show_purchase = false;
  EXPECT_TRUE(card_actions(view).empty());
  view.show_purchase = true;
  view.offers = {offer("enterprise", "Enterprise")};  // no button for an unknown plan
  EXPECT_TRUE(card_actions(view).empty());
}

// A Pro account is never offered Pro: the offer of the current plan gets no
// button, and a press that names it anyway starts nothing.
TEST(CardActionsTest, LeavesOutTheAccountsCurrentPlan) {
  auto view = buyable_view();
  view.offers[0].current = true;
  const auto actions = card_actions(view);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].plan_key, "starter");
  EXPECT_FALSE(may_open(view, "checkout", "pro"));
  EXPECT_TRUE(may_open(view, "checkout", "starter"));
}

TEST(MayOpenTest, AllowsOnlyWhatTheViewOffers) {
  auto view = buyable_view();
  view.offers = {offer("pro", "Pro")};
  EXPECT_TRUE(may_open(view, "checkout", "pro"));
  EXPECT_FALSE(may_open(view, "checkout", "starter"));  // no longer offered
  EXPECT_FALSE(may_open(view, "checkout", ""));
  EXPECT_FALSE(may_open(view, "portal", ""));
  EXPECT_FALSE(may_open(view, "refund", "pro"));
  view.show_manage = true;
  EXPECT_TRUE(may_open(view, "portal", ""));
  view.show_purchase = false;
  EXPECT_FALSE(may_open(view, "checkout", "pro"));
  EXPECT_FALSE(may_open(std::nullopt, "portal", ""));
}

TEST(CaptionTest, MapsEachOutcome) {
  const auto held = std::optional(snapshot(true, false));
  const std::string unavailable(plan_copy("unavailable"));
  EXPECT_EQ(pending_caption("checkout"), plan_copy("checkout"));
  EXPECT_EQ(pending_caption("portal"), plan_copy("portal"));
  EXPECT_EQ(outcome_caption("opened", held), plan_copy("opened"));
  EXPECT_EQ(outcome_caption("changed", held), plan_copy("changed"));
  EXPECT_EQ(outcome_caption("unavailable", held), unavailable);
  EXPECT_EQ(outcome_caption("stale", held), unavailable);
  EXPECT_EQ(outcome_caption("no_subscription", held), plan_copy("no_subscription"));
  EXPECT_EQ(outcome_caption("no_subscription", std::nullopt), unavailable);
  EXPECT_EQ(outcome_caption("no_subscription", snapshot(false, true)),
            std::string(plan_copy("no_subscription")) + ". " + std::string(api::billing_copy("apple")));
}

TEST(LinkFailureOutcomeTest, MapsTheBillingRefusals) {
  EXPECT_EQ(link_failure_outcome(api::BillingNotPurchasableError("billing_not_purchasable", 403, std::nullopt, {})),
            "changed");
  EXPECT_EQ(link_failure_outcome(api::SubscriptionExistsError("subscription_exists", 409, std::nullopt, {})),
            "changed");
  EXPECT_EQ(link_failure_outcome(api::NoStripeSubscriptionError("no_stripe_subscription", 409, std::nullopt, {})),
            "no_subscription");
  EXPECT_EQ(link_failure_outcome(api::BillingUnavailableError("billing_unavailable", 503, std::nullopt, {})),
            "unavailable");
  EXPECT_EQ(link_failure_outcome(api::BillingURLRejected()), "unavailable");
  EXPECT_EQ(link_failure_outcome(api::RateLimitedError("rate_limited", 429, std::nullopt, {})), std::nullopt);
  EXPECT_EQ(link_failure_outcome(std::runtime_error("offline")), std::nullopt);
}

TEST(CheckedBillingLinkTest, PassesOnlyLinksOnThePaymentDomain) {
  const std::string domain(api::kPaymentProviderDomain);
  ASSERT_FALSE(domain.empty());
  const std::string good = "https://checkout." + domain + "/c/pay/cs_1#frag";
  EXPECT_EQ(checked_billing_link(good, "checkout"), good);
  EXPECT_EQ(checked_billing_link("https://" + domain + ":443/p", "portal"), "https://" + domain + ":443/p");
  const std::string bad[] = {
      "",
      "http://checkout." + domain + "/c",
      "https://evil.example/" + domain,
      "https://evil" + domain + "/c",
      "https://" + domain + ".evil.example/c",
      "https://user:pw@checkout." + domain + "/c",
      "https://checkout." + domain + ":8443/c",
      "https://checkout." + domain + "/c\\x",
      "https://checkout." + domain + "/c\n",
      "https://checkout." + domain + "/c d",
      "javascript:alert(1)",
  };
  for (const auto& link : bad) EXPECT_EQ(checked_billing_link(link, "checkout"), std::nullopt) << link;
}

TEST(DeletionCopyTest, NamesEachSubscriptionRailCardFirst) {
  const std::string stripe(plan_copy("delete_stripe"));
  const std::string apple(plan_copy("delete_apple"));
  EXPECT_EQ(deletion_copy(std::nullopt), "");
  EXPECT_EQ(deletion_copy(snapshot(false, false)), "");
  EXPECT_EQ(deletion_copy(snapshot(true, false)), "\n\n" + stripe);
  EXPECT_EQ(deletion_copy(snapshot(false, true)), "\n\n" + apple);
  EXPECT_EQ(deletion_copy(snapshot(true, true)), "\n\n" + stripe + "\n\n" + apple);
}

}  // namespace
}  // namespace elvarin::settings_logic
