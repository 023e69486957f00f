// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>

#include "api/billing/billing_copy.h"
#include "api/billing/billing_link.h"
#include "api/billing/plan_view.h"
#include "api/billing/refusal_copy.h"
#include "api_errors/errors.h"

namespace elvarin::api {
namespace {

using core::json::Value;

struct LinkCase {
  std::string url;
  const char* kind;
  const char* domain;
  bool accepted;
};
void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.kind << " " << ::testing::PrintToString(c.url) << " on " << (*c.domain != '\0' ? c.domain : "no domain");
}

class BillingLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(BillingLinkTest, OnlyHttpsLinksOnTheProviderDomain) {
  const auto& c = GetParam();
  if (c.accepted) {
    EXPECT_EQ(validate_billing_url(c.url, c.kind, c.domain), c.url);
    return;
  }
  try {
    validate_billing_url(c.url, c.kind, c.domain);
    FAIL() << c.url;
  } catch (const BillingURLRejected& e) {
    EXPECT_STREQ(e.what(), "The billing link could not be verified.");
    EXPECT_NE(dynamic_cast<const core::ValueError*>(&e), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, BillingLinkTest,
    ::testing::Values(LinkCase{"https://checkout.stripe.com/c/pay/cs_live_abc#fid", "checkout", "stripe.com", true},
                      LinkCase{"https://billing.stripe.com/p/session/xyz", "portal", "stripe.com", true},
                      LinkCase{"https://stripe.com/x", "checkout", "stripe.com", true},
                      LinkCase{"https://CHECKOUT.Stripe.COM/x", "checkout", "Stripe.com", true},
                      LinkCase{"https://checkout.stripe.com:443/x", "checkout", "stripe.com", true},
                      LinkCase{"HTTPS://checkout.stripe.com/x", "checkout", "stripe.com", true},
                      LinkCase{"https://checkout.stripe.com:8443/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com:/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com:99999/x", "checkout", "stripe.com", false},
                      LinkCase{"https://evilstripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://stripe.com.evil.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout..stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com./x", "checkout", "stripe.com", false},
                      LinkCase{"http://checkout.stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://user@checkout.stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://evil.com@checkout.stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com/x y", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com/x\ty", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com\\@evil.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com/x\x7F", "checkout", "stripe.com", false},
                      LinkCase{"https://check%6Fut.stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"https://ch\xC3\xA9"
                               "ckout.stripe.com/x",
                               "checkout", "stripe.com", false},
                      LinkCase{"https://[::1]/x", "checkout", "stripe.com", false},
                      LinkCase{"//checkout.stripe.com/x", "checkout", "stripe.com", false},
                      LinkCase{"", "checkout", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com/x", "invoice", "stripe.com", false},
                      LinkCase{"https://checkout.stripe.com/x", "checkout", "", false},
                      LinkCase{"https://x/x", "checkout", "", false}));

TEST(BillingLinkTest, TheDefaultDomainComesFromTheBuildSettings) {
  const std::string link = "https://checkout." + std::string(kPaymentProviderDomain) + "/x";
  EXPECT_EQ(validate_billing_url(link, "checkout"), link);
}

struct MinutesCase {
  std::int64_t minutes;
  const char* words;
};
void PrintTo(const MinutesCase& c, std::ostream* out) { *out << c.minutes << " minutes"; }

class MinutesInWordsTest : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(MinutesInWordsTest, HoursAndRemainingMinutes) {
  EXPECT_EQ(minutes_in_words(GetParam().minutes), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Values, MinutesInWordsTest,
                         ::testing::Values(MinutesCase{0, "0 min"}, MinutesCase{1, "1 min"}, MinutesCase{59, "59 min"},
                                           MinutesCase{60, "1 h"}, MinutesCase{90, "1 h 30 min"},
                                           MinutesCase{600, "10 h"}, MinutesCase{6001, "100 h 1 min"}));

TEST(BillingDateTest, UtcMonthAndDay) {
  EXPECT_EQ(billing_date_text("2026-01-07T12:00:00Z"), "January 7");
  EXPECT_EQ(billing_date_text("2026-01-07T01:00:00+02:00"), "January 6");
  EXPECT_EQ(billing_date_text("2026-12-31T23:30:00-01:00", true), "January 1, 2027");
  EXPECT_FALSE(billing_date_text("2026-01-07T12:00:00"));
}

TEST(OfferLineTest, LabelMinutesPriceAndFairUse) {
  BillingPlanOffer offer{"pro", "Pro", 600, "$20/mo", false, std::nullopt, false};
  EXPECT_EQ(offer_line(offer), "Pro \u00b7 10 h \u00b7 $20/mo");
  offer.fair_use = true;
  offer.minutes = 90;
  EXPECT_EQ(offer_line(offer), "Pro \u00b7 1 h 30 min \u00b7 $20/mo (fair use)");
  offer.label = "{used} {0}";
  EXPECT_EQ(offer_line(offer), "{used} {0} \u00b7 1 h 30 min \u00b7 $20/mo (fair use)");
}

BillingPlanOffer make_offer(const char* key) { return {key, key, 600, "$1", false, std::nullopt, false}; }

BillingState snapshot() {
  BillingState s;
  s.plan_key = "free";
  s.plan_label = "Free";
  s.source = "stripe";
  s.allowance_minutes = 600;
  s.used_minutes = 90;
  s.period_start = "2026-01-01T00:00:00Z";
  s.period_end = "2026-02-01T00:00:00Z";
  s.enforcement = "hard";
  s.purchasable = true;
  s.offers = {make_offer("starter"), make_offer("team"), make_offer("pro")};
  return s;
}

TEST(PlanViewTest, NoSnapshotNoCard) { EXPECT_FALSE(plan_view(std::nullopt)); }

TEST(PlanViewTest, PurchasableFreePlan) {
  const auto view = plan_view(snapshot());
  ASSERT_TRUE(view);
  EXPECT_EQ(view->plan_label, "Free");
  EXPECT_EQ(view->usage_line, "1 h 30 min of 10 h used this month");
  EXPECT_EQ(view->resets_line, "Resets February 1");
  EXPECT_DOUBLE_EQ(view->usage_fraction, 0.15);
  ASSERT_EQ(view->offers.size(), 2u);
  EXPECT_EQ(view->offers[0].plan_key, "starter");
  EXPECT_EQ(view->offers[1].plan_key, "pro");
  EXPECT_TRUE(view->show_purchase);
  EXPECT_FALSE(view->show_manage);
  EXPECT_EQ(view->managed_note, "");
  EXPECT_EQ(view->grace_line, "");
}

struct ViewCase {
  const char* name;
  std::function<void(BillingState&)> change;
  std::function<void(const PlanView&)> check;
};
void PrintTo(const ViewCase& c, std::ostream* out) { *out << c.name; }

class PlanViewRulesTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(PlanViewRulesTest, FollowsTheSnapshot) {
  auto s = snapshot();
  GetParam().change(s);
  const auto view = plan_view(s);
  ASSERT_TRUE(view);
  SCOPED_TRACE(GetParam().name);
  GetParam().check(*view);
}

BillingRailStripe stripe_rail() { return {"active", "pro", std::nullopt, false}; }
BillingRailApple apple_rail() { return {"active", "pro", "com.elvarin.pro", std::nullopt}; }

INSTANTIATE_TEST_SUITE_P(
    Rules, PlanViewRulesTest,
    ::testing::Values(
        ViewCase{"comp hides offers", [](BillingState& s) { s.comp = true; },
                 [](const PlanView& v) {
                   EXPECT_TRUE(v.offers.empty());
                   EXPECT_FALSE(v.show_purchase);
                   EXPECT_EQ(v.managed_note, "Your organization's Elvarin Pro plan is included at no cost.");
                 }},
        ViewCase{"comp with both rails",
                 [](BillingState& s) {
                   s.comp = true;
                   s.rails = {stripe_rail(), apple_rail()};
                 },
                 [](const PlanView& v) {
                   EXPECT_EQ(v.comp_apple_note, billing_copy("comp_apple"));
                   EXPECT_EQ(v.comp_stripe_note, billing_copy("comp_stripe"));
                   EXPECT_FALSE(v.show_manage);
                 }},
        ViewCase{"enterprise wins over comp",
                 [](BillingState& s) {
                   s.source = "enterprise";
                   s.comp = true;
                   s.rails.apple = apple_rail();
                 },
                 [](const PlanView& v) {
                   EXPECT_EQ(v.managed_note, "Your plan is managed by your organization.");
                   EXPECT_EQ(v.comp_apple_note, "");
                   EXPECT_FALSE(v.show_purchase);
                 }},
        ViewCase{"operator deny shows no note",
                 [](BillingState& s) {
                   s.source = "operator_deny";
                   s.rails.apple = apple_rail();
                 },
                 [](const PlanView& v) {
                   EXPECT_EQ(v.managed_note, "");
                   EXPECT_FALSE(v.show_purchase);
                   EXPECT_EQ(v.offers.size(), 2u);
                 }},
        ViewCase{"apple rail", [](BillingState& s) { s.rails.apple = apple_rail(); },
                 [](const PlanView& v) {
                   EXPECT_EQ(v.managed_note, billing_copy("apple"));
                   EXPECT_FALSE(v.show_purchase);
                   EXPECT_FALSE(v.show_manage);
                 }},
        ViewCase{"card rail manages", [](BillingState& s) { s.rails.stripe = stripe_rail(); },
                 [](const PlanView& v) {
                   EXPECT_TRUE(v.show_manage);
                   EXPECT_FALSE(v.show_purchase);
                 }},
        ViewCase{"not purchasable", [](BillingState& s) { s.purchasable = false; },
                 [](const PlanView& v) { EXPECT_FALSE(v.show_purchase); }},
        ViewCase{"only unknown offers", [](BillingState& s) { s.offers = {make_offer("team")}; },
                 [](const PlanView& v) {
                   EXPECT_TRUE(v.offers.empty());
                   EXPECT_FALSE(v.show_purchase);
                 }},
        ViewCase{"legacy grace",
                 [](BillingState& s) {
                   s.source = "legacy_grace";
                   s.grace_until = "2027-03-05T03:00:00Z";
                 },
                 [](const PlanView& v) { EXPECT_EQ(v.grace_line, "Pro is included free through March 4, 2027."); }},
        ViewCase{"grace needs the legacy source", [](BillingState& s) { s.grace_until = "2027-03-05T03:00:00Z"; },
                 [](const PlanView& v) { EXPECT_EQ(v.grace_line, ""); }},
        ViewCase{"zero allowance, none used",
                 [](BillingState& s) {
                   s.allowance_minutes = 0;
                   s.used_minutes = 0;
                 },
                 [](const PlanView& v) {
                   EXPECT_DOUBLE_EQ(v.usage_fraction, 0.0);
                   EXPECT_EQ(v.usage_line, "0 min of 0 min used this month");
                 }},
        ViewCase{"zero allowance, some used",
                 [](BillingState& s) {
                   s.allowance_minutes = 0;
                   s.used_minutes = 5;
                 },
                 [](const PlanView& v) { EXPECT_DOUBLE_EQ(v.usage_fraction, 1.0); }},
        ViewCase{"over the allowance", [](BillingState& s) { s.used_minutes = 900; },
                 [](const PlanView& v) { EXPECT_DOUBLE_EQ(v.usage_fraction, 1.0); }}));

QuotaExceededError quota(const char* extensions) {
  ProblemMembers members;
  members.extensions = Value::parse(extensions);
  return QuotaExceededError("quota_exceeded", 402, "You are out of minutes", members);
}

TEST(ClassifyRefusalTest, QuotaKindsAndEverythingElse) {
  EXPECT_EQ(classify_refusal(quota(R"({"reason":"transcription_allowance"})")), "allowance");
  EXPECT_EQ(classify_refusal(quota(R"({"reason":"note_style_limit"})")), "style_limit");
  EXPECT_EQ(classify_refusal(quota(R"({"reason":"minutes"})")), "legacy_quota");
  EXPECT_EQ(classify_refusal(quota("{}")), "legacy_quota");
  EXPECT_EQ(classify_refusal(ConnectionError("Network unreachable.", 101)), "other");
  EXPECT_EQ(classify_refusal(ConflictError("conflict", 409)), "other");
  EXPECT_EQ(classify_refusal(std::runtime_error("x")), "other");
}

struct AllowanceCase {
  const char* extensions;
  bool with_snapshot;
  const char* message;
};
void PrintTo(const AllowanceCase& c, std::ostream* out) {
  *out << (c.extensions != nullptr ? c.extensions : "null") << (c.with_snapshot ? " with a snapshot" : "");
}

class AllowanceMessageTest : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(AllowanceMessageTest, SentenceWithOptionalResetAndPlanPrompt) {
  const auto& c = GetParam();
  const auto snap = c.with_snapshot ? std::optional<BillingState>(snapshot()) : std::nullopt;
  EXPECT_EQ(allowance_message(quota(c.extensions), snap), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, AllowanceMessageTest,
    ::testing::Values(
        AllowanceCase{R"({"reason":"transcription_allowance"})", false,
                      "You've used this month's transcription minutes. Your recording is saved on this computer."},
        AllowanceCase{R"({"reason":"transcription_allowance","upgrade_available":true})", false,
                      "You've used this month's transcription minutes. Your recording is saved on this computer."
                      " Choose a plan in Settings to keep transcribing."},
        AllowanceCase{R"({"period_end":"2026-03-01T00:00:00Z"})", false,
                      "You've used this month's transcription minutes. Your recording is saved on this computer."
                      " Minutes reset on March 1."},
        AllowanceCase{R"({"period_end":"2026-03-01T00:00:00"})", true,
                      "You've used this month's transcription minutes. Your recording is saved on this computer."
                      " Minutes reset on February 1."},
        AllowanceCase{R"({"period_end":"2026-03-01T00:00:00Z","upgrade_available":true})", true,
                      "You've used this month's transcription minutes. Your recording is saved on this computer."
                      " Minutes reset on March 1. Choose a plan in Settings to keep transcribing."}));

TEST(BillingCopyTest, UnknownKeyIsAKeyError) {
  EXPECT_EQ(billing_copy("link_rejected"), "The billing link could not be verified.");
  EXPECT_THROW(billing_copy("nope"), core::KeyError);
}

}  // namespace
}  // namespace elvarin::api
