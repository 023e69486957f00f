// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api/wire/device_records.h"
#include "api/wire/policy_records.h"
#include "wire_test_util.h"

namespace elvarin::api {
namespace {

using core::json::Value;

constexpr const char* kRange = "Integer response field is outside its supported range.";

std::string vocabulary_answer(int terms, const char* term = "term") {
  Value v = {{"language", "en"}, {"updated_at", "2026-01-01T00:00:00Z"}};
  v["vocabulary"] = Value::array();
  for (int i = 0; i < terms; ++i) v["vocabulary"].push_back(term);
  return v.dump();
}

class PreferencesTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(PreferencesTest, Decodes) { check_wire_case<AccountPreferences>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Answers, PreferencesTest,
    ::testing::Values(WireCase{vocabulary_answer(100), nullptr},
                      WireCase{vocabulary_answer(101), "Vocabulary response exceeds the supported term limit."},
                      WireCase{vocabulary_answer(1, ""), "vocabulary term must be a non-empty string."},
                      WireCase{R"({"updated_at":"t"})", nullptr},
                      WireCase{R"({"language":null,"vocabulary":[],"updated_at":"t"})", nullptr},
                      WireCase{R"({"vocabulary":null,"updated_at":"t"})", "vocabulary must be a list."},
                      WireCase{R"({"vocabulary":"a,b","updated_at":"t"})", "vocabulary must be a list."},
                      WireCase{R"({"language":1,"vocabulary":[],"updated_at":"t"})",
                               "language must be a string or null."},
                      WireCase{R"({"vocabulary":["a"]})", "updated_at must be a non-empty string."}));

TEST(PreferencesTest, KeepsTermsAsReceived) {
  const auto prefs = AccountPreferences::from_dict(
      Value::parse(R"({"language":"auto","vocabulary":[" Kubernetes ","Elvarin"],"updated_at":"t"})"));
  EXPECT_EQ(prefs.language, "auto");
  EXPECT_EQ(prefs.vocabulary, (std::vector<std::string>{" Kubernetes ", "Elvarin"}));
  EXPECT_TRUE(AccountPreferences::from_dict(Value::parse(R"({"updated_at":"t"})")).vocabulary.empty());
}

std::string policy(const char* member, const char* json_value) {
  Value p = Value::parse(R"({"sso_required":false,"mfa_required":true,"allow_export":true,"require_app_lock":false,
    "external_sharing":"organization","participant_notification_required":false,"transcript_retention_days":30,
    "notes_retention_days":null,"trash_retention_days":30,"offline_access_days":7,
    "customer_content_training_allowed":false,"updated_at":"2026-01-01T00:00:00Z"})");
  if (member != nullptr) {
    if (json_value == nullptr) {
      p.erase(member);
    } else {
      p[member] = Value::parse(json_value);
    }
  }
  return p.dump();
}

class OrganizationPolicyTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(OrganizationPolicyTest, Decodes) { check_wire_case<OrganizationPolicy>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Answers, OrganizationPolicyTest,
    ::testing::Values(
        WireCase{policy(nullptr, nullptr), nullptr},
        WireCase{policy("customer_content_training_allowed", "true"),
                 "Organization policy cannot enable customer-content training."},
        WireCase{policy("customer_content_training_allowed", "0"),
                 "customer_content_training_allowed must be a boolean."},
        WireCase{policy("external_sharing", R"("public")"), "Organization policy has an invalid sharing scope."},
        WireCase{policy("external_sharing", nullptr), "Organization policy has an invalid sharing scope."},
        WireCase{policy("offline_access_days", "0"), nullptr}, WireCase{policy("offline_access_days", "91"), kRange},
        WireCase{policy("trash_retention_days", "0"), kRange}, WireCase{policy("trash_retention_days", "90"), nullptr},
        WireCase{policy("transcript_retention_days", "null"), nullptr},
        WireCase{policy("transcript_retention_days", nullptr), nullptr},
        WireCase{policy("transcript_retention_days", "3651"), kRange},
        WireCase{policy("notes_retention_days", "3650"), nullptr},
        WireCase{policy("mfa_required", "null"), "mfa_required must be a boolean."},
        WireCase{policy("participant_notification_required", nullptr),
                 "participant_notification_required must be a boolean."},
        WireCase{policy("updated_at", R"("")"), "updated_at must be a non-empty string."}));

TEST(EffectivePolicyTest, DecodesThePolicyDocument) {
  const auto decoded = EffectivePolicy::from_dict(Value::parse(
      R"({"managed":true,"organization_id":"o1","organization_name":null,"policy":)" + policy(nullptr, nullptr) + "}"));
  EXPECT_TRUE(decoded.managed);
  EXPECT_EQ(decoded.organization_id, "o1");
  EXPECT_FALSE(decoded.organization_name);
  EXPECT_EQ(decoded.policy.transcript_retention_days, 30);
  EXPECT_FALSE(decoded.policy.notes_retention_days);
  EXPECT_FALSE(decoded.policy.customer_content_training_allowed);

  check_wire_case<EffectivePolicy>(
      {R"({"managed":true,"policy":null})", "Effective policy has no valid policy document."});
  check_wire_case<EffectivePolicy>({R"({"managed":"yes","policy":{}})", "managed must be a boolean."});
}

TEST(DeviceRegistrationTest, PrintedFormHidesTheControlToken) {
  const auto registration = DeviceRegistration::from_dict(
      Value::parse(R"({"device_id":"dev-1","control_token":"ctl-secret","registered_at":"2026-01-01T00:00:00Z"})"));
  EXPECT_EQ(registration.control_token, "ctl-secret");
  EXPECT_EQ(registration.repr(),
            "DeviceRegistration(device_id='dev-1', control_token='***', registered_at='2026-01-01T00:00:00Z')");
  check_wire_case<DeviceRegistration>(
      {R"({"device_id":"dev-1","control_token":"","registered_at":"t"})", "control_token must be a non-empty string."});
}

std::string command(const char* member, const char* json_value) {
  Value c = Value::parse(R"({"id":"c1","device_id":"dev-1","type":"remote_wipe","status":"pending","reason":"",
    "created_at":"t0","expires_at":"t1","acknowledged_at":null})");
  if (member != nullptr) {
    if (json_value == nullptr) {
      c.erase(member);
    } else {
      c[member] = Value::parse(json_value);
    }
  }
  return c.dump();
}

