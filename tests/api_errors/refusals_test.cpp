// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api_errors/errors.h"

namespace elvarin::api {
namespace {

using core::json::Value;

ConflictError upgrade_conflict() {
  ProblemMembers members;
  members.title = "Upgrade";
  members.instance = "/v1/meetings";
  members.retry_after = Seconds{3};
  members.extensions = Value::parse(R"({"conflict_reason":"client_upgrade_required","min_version":"3.0"})");
  return ConflictError("conflict", 409, "Please upgrade", members);
}

TEST(TypedRefusalTest, CopiesEveryMemberIntoTheNewType) {
  const auto original = upgrade_conflict();
  const auto copy = typed_refusal<UpgradeRequiredError>(original);
  EXPECT_EQ(copy.code(), "conflict");
  EXPECT_EQ(copy.status(), 409);
  EXPECT_EQ(copy.detail(), "Please upgrade");
  EXPECT_EQ(copy.title(), "Upgrade");
  EXPECT_EQ(copy.instance(), "/v1/meetings");
  EXPECT_EQ(copy.retry_after(), Seconds{3});
  EXPECT_EQ(copy.extensions(), original.extensions());
  EXPECT_EQ(copy.conflict_reason(), "client_upgrade_required");
  EXPECT_EQ(copy.recovery_action(), "upgrade_client");
  EXPECT_EQ(copy.guidance(), "Update Elvarin to continue using this account.");
  EXPECT_FALSE(original.recovery_action());
}

TEST(ClientRefusalTest, FixedAttributesOfTheClientsOwnRefusals) {
  const ContentSealedError sealed("content_sealed", 409, "This content is stored with zero-access encryption.");
  EXPECT_EQ(sealed.recovery_action(), "local_capability");
  EXPECT_EQ(sealed.guidance(), "Use this device's local search, export or Ask for sealed content.");

  const LiveStreamRefusal live("internal", 500);
  EXPECT_FALSE(live.retryable());
  EXPECT_EQ(live.recovery_action(), "stop_live_stream");

  const auto v2 = SealedV2NotReadyError::local();
  EXPECT_EQ(v2.code(), "sealed_v2_ready_refused");
  EXPECT_EQ(v2.status(), 409);
  EXPECT_FALSE(v2.detail());
  EXPECT_FALSE(v2.retryable());
  EXPECT_EQ(v2.recovery_action(), "retry_when_sealing_ready");
  EXPECT_EQ(v2.refusal_code(), "sealed_v2_ready_refused");
  EXPECT_EQ(v2.copy_key(), "refusal.sealed_v2_ready_refused");
  EXPECT_NE(dynamic_cast<const ConflictError*>(&v2), nullptr);

  const LiveStreamRestartRequired restart("Content mode rechecked; restart live transcription once with fresh frames.");
  EXPECT_NE(dynamic_cast<const ConnectionError*>(&restart), nullptr);
  EXPECT_EQ(dynamic_cast<const ElvarinAPIError*>(static_cast<const core::Error*>(&restart)), nullptr);
  const KeyEpochArchiveUnreadableError unreadable("Key-epoch archive page is unreadable.");
  EXPECT_NE(dynamic_cast<const core::ValueError*>(&unreadable), nullptr);
  const KeyEpochArchiveOfflineError offline("Key-epoch archive offline.");
  EXPECT_NE(dynamic_cast<const ConnectionError*>(&offline), nullptr);
}

TEST(ClientRefusalTest, StaleSessionRefusalIsAFreshUnauthorizedEachTime) {
  const auto a = stale_session_refusal();
  const auto b = stale_session_refusal();
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a.code(), "unauthorized");
  EXPECT_EQ(a.status(), 401);
  EXPECT_EQ(a.detail(), "The account session changed while this request was in progress.");
  EXPECT_THROW(a.raise(), UnauthorizedError);
  EXPECT_THROW(a.raise(), StaleSessionRefusal);
}

struct RefusalReasonCase {
  const char* code;
  const char* extensions;
  std::optional<std::string> reason;
};
void PrintTo(const RefusalReasonCase& c, std::ostream* out) {
  *out << (c.code != nullptr ? c.code : "null") << " " << (c.extensions != nullptr ? c.extensions : "null");
}

class SealedRefusalReasonTest : public ::testing::TestWithParam<RefusalReasonCase> {};

TEST_P(SealedRefusalReasonTest, CodeFirstThenFirstExtensionInDocumentOrder) {
  const auto& c = GetParam();
  ProblemMembers members;
  members.extensions = Value::parse(c.extensions);
  EXPECT_EQ(SealedContentRefusal(c.code, 409, std::nullopt, members).refusal_reason(), c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, SealedRefusalReasonTest,
    ::testing::Values(RefusalReasonCase{"wid_conflict", R"({"reason":"upload_expired"})", "wid_conflict"},
                      RefusalReasonCase{"conflict", R"({"reason":"wid_conflict"})", "wid_conflict"},
                      RefusalReasonCase{"conflict", R"({"a":"nope","z":"upload_consumed","b":"wid_mismatch"})",
                                        "upload_consumed"},
                      RefusalReasonCase{"conflict", R"({"reason":"other","n":1})", std::nullopt}));

struct RecoveryCase {
  const char* code;
  const char* expected_code;
};
void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << (c.code != nullptr ? c.code : "null"); }

class SanitizedRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(SanitizedRecoveryTest, KeepsAllowedCodesAndDropsEverythingElse) {
  const auto& c = GetParam();
  ProblemMembers members;
  members.title = "T";
  members.type = "urn:x";
  members.instance = "/v1/me/recovery-copy";
  members.retry_after = Seconds{1};
  members.extensions = Value::parse(R"({"generation":4})");
  const auto original =
      from_problem(Value{{"code", c.code}, {"detail", "server words"}, {"generation", 4}}, 409, Seconds{1});
  const auto reduced = sanitized_recovery_error(*original);
  EXPECT_EQ(reduced->type_token(), original->type_token());
  EXPECT_EQ(reduced->code(), c.expected_code);
  EXPECT_EQ(reduced->status(), 409);
  EXPECT_FALSE(reduced->detail());
  EXPECT_FALSE(reduced->title());
  EXPECT_FALSE(reduced->instance());
  EXPECT_FALSE(reduced->retry_after());
  EXPECT_TRUE(reduced->extensions().empty());
  EXPECT_FALSE(reduced->cause());
}

INSTANTIATE_TEST_SUITE_P(Codes, SanitizedRecoveryTest,
                         ::testing::Values(RecoveryCase{"recovery_copy_stale", "recovery_copy_stale"},
                                           RecoveryCase{"custody_journal_unavailable", "custody_journal_unavailable"},
                                           RecoveryCase{"conflict", "conflict"},
                                           RecoveryCase{"quota_exceeded", "quota_exceeded"},
                                           RecoveryCase{"mystery", "recovery_copy_failed"},
                                           RecoveryCase{"two_factor_conflict", "two_factor_conflict"}));

TEST(SanitizedRecoveryTest, TypedRefusalKeepsItsTypeThroughTheReduction) {
  const auto upgrade = typed_refusal<UpgradeRequiredError>(upgrade_conflict());
  const auto reduced = sanitized_recovery_error(upgrade);
  EXPECT_EQ(reduced->type_token(), "UpgradeRequiredError");
  EXPECT_EQ(reduced->recovery_action(), "upgrade_client");
}

TEST(RecoveryErrorsSafeTest, ReplacesEveryFailureKind) {
  EXPECT_EQ(recovery_errors_safe([] { return 7; }), 7);

  try {
    recovery_errors_safe([]() -> int { throw NotFoundError("weird_code", 404, "detail"); });
    FAIL();
  } catch (const NotFoundError& e) {
    EXPECT_EQ(e.code(), "recovery_copy_failed");
    EXPECT_FALSE(e.detail());
  }
  try {
    recovery_errors_safe([] { throw core::TypeError("bad type 'abc'"); });
    FAIL();
  } catch (const core::TypeError& e) {
    EXPECT_STREQ(e.what(), "Invalid recovery-copy operation or response.");
    EXPECT_EQ(e.type_token(), "TypeError");
  }
  try {
    recovery_errors_safe([] { throw KeyEpochArchiveUnreadableError("secret"); });
    FAIL();
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid recovery-copy operation or response.");
    EXPECT_EQ(e.type_token(), "ValueError");
    EXPECT_FALSE(e.cause());
  }
  for (const auto& thrower : std::vector<std::function<void()>>{
           [] { throw ConnectionError("refused", 111); }, [] { throw std::runtime_error("x"); }, [] { throw 5; }}) {
    try {
      recovery_errors_safe(thrower);
      FAIL();
    } catch (const ElvarinAPIError& e) {
      EXPECT_EQ(e.type_token(), "ElvarinAPIError");
      EXPECT_EQ(e.code(), "recovery_copy_failed");
      EXPECT_EQ(e.status(), 500);
    }
  }
}

}  // namespace
}  // namespace elvarin::api
