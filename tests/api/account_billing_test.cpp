// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <functional>

#include "api/wire/account.h"
#include "api/wire/billing_state.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

Value offer(const char* plan_key, const char* label) {
  return Value::parse(
      std::string(R"({"plan_key":")") + plan_key + R"(","label":")" + label +
      R"(","minutes":600,"price_display":"$20/mo","fair_use":false,"apple_product_id":null,"current":false})");
}

Value billing() {
  Value b = Value::parse(R"({
    "plan_key":"pro","plan_label":"Pro","source":"stripe","allowance_minutes":600,"used_minutes":90,
    "period_start":"2026-01-01T00:00:00Z","period_end":"2026-02-01T00:00:00+00:00","enforcement":"hard",
    "purchasable":true,"comp":false,"can_start_session":true,"grace_until":null,
    "rails":{"stripe":{"status":"active","plan_key":"pro","current_period_end":null,"cancel_at_period_end":false},
             "apple":null},
    "offers":[]})");
  b["offers"].push_back(offer("starter", "Starter"));
  b["offers"].push_back(offer("pro", "Pro"));
  return b;
}

Value account() {
  return Value::parse(R"({"id":"u1","email":"a@example.com","plan":"pro","minutes_used":90,"minutes_included":600,
                          "period_ends_at":"2026-02-01T00:00:00Z"})");
}

TEST(BillingStateTest, FullSnapshotDecodesAndRoundTrips) {
  const Value full = billing();
  const auto snapshot = BillingState::from_dict(&full);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->plan_label, "Pro");
  EXPECT_EQ(snapshot->period_end, "2026-02-01T00:00:00+00:00");
  ASSERT_TRUE(snapshot->rails.stripe);
  EXPECT_FALSE(snapshot->rails.apple);
  ASSERT_EQ(snapshot->offers.size(), 2u);
  EXPECT_EQ(snapshot->offers[1].label, "Pro");
  const Value form = snapshot->to_dict();
  EXPECT_EQ(form["rails"]["apple"], Value());
  EXPECT_EQ(form["rails"]["stripe"]["status"], "active");
  EXPECT_EQ(form["offers"][0]["plan_key"], "starter");
  EXPECT_EQ(BillingState::from_dict(&form), snapshot);
}

// A change to a valid snapshot, and whether the snapshot survives it.
struct SnapshotCase {
  const char* name;
  std::function<void(Value&)> change;
  bool survives;
};
void PrintTo(const SnapshotCase& c, std::ostream* out) { *out << c.name; }

class BillingLeniencyTest : public ::testing::TestWithParam<SnapshotCase> {};

TEST_P(BillingLeniencyTest, AnyFaultMakesTheWholeSnapshotAbsent) {
  const auto& c = GetParam();
  Value b = billing();
  c.change(b);
  EXPECT_EQ(BillingState::from_dict(&b).has_value(), c.survives) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, BillingLeniencyTest,
    ::testing::Values(
        SnapshotCase{"no offers member", [](Value& b) { b.erase("offers"); }, false},
        SnapshotCase{"offers not a list", [](Value& b) { b["offers"] = Value::object(); }, false},
        SnapshotCase{"naive period start", [](Value& b) { b["period_start"] = "2026-01-01T00:00:00"; }, false},
        SnapshotCase{"date-only period end", [](Value& b) { b["period_end"] = "2026-02-01"; }, false},
        SnapshotCase{"null period end", [](Value& b) { b["period_end"] = nullptr; }, false},
        SnapshotCase{"missing grace_until", [](Value& b) { b.erase("grace_until"); }, false},
        SnapshotCase{"zoned grace_until", [](Value& b) { b["grace_until"] = "2027-03-05T03:00:00Z"; }, true},
        SnapshotCase{"empty apple rail", [](Value& b) { b["rails"]["apple"] = Value::object(); }, false},
        SnapshotCase{"missing apple rail", [](Value& b) { b["rails"].erase("apple"); }, true},
        SnapshotCase{"rails missing", [](Value& b) { b.erase("rails"); }, false},
        SnapshotCase{"rails a list", [](Value& b) { b["rails"] = Value::array(); }, false},
        SnapshotCase{"comp as 1", [](Value& b) { b["comp"] = 1; }, false},
        SnapshotCase{"used minutes negative", [](Value& b) { b["used_minutes"] = -1; }, false},
        SnapshotCase{"allowance as float", [](Value& b) { b["allowance_minutes"] = 600.0; }, false},
        SnapshotCase{"empty plan label", [](Value& b) { b["plan_label"] = ""; }, false},
        SnapshotCase{"stripe period end missing", [](Value& b) { b["rails"]["stripe"].erase("current_period_end"); },
                     false},
        SnapshotCase{"extra members",
                     [](Value& b) {
                       b["future"] = {{"x", 1}};
                     },
                     true}));

struct CanStartCase {
  const char* value;  // JSON, or "" for a missing member
  bool can_start;
};
void PrintTo(const CanStartCase& c, std::ostream* out) { *out << (*c.value != '\0' ? c.value : "missing"); }

class CanStartSessionTest : public ::testing::TestWithParam<CanStartCase> {};