class DeviceCommandTest : public ::testing::TestWithParam<WireCase> {};
TEST_P(DeviceCommandTest, Decodes) { check_wire_case<DeviceCommand>(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Answers, DeviceCommandTest,
    ::testing::Values(WireCase{command(nullptr, nullptr), nullptr},
                      WireCase{command("type", R"("lock")"), "Device command has an unsupported type."},
                      WireCase{command("type", nullptr), "Device command has an unsupported type."},
                      WireCase{command("status", R"("done")"), "Device command has an invalid status."},
                      WireCase{command("reason", "null"), "Device command reason must be a string."},
                      WireCase{command("reason", R"("lost laptop")"), nullptr},
                      WireCase{command("id", R"("")"), "command.id must be a non-empty string."},
                      WireCase{command("expires_at", nullptr), "command.expires_at must be a non-empty string."},
                      WireCase{command("acknowledged_at", R"("t2")"), nullptr},
                      WireCase{command("acknowledged_at", "false"),
                               "Nullable response field must be a string or null."}));

TEST(DeviceControlPollTest, DefaultsAndWholePollFailure) {
  const auto empty = DeviceControlPoll::from_dict(Value::object());
  EXPECT_TRUE(empty.commands.empty());
  EXPECT_EQ(empty.next_poll_seconds, std::chrono::seconds{300});

  const auto one = DeviceControlPoll::from_dict(
      Value::parse(R"({"commands":[)" + command(nullptr, nullptr) + R"(],"next_poll_seconds":60})"));
  ASSERT_EQ(one.commands.size(), 1u);
  EXPECT_EQ(one.commands[0].reason, "");
  EXPECT_EQ(one.next_poll_seconds, std::chrono::seconds{60});

  const std::string other_type =
      R"({"commands":[)" + command(nullptr, nullptr) + "," + command("type", R"("lock")") + "]}";
  check_wire_case<DeviceControlPoll>({other_type.c_str(), "Device command has an unsupported type."});
  check_wire_case<DeviceControlPoll>({R"({"commands":["c1"]})", "command must be an object."});
  check_wire_case<DeviceControlPoll>({R"({"commands":null})", "commands must be a list."});
  check_wire_case<DeviceControlPoll>({R"({"next_poll_seconds":0})", kRange});
  check_wire_case<DeviceControlPoll>({R"({"next_poll_seconds":86401})", kRange});
  check_wire_case<DeviceControlPoll>({R"({"next_poll_seconds":86400})", nullptr});
}

}  // namespace
}  // namespace elvarin::api
