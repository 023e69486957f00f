// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "security/device_auth_verifier.h"

namespace elvarin::security {
namespace {

using Status = DeviceAuthStatus;
using Decision = RevealAuthDecision;

TEST(DeviceAuthVocabularyTest, TokensRoundTripAndUnknownTokensAreRefused) {
  // Each pair is checked in both directions, so changing a token on one side alone fails the test.
  const std::vector<std::pair<Status, std::string>> statuses = {
      {Status::VERIFIED, "verified"},
      {Status::NOT_VERIFIED, "not_verified"},
      {Status::CANCELLED, "cancelled"},
      {Status::TIMEOUT, "timeout"},
      {Status::NOT_CONFIGURED, "not_configured"},
      {Status::DEVICE_ABSENT, "device_absent"},
      {Status::DISABLED_BY_POLICY, "disabled_by_policy"},
      {Status::HELPER_ERROR, "helper_error"},
  };
  for (const auto& [status, token] : statuses) {
    EXPECT_EQ(to_token(status), token);
    EXPECT_EQ(device_auth_status_from_token(token), status);
  }
  const std::vector<std::pair<Decision, std::string>> decisions = {
      {Decision::PROCEED, "proceed"},
      {Decision::PROCEED_WITH_ADVISORY, "proceed_with_advisory"},
      {Decision::RETRY, "retry"},
      {Decision::MANAGED_GATE, "managed_gate"},
  };
  for (const auto& [decision, token] : decisions) {
    EXPECT_EQ(to_token(decision), token);
    EXPECT_EQ(reveal_auth_decision_from_token(token), decision);
  }
  // Matching is exact, with no case folding or trimming: the capital in "Verified" and the
  // trailing space in "proceed " are each enough for an empty result.
  EXPECT_EQ(device_auth_status_from_token("Verified"), std::nullopt);
  EXPECT_EQ(device_auth_status_from_token(""), std::nullopt);
  EXPECT_EQ(reveal_auth_decision_from_token("proceed "), std::nullopt);
  // The numbers are pinned because the purpose is handed to the Hello bridge as an integer.
  // Reordering the enumerators would change what the bridge is asked for.
  EXPECT_EQ(static_cast<int>(DeviceAuthPurpose::APP_LOCK), 0);
  EXPECT_EQ(static_cast<int>(DeviceAuthPurpose::RECOVERY_WORDS), 1);
}

TEST(DeviceAuthResultTest, StatusDefaultsFromVerified) {
  // With no status given, it is derived from the flag: true gives VERIFIED, false gives
  // NOT_VERIFIED.
  EXPECT_EQ(DeviceAuthResult(true).status(), Status::VERIFIED);
  EXPECT_EQ(DeviceAuthResult(false).status(), Status::NOT_VERIFIED);
  const DeviceAuthResult with_guidance(false, std::string("Try again."));
  EXPECT_EQ(with_guidance.guidance(), "Try again.");
  EXPECT_EQ(with_guidance.status(), Status::NOT_VERIFIED);
  EXPECT_EQ(DeviceAuthResult(true).guidance(), std::nullopt);
}

TEST(DeviceAuthResultTest, VerifiedMustAgreeWithStatus) {
  // The list holds the refusing statuses, which is all of them but VERIFIED. A new status needs to
  // be added here by hand.
  for (const Status status : {Status::NOT_VERIFIED, Status::CANCELLED, Status::TIMEOUT, Status::NOT_CONFIGURED,
                              Status::DEVICE_ABSENT, Status::DISABLED_BY_POLICY, Status::HELPER_ERROR}) {
    SCOPED_TRACE(std::string(to_token(status)));
    EXPECT_EQ(DeviceAuthResult(false, std::nullopt, status).status(), status);
    // Written as try and catch rather than EXPECT_THROW so that the message can be compared too.
    try {
      DeviceAuthResult(true, std::nullopt, status);
      ADD_FAILURE() << "a verified result with a refusing status was built";
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Verification must agree with the authentication status");
    }
  }
  EXPECT_TRUE(DeviceAuthResult(true, std::nullopt, Status::VERIFIED).verified());
  // The rule holds the other way round as well: an unverified result can't carry VERIFIED.
  EXPECT_THROW(DeviceAuthResult(false, std::nullopt, Status::VERIFIED), core::ValueError);
  // refused builds an unverified result, so asking it for VERIFIED breaks the same rule and
  // throws.
  EXPECT_THROW(DeviceAuthResult::refused(Status::VERIFIED), core::ValueError);
}

struct DecisionCase {
  // Empty when there is no authentication status to decide from.
  std::optional<Status> status;
  bool forced;
  Decision expected;
};
// Names the failing row in readable form, for example "timeout" or "cancelled, app lock forced".
void PrintTo(const DecisionCase& c, std::ostream* out) {
  *out << (c.status ? to_token(*c.status) : "no status") << (c.forced ? ", app lock forced" : "");
}

class RevealAuthDecisionTest : public testing::TestWithParam<DecisionCase> {};

TEST_P(RevealAuthDecisionTest, MapsStatusAndForcedAppLock) {
  const auto& [status, forced, expected] = GetParam();
  EXPECT_EQ(reveal_auth_decision(status, forced), expected);
}

// DISABLED_BY_POLICY is the status shown to depend on the flag: forced gives MANAGED_GATE, not
// forced gives PROCEED_WITH_ADVISORY. NOT_CONFIGURED and DEVICE_ABSENT proceed with an advisory,
// while failed, cancelled, timed-out and missing results ask for a retry. A missing status must
// never be read as permission.
INSTANTIATE_TEST_SUITE_P(EveryStatus, RevealAuthDecisionTest,
                         testing::Values(DecisionCase{Status::VERIFIED, false, Decision::PROCEED},
                                         DecisionCase{Status::VERIFIED, true, Decision::PROCEED},
                                         DecisionCase{Status::DISABLED_BY_POLICY, true, Decision::MANAGED_GATE},
                                         DecisionCase{Status::DISABLED_BY_POLICY, false,
                                                      Decision::PROCEED_WITH_ADVISORY},
                                         DecisionCase{Status::NOT_CONFIGURED, true, Decision::PROCEED_WITH_ADVISORY},
                                         DecisionCase{Status::DEVICE_ABSENT, false, Decision::PROCEED_WITH_ADVISORY},
                                         DecisionCase{Status::NOT_VERIFIED, false, Decision::RETRY},
                                         DecisionCase{Status::CANCELLED, true, Decision::RETRY},
                                         DecisionCase{Status::TIMEOUT, false, Decision::RETRY},
                                         DecisionCase{Status::HELPER_ERROR, true, Decision::RETRY},
                                         DecisionCase{std::nullopt, false, Decision::RETRY},
                                         DecisionCase{std::nullopt, true, Decision::RETRY}));

TEST(BridgeCodeTest, EveryListedCodeAndSomeUnlistedOnes) {
  // The unlisted values 9, 42, -1 and INT32_MIN must all fall to HELPER_ERROR. An unexpected code,
  // negative ones included, can therefore never count as verified.
  const std::vector<std::pair<std::int32_t, Status>> table = {
      {0, Status::VERIFIED},       {1, Status::NOT_VERIFIED},       {2, Status::CANCELLED},
      {3, Status::TIMEOUT},        {4, Status::CANCELLED},          {5, Status::DEVICE_ABSENT},
      {6, Status::NOT_CONFIGURED}, {7, Status::DISABLED_BY_POLICY}, {8, Status::NOT_VERIFIED},
      {90, Status::HELPER_ERROR},  {91, Status::HELPER_ERROR},      {92, Status::HELPER_ERROR},
      {93, Status::HELPER_ERROR},  {100, Status::HELPER_ERROR},     {9, Status::HELPER_ERROR},
      {42, Status::HELPER_ERROR},  {-1, Status::HELPER_ERROR},      {INT32_MIN, Status::HELPER_ERROR},
  };
  for (const auto& [code, status] : table) {
    EXPECT_EQ(status_for_bridge_code(code), status) << "code " << code;
  }
}

// A verifier that records whether it was asked and answers as told.
class ScriptedVerifier final : public OwnerVerifier {
 public:
  // Succeeds by default, so a refusal in a test that leaves this alone must come from the code
  // around the verifier.
  std::function<DeviceAuthResult()> answer = [] { return DeviceAuthResult(true); };
  int calls = 0;
  // The arguments are ignored on purpose: handle and cancel checks belong to the caller being
  // tested, and the fake only counts and answers.
  DeviceAuthResult verify(std::int64_t, const CancelFlag*, DeviceAuthPurpose) override {
    ++calls;
    return answer();
  }
};

TEST(VerifyUserResultTest, NonPositiveHandleIsRefusedWithoutAsking) {
  // Covers zero, the first negative value and the lowest possible one, so the check has to be "not
  // above zero" and not just "not zero".
  for (const std::int64_t handle : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    // Built anew for each handle so that the count starts at 0.
    ScriptedVerifier verifier;
    EXPECT_EQ(verify_user_result(handle, verifier), DeviceAuthResult::refused(Status::NOT_VERIFIED));
    EXPECT_FALSE(verify_user(handle, verifier));
    EXPECT_EQ(verifier.calls, 0);
  }
}

TEST(VerifyUserResultTest, AVerifierThatThrowsIsAHelperError) {
  ScriptedVerifier verifier;
  // The explicit return type is needed: a lambda that only throws deduces void, which can't be
  // stored in a function returning a result.
  verifier.answer = []() -> DeviceAuthResult { throw std::runtime_error("boom"); };
  // The exception is turned into a refusal instead of reaching the caller, and verify_user below
  // reports it as plain false.
  EXPECT_EQ(verify_user_result(1, verifier), DeviceAuthResult::refused(Status::HELPER_ERROR));
  EXPECT_FALSE(verify_user(1, verifier));
}

TEST(VerifyUserResultTest, VerifyUserIsTheVerifiedFlagAndRefusesAPresetCancel) {
  ScriptedVerifier verifier;
  EXPECT_TRUE(verify_user(5, verifier));
  verifier.answer = [] { return DeviceAuthResult::refused(Status::NOT_CONFIGURED); };
  EXPECT_FALSE(verify_user(5, verifier));
  CancelFlag cancel;
  cancel.set();
  // The verifier would now succeed, so the false below can only be caused by the cancel flag.
  verifier.answer = [] { return DeviceAuthResult(true); };
  // The checks above have already raised the count, so the test compares it with this value
  // instead of zero.
  const int before = verifier.calls;
  EXPECT_FALSE(verify_user(5, verifier, &cancel));
  EXPECT_EQ(verifier.calls, before);
}

TEST(VerifyUserResultTest, NullVerifierNeverVerifies) {
  NullOwnerVerifier verifier;
  // The handle is valid and no cancel flag is passed, so this refusal comes from the verifier
  // itself. A purpose other than the default makes no difference.
  EXPECT_EQ(verify_user_result(9, verifier, nullptr, DeviceAuthPurpose::RECOVERY_WORDS),
            DeviceAuthResult::refused(Status::NOT_VERIFIED));
  EXPECT_FALSE(verify_user(9, verifier));
}

}  // namespace
}  // namespace elvarin::security