TEST_P(CanStartSessionTest, OnlyJsonFalseRefuses) {
  Value b = billing();
  if (*GetParam().value) {
    b["can_start_session"] = Value::parse(GetParam().value);
  } else {
    b.erase("can_start_session");
  }
  const auto snapshot = BillingState::from_dict(&b);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->can_start_session, GetParam().can_start);
}

INSTANTIATE_TEST_SUITE_P(Values, CanStartSessionTest,
                         ::testing::Values(CanStartCase{"false", false}, CanStartCase{"true", true},
                                           CanStartCase{"", true}, CanStartCase{"null", true},
                                           CanStartCase{R"("false")", true}, CanStartCase{"0", true}));

TEST(BillingStateTest, BrokenOffersAreSkippedInOrder) {
  Value b = billing();
  b["offers"] = Value::array({offer("starter", "First"), offer("pro", "Second"), offer("team", "Third")});
  b["offers"][1].erase("current");
  b["offers"].push_back("not an offer");
  const auto snapshot = BillingState::from_dict(&b);
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->offers.size(), 2u);
  EXPECT_EQ(snapshot->offers[0].label, "First");
  EXPECT_EQ(snapshot->offers[1].label, "Third");
  EXPECT_EQ(snapshot->offers[1].plan_key, "team");
}

TEST(BillingStateTest, MissingOrNonObjectIsAbsent) {
  EXPECT_FALSE(BillingState::from_dict(nullptr));
  const Value null_value;
  EXPECT_FALSE(BillingState::from_dict(&null_value));
  const Value list = Value::array();
  EXPECT_FALSE(BillingState::from_dict(&list));
}

TEST(AccountTest, BillingFaultsNeverFailTheAccount) {
  for (const auto& change : std::vector<std::function<void(Value&)>>{
           [](Value&) {}, [](Value& a) { a["billing"] = nullptr; }, [](Value& a) { a["billing"] = Value::array(); },
           [](Value& a) {
             a["billing"] = billing();
             a["billing"].erase("offers");
           },
           [](Value& a) {
             a["billing"] = billing();
             a["billing"]["period_end"] = "2026-02-01T00:00:00";
           }}) {
    Value a = account();
    change(a);
    const auto decoded = Account::from_dict(a);
    EXPECT_FALSE(decoded.billing);
    EXPECT_EQ(decoded.id, "u1");
    EXPECT_EQ(decoded.minutes_included, 600);
  }
  Value a = account();
  a["billing"] = billing();
  EXPECT_TRUE(Account::from_dict(a).billing);
}

class AccountTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(AccountTest, Decodes) { check_wire_case<Account>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Answers, AccountTest,
    ::testing::Values(WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0})",
                               nullptr},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "sentry_client_reporting_enabled":null,"organization":null})",
                               nullptr},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "sentry_client_reporting_enabled":0})",
                               "Account crash reporting flag must be a boolean or null."},
                      WireCase{R"({"sentry_client_reporting_enabled":"yes"})",
                               "Account crash reporting flag must be a boolean or null."},
                      WireCase{R"({"organization":"acme"})", "Account organization must be an object or null."},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "organization":{"id":"o","name":"Acme","role":"guest","status":"active"}})",
                               "Organization context has an invalid role."},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "organization":{"id":"o","name":"Acme","role":"owner","status":"paused"}})",
                               "Organization context has an invalid status."},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "organization":{"id":"","name":"Acme","role":"owner","status":"active"}})",
                               "organization.id must be a non-empty string."},
                      WireCase{R"({"id":"u","email":"","plan":"free","minutes_used":0,"minutes_included":0})",
                               "account.email must be a non-empty string."},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":-1,"minutes_included":0})",
                               "Integer response field is outside its supported range."},
                      WireCase{R"({"id":"u","email":"e","plan":"free","minutes_used":0,"minutes_included":0,
                    "period_ends_at":12})",
                               "Nullable response field must be a string or null."}));

TEST(AccountTest, JsonFormAddsOptionalMembersInOrder) {
  Value a = account();
  const auto bare = Account::from_dict(a);
  EXPECT_EQ(bare.to_dict().dump(),
            R"({"id":"u1","email":"a@example.com","plan":"pro","minutes_used":90,"minutes_included":600,)"
            R"("period_ends_at":"2026-02-01T00:00:00Z"})");
  a["organization"] = Value::parse(R"({"status":"active","role":"admin","name":"Acme","id":"o1"})");
  a["sentry_client_reporting_enabled"] = false;
  a["billing"] = billing();
  const auto full = Account::from_dict(a);
  EXPECT_EQ(full.sentry_client_reporting_enabled, false);
  std::vector<std::string> keys;
  const Value form = full.to_dict();
  for (const auto& [key, unused] : form.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "email", "plan", "minutes_used", "minutes_included", "period_ends_at",
                                            "sentry_client_reporting_enabled", "billing", "organization"}));
  EXPECT_EQ(full.to_dict()["organization"].dump(), R"({"id":"o1","name":"Acme","role":"admin","status":"active"})");
  EXPECT_EQ(Account::from_dict(full.to_dict()), full);
}

}  // namespace
}  // namespace elvarin::api
