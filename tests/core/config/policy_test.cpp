// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/config/policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

using json::Value;

TEST(ParsePolicyTest, KeepsOnlyValidValues) {
  // For switches, the numbers 0 and 1 count as false and true, but 2 and the string "1" do not and
  // leave the field unset. The address loses its surrounding spaces and both trailing slashes.
  const Policy p = parse_policy(Value::parse(R"({
    "allowExport": 2, "allowMeetingDetection": 0, "requireAppLock": "1",
    "participantNotificationRequired": 1, "offlineAccessDays": 91,
    "serviceURL": "  https://corp.example.com//  "})"));
  EXPECT_EQ(p.allow_export, std::nullopt);
  EXPECT_EQ(p.allow_meeting_detection, false);
  EXPECT_EQ(p.require_app_lock, std::nullopt);
  EXPECT_EQ(p.participant_notification_required, true);
  EXPECT_EQ(p.offline_access_days, std::nullopt);
  EXPECT_EQ(p.service_url, "https://corp.example.com");
  // An unset switch permits export, so dropping an invalid value has the same effect as not giving
  // it.
  EXPECT_TRUE(p.export_allowed());
  EXPECT_FALSE(p.meeting_detection_allowed());

  // Booleans, floats and strings are not converted to a number of days, even where the value would
  // be in range.
  for (const char* days : {"-1", "true", "7.0", "\"7\""}) {
    EXPECT_EQ(parse_policy(Value::parse(std::string("{\"offlineAccessDays\": ") + days + "}")).offline_access_days,
              std::nullopt)
        << days;
  }
  // 90 is the largest limit accepted; 91 was dropped above.
  EXPECT_EQ(parse_policy(Value::parse(R"({"offlineAccessDays": 90})")).offline_access_days, 90);
  EXPECT_EQ(parse_policy(Value::parse(R"({"serviceURL": "https://corp.example.com/api"})")).service_url, std::nullopt);
  EXPECT_EQ(parse_policy(Value::parse(R"({"serviceURL": "http://corp.example.com"})")).service_url, std::nullopt);
  EXPECT_EQ(parse_policy(Value::parse(R"({"serviceURL": 5})")).service_url, std::nullopt);
}

// A managed address must be one the client would send to: a host that only
// exists is not enough.
TEST(ParsePolicyTest, RefusesAddressesTheClientRefuses) {
  // Each address starts like a usable https one but has a bad host or port: %61 is an escaped
  // letter "a", 999 is too large for a part of an IPv4 address, and the last one has a colon with
  // no port after it.
  for (const char* url : {"https://a b", "https://[evil.example]/", "https://%61pi.example.com", "https://a..b",
                          "https://-corp.example.com", "https://999.999.999.999", "https://corp.example.com:"}) {
    const Value raw = Value::object({{"serviceURL", url}});
    EXPECT_EQ(parse_policy(raw).service_url, std::nullopt) << url;
    Policy policy;
    // Set directly, past parse_policy, to show that apply_policy checks the address itself and
    // keeps the configured one when it is refused.
    policy.service_url = url;
    AppConfig config;
    config.server_url = "https://api.example.com";
    EXPECT_EQ(apply_policy(config, policy).server_url, "https://api.example.com") << url;
  }
}

TEST(LoadPolicyTest, FirstReadableObjectWins) {
  test_support::TempDir dir;
  const auto first = dir.path() / "first.json";
  const auto second = dir.path() / "second.json";
  {
    // These streams are temporaries that close at the end of their statements, so the content is
    // on disk before load_policy reads it.
    std::ofstream(first) << "[\"not an object\"]";
    std::ofstream(second) << R"({"allowExport": false})";
  }
  // A missing file and a file whose top level is an array are both passed over; the search goes on
  // until an object is found.
  EXPECT_EQ(load_policy({dir.path() / "missing.json", first, second}).allow_export, false);
  EXPECT_EQ(load_policy({dir.path() / "missing.json"}), Policy{});
  { std::ofstream(first) << "{\"allowExport\": false, \"pad\": \"" << std::string(70000, 'x') << "\"}"; }
  EXPECT_EQ(load_policy({first}), Policy{}) << "over 65536 bytes is no policy";
}

// A hand-edited file that a strict decoder would refuse must still restrict
// the device: refusing it would leave export allowed and no app lock.
TEST(LoadPolicyTest, SlightlyMalformedFileStillRestricts) {
  test_support::TempDir dir;
  const auto managed = dir.path() / "policy.json";
  // Permits export on purpose: if the managed file were refused, the search would end here and
  // export_allowed() would be true, which the checks in the loop would catch.
  const auto fallback = dir.path() / "fallback.json";
  { std::ofstream(fallback) << R"({"allowExport": true})"; }
  // Each text forbids export and requires the lock, whatever else is odd about it. A limit that is
  // NaN or infinite is dropped by itself; the other members still count.
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"repeated member, last counts", R"({"allowExport": true, "requireAppLock": true, "allowExport": false})"},
      {"NaN in an unrelated member", R"({"allowExport": false, "requireAppLock": 1, "note": NaN})"},
      {"NaN for a limit", R"({"allowExport": 0, "requireAppLock": true, "offlineAccessDays": NaN})"},
      {"infinity for a limit", R"({"allowExport": false, "requireAppLock": true, "offlineAccessDays": -Infinity})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"allowExport\": false, \"requireAppLock\": true}"},
  };
  for (const auto& c : cases) {
    { std::ofstream(managed, std::ios::trunc) << c.text; }
    const Policy p = load_policy({managed, fallback});
    EXPECT_FALSE(p.export_allowed()) << c.name;
    EXPECT_TRUE(p.app_lock_forced()) << c.name;
    EXPECT_EQ(p.offline_access_days, std::nullopt) << c.name;
  }
  {
    std::ofstream(managed, std::ios::trunc)
        << R"({"allowExport": false, "offlineAccessDays": 7, "offlineAccessDays": 3})";
  }
  // The last of the repeated limits counts, so 3 and not 7.
  EXPECT_EQ(load_policy({managed}).offline_access_days, 3);
  { std::ofstream(managed, std::ios::trunc) << R"({"allowExport": false,})"; }
  // Leniency has an end: a trailing comma makes the text unreadable, and the fallback with its
  // permission is used.
  EXPECT_TRUE(load_policy({managed, fallback}).export_allowed()) << "not JSON at all: the next file";
}

// A record with an account, a cursor and a pending baseline, so the tests can see which of them
// apply_policy clears and which it leaves.
AppConfig signed_in(const char* url) {
  AppConfig c;
  c.server_url = url;
  c.auth_email = "a@example.com";
  c.sync_cursor = "cursor";
  c.sync_baseline_pending = true;
  return c;
}

TEST(ApplyPolicyTest, ManagedUrlEqualToConfiguredOnlyClearsCursor) {
  Policy p;
  p.service_url = "https://corp.example.com";
  // The configured address differs only by its trailing slash, which does not count as a change of
  // server. The account and the pending baseline stay, and the result holds the form without the
  // slash.
  const AppConfig out = apply_policy(signed_in("https://corp.example.com/"), p);
  EXPECT_EQ(out.server_url, "https://corp.example.com");
  EXPECT_EQ(out.sync_cursor, std::nullopt);
  EXPECT_EQ(out.auth_email, "a@example.com");
  EXPECT_FALSE(out.cache_cleanup_pending);
  EXPECT_TRUE(out.sync_baseline_pending);
}

TEST(ApplyPolicyTest, DifferentManagedUrlWithAccountMarksTheCacheForCleanup) {
  Policy p;
  p.service_url = "https://corp.example.com";
  const AppConfig in = signed_in("https://other.example.com");
  const AppConfig out = apply_policy(in, p);
  EXPECT_EQ(out.server_url, "https://corp.example.com");
  // The address moves from auth_email to cache_owner_email: the account is signed out, but the
  // record still says whose cached data is waiting for cleanup.
  EXPECT_EQ(out.cache_owner_email, "a@example.com");
  EXPECT_EQ(out.auth_email, std::nullopt);
  EXPECT_TRUE(out.authentication_transition_pending);
  EXPECT_TRUE(out.cache_cleanup_pending);
  EXPECT_FALSE(out.sync_baseline_pending);
  EXPECT_EQ(in.auth_email, "a@example.com") << "the input is not changed";
}

// With no auth_email there is no account to sign out, so neither pending marker is raised even
// though the server changes.
TEST(ApplyPolicyTest, DifferentManagedUrlWhileSignedOutChangesUrlAndCursorOnly) {
  Policy p;
  p.service_url = "https://corp.example.com";
  AppConfig in;
  in.server_url = "https://other.example.com";
  in.sync_cursor = "c";
  const AppConfig out = apply_policy(in, p);
  EXPECT_EQ(out.server_url, "https://corp.example.com");
  EXPECT_EQ(out.sync_cursor, std::nullopt);
  EXPECT_FALSE(out.cache_cleanup_pending);
  EXPECT_FALSE(out.authentication_transition_pending);
}

TEST(ApplyPolicyTest, DetectionProhibitedSwitchesItOff) {
  Policy p;
  p.allow_meeting_detection = false;
  EXPECT_FALSE(apply_policy(AppConfig(), p).meeting_detection_enabled);
  // An empty policy leaves the default, which is on. This also proves that the false above comes
  // from the policy.
  EXPECT_TRUE(apply_policy(AppConfig(), Policy{}).meeting_detection_enabled);
}

// The device side is given as JSON and goes through parse_policy; the organisation side is set in
// the config. Empty braces stand for an unset value.
TEST(MergeServerPolicyTest, RestrictiveValueWins) {
  struct Case {
    const char* device;
    std::optional<bool> org_export;
    std::optional<bool> org_lock;
    std::optional<std::int64_t> org_days;
    std::optional<bool> want_export;
    std::optional<bool> want_lock;
    std::optional<std::int64_t> want_days;
  };
  // False wins for export, true wins for the lock, and the smaller number of days wins. A device
  // limit of 0 beats 30, so 0 is a real limit and not the same as unset. An organisation limit of
  // 91 is out of range and is ignored.
  const Case cases[] = {
      {R"({"allowExport": 1})", false, {}, {}, false, {}, {}},
      {R"({"requireAppLock": 0})", {}, true, {}, {}, true, {}},
      {R"({"requireAppLock": 0})", {}, {}, {}, {}, false, {}},
      {R"({"offlineAccessDays": 30})", {}, {}, 7, {}, {}, 7},
      {R"({"offlineAccessDays": 0})", {}, {}, 30, {}, {}, 0},
      {"{}", true, {}, {}, true, {}, {}},
      {"{}", {}, {}, 91, {}, {}, {}},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.organization_allow_export = c.org_export;
    config.organization_require_app_lock = c.org_lock;
    config.organization_offline_access_days = c.org_days;
    const Policy merged = merge_server_policy(parse_policy(Value::parse(c.device)), config);
    EXPECT_EQ(merged.allow_export, c.want_export) << c.device;
    EXPECT_EQ(merged.require_app_lock, c.want_lock) << c.device;
    EXPECT_EQ(merged.offline_access_days, c.want_days) << c.device;
  }
}

TEST(MergeServerPolicyTest, ServiceUrlAndDetectionStayDeviceOwned) {
  Policy device;
  device.allow_meeting_detection = true;
  AppConfig config;
  const Policy merged = merge_server_policy(device, config);
  EXPECT_EQ(merged.allow_meeting_detection, true);
  EXPECT_EQ(merged.service_url, std::nullopt);
}

class OfflineAccessTest : public ::testing::Test {
 protected:
  // Policy answered at wall 1,000,000 s with the monotonic clock at 5,000 s.
  OfflineAccessTest() {
    config_.organization_policy_checked_at = 1'000'000.0;
    config_.organization_policy_checked_monotonic = 5'000.0;
    // The wall time at which the monotonic clock stood at zero: 1,000,000 - 5,000 = 995,000. It
    // has to agree with the two values above.
    config_.organization_policy_checked_boot_epoch = 995'000.0;
  }
  // Asks for a decision with a limit in days and the two current clock readings, against the check
  // stored in config_.
  OfflineAccessDecision at(std::int64_t days, double wall, double mono) {
    Policy p;
    p.offline_access_days = days;
    return offline_access_decision(p, config_, wall, mono);
  }
  AppConfig config_;
};

// One day is 86,400 s. At wall 1,086,000 and monotonic 91,000 both clocks show 86,000 s since the
// check, which is inside a limit of 1; at 86,401 s it is over. In the forward case the monotonic
// clock has moved only 10 s but the wall clock 86,410 s, and that alone is enough to expire. A
// monotonic reading of 100 is below the stored 5,000, which means a restart, so the wall clock
// decides there.
TEST_F(OfflineAccessTest, Decisions) {
  using D = OfflineAccessDecision;
  EXPECT_EQ(offline_access_decision(Policy{}, config_, 0.0, 0.0), D::kAllowed) << "no limit";
  EXPECT_EQ(at(0, 1'000'299.0, 5'299.0), D::kAllowed) << "limit 0 keeps a 300 s window";
  EXPECT_EQ(at(0, 1'000'301.0, 5'301.0), D::kExpired);
  EXPECT_EQ(at(1, 1'086'000.0, 91'000.0), D::kAllowed);
  EXPECT_EQ(at(1, 1'086'401.0, 91'401.0), D::kExpired);
  EXPECT_EQ(at(7, 1'000'000.0 - 3600 + 10, 5'010.0), D::kClockChanged) << "wall clock set back an hour";
  EXPECT_EQ(at(1, 1'000'000.0 + 86'410.0, 5'010.0), D::kExpired) << "wall clock forward past a day";
  EXPECT_EQ(at(7, 1'000'000.0 - 400, 100.0), D::kClockChanged) << "rebooted with an earlier clock";
  EXPECT_EQ(at(7, 1'000'000.0 + 3600, 100.0), D::kAllowed) << "rebooted an hour later";
}

TEST_F(OfflineAccessTest, MissingOrNonFiniteTimesFailClosed) {
  using D = OfflineAccessDecision;
  AppConfig saved = config_;
  config_.organization_policy_checked_boot_epoch.reset();
  EXPECT_EQ(at(7, 1'000'010.0, 5'010.0), D::kExpired);
  // Restored before each new fault, so that the next result has a single cause.
  config_ = saved;
  config_.organization_policy_checked_at = std::numeric_limits<double>::infinity();
  EXPECT_EQ(at(7, 1'000'010.0, 5'010.0), D::kExpired);
  config_ = saved;
  EXPECT_EQ(at(7, 1'000'010.0, -1.0), D::kExpired);
  // Comparisons with NaN are false, so a plain "elapsed > limit" would not report expiry; the time
  // has to be checked for being finite.
  EXPECT_EQ(at(7, std::nan(""), 5'010.0), D::kExpired);
}

}  // namespace
}  // namespace elvarin::core
