// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_vocabulary.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/first_run_state.h"
#include "custody/installation_status.h"
#include "custody/pending_promote.h"
#include "custody/reconciliation.h"
#include "custody_fixtures.h"
#include "support/raised.h"

namespace elvarin::custody {
namespace {

using test_support::raised;

// Each enum has its own parsing function, so that function is passed in, while to_token is picked
// by the member's type. Callers name Enum explicitly because it cannot be deduced from a braced
// table. Only the rows given are checked, so a new member needs its own row.
template <class Enum, class FromToken>
void expect_tokens(const std::vector<std::pair<Enum, std::string_view>>& table, FromToken from_token) {
  for (const auto& [member, token] : table) {
    EXPECT_EQ(to_token(member), token);
    EXPECT_EQ(from_token(token), member) << token;
    // A trailing space must make the token unknown, so parsing may not trim. For example,
    // "corrupt" gives CORRUPT, but "corrupt " gives nothing.
    EXPECT_EQ(from_token(std::string(token) + " "), std::nullopt);
  }
  EXPECT_EQ(from_token(""), std::nullopt);
}

TEST(CustodyVocabulary, TokensAreExactAndRoundTrip) {
  expect_tokens<CustodyFailure>({{CustodyFailure::CORRUPT, "corrupt"},
                                 {CustodyFailure::LOCKED, "locked"},
                                 {CustodyFailure::DOMAIN_CONFLICT, "domain_conflict"},
                                 {CustodyFailure::INVALID_ACCOUNT_ID, "invalid_account_id"},
                                 {CustodyFailure::MISSING, "missing"},
                                 {CustodyFailure::RECORD_CHANGED, "record_changed"},
                                 {CustodyFailure::STORAGE_FAILURE, "storage_failure"}},
                                custody_failure_from_token);
  expect_tokens<CustodyPurpose>({{CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION, "reveal_after_reauthentication"},
                                 {CustodyPurpose::PASSWORD_MANAGER_SAVE, "password_manager_save"},
                                 {CustodyPurpose::RECOVERY, "recovery"}},
                                custody_purpose_from_token);
  expect_tokens<CustodyState>({{CustodyState::NONE, "none"},
                               {CustodyState::PENDING, "pending"},
                               {CustodyState::UK_ONLY, "uk_only"},
                               {CustodyState::FULL, "full"}},
                              custody_state_from_token);
  expect_tokens<InstallOutcome>({{InstallOutcome::INSTALLED, "installed"},
                                 {InstallOutcome::STAGED, "staged"},
                                 {InstallOutcome::UNKNOWN_COMMIT, "unknown_commit"},
                                 {InstallOutcome::DISCARDED, "discarded"}},
                                install_outcome_from_token);
  expect_tokens<InstallationKind>({{InstallationKind::STAGED, "staged"}, {InstallationKind::INSTALLED, "installed"}},
                                  installation_kind_from_token);
  expect_tokens<FirstRunState>({{FirstRunState::CHECKING, "checking"},
                                {FirstRunState::CHOICE, "choice"},
                                {FirstRunState::SEALING, "sealing"},
                                {FirstRunState::UPLOADING_CAPSULE, "uploading_capsule"},
                                {FirstRunState::RECEIPT, "receipt"},
                                {FirstRunState::DONE, "done"},
                                {FirstRunState::ERROR, "error"},
                                {FirstRunState::UNKNOWN_OUTCOME, "unknown_outcome"}},
                               first_run_state_from_token);
  // Tokens are matched by exact case, so "FULL" is unknown although "full" is a member.
  EXPECT_EQ(custody_state_from_token("FULL"), std::nullopt);
  EXPECT_FALSE(is_member(static_cast<CustodyPurpose>(17)));
}

TEST(CustodyErrorTest, CarriesOnlyItsCode) {
  const CustodyError error(CustodyFailure::RECORD_CHANGED);
  EXPECT_EQ(error.code(), CustodyFailure::RECORD_CHANGED);
  // The text of the error is the token of its code and nothing more, so logging it cannot reveal
  // an account or a record.
  EXPECT_STREQ(error.what(), "record_changed");
  EXPECT_EQ(error.type_token(), "CustodyError");
  EXPECT_FALSE(error.cause());
}

TEST(CustodyErrorDeathTest, ACodeOutsideTheSetAborts) {
  // The statement runs in a child process that has to die; an exception leaving it would fail the
  // test. The empty pattern accepts whatever is printed on the way.
  EXPECT_DEATH(CustodyError(static_cast<CustodyFailure>(99)), "");
}

// The name also becomes the test's suffix, so it must be unique within the suite and use only
// letters, digits and underscores.
struct AccountIdCase {
  const char* name;
  std::string value;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Failures then print the case name and not the raw value.
void PrintTo(const AccountIdCase& c, std::ostream* out) { *out << c.name; }

class RefusedAccountId : public ::testing::TestWithParam<AccountIdCase> {};

TEST_P(RefusedAccountId, IsInvalidAccountId) {
  // GetParam is a static member, which is why the lambda can call it without capturing the
  // fixture.
  const auto error = raised<CustodyError>([] { normalized_account_id(GetParam().value); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::INVALID_ACCOUNT_ID);
}

// Variants c and 7 lie just outside the allowed 8 to b, one on each side. The moved hyphen keeps
// both the length and the number of hyphens, so only a check of positions catches it. The
// fullwidth literal is split in two because a hex escape takes in every hex digit that follows,
// and "\x90" would otherwise swallow the start of "190a5d1".
INSTANTIATE_TEST_SUITE_P(Ids, RefusedAccountId,
                         ::testing::Values(AccountIdCase{"version_4", "0190a5d1-7c2e-4a4b-9f00-3c5d7e8f9a01"},
                                           AccountIdCase{"variant_c", "0190a5d1-7c2e-7a4b-cf00-3c5d7e8f9a01"},
                                           AccountIdCase{"variant_7", "0190a5d1-7c2e-7a4b-7f00-3c5d7e8f9a01"},
                                           AccountIdCase{"missing_hyphen", "0190a5d17c2e-7a4b-9f00-3c5d7e8f9a01"},
                                           AccountIdCase{"hyphen_moved", "0190a5d1-7c2e7-a4b-9f00-3c5d7e8f9a01"},
                                           // U+FF10 FULLWIDTH DIGIT ZERO in place of the first "0".
                                           AccountIdCase{"fullwidth_digit",
                                                         "\xef\xbc\x90"
                                                         "190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01"},
                                           AccountIdCase{"braces", "{0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01}"},
                                           AccountIdCase{"trailing_space", "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01 "},
                                           AccountIdCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NormalizedAccountId, FoldsAsciiCaseOnly) {
  EXPECT_EQ(normalized_account_id("0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01"), kAccount);
  // The upper-case B is in the variant position, where b is the highest value allowed, so the
  // check must accept it in either case.
  EXPECT_EQ(normalized_account_id("0190a5d1-7c2e-7a4b-BF00-3c5d7e8f9a01"), "0190a5d1-7c2e-7a4b-bf00-3c5d7e8f9a01");
  EXPECT_EQ(normalized_account_id(kAccount), kAccount);
}

TEST(SessionIds, AreNeverNormalized) {
  EXPECT_NO_THROW(check_session_id(kSession));
  // An account id in upper case is folded, but a session id is refused, and with CORRUPT instead
  // of INVALID_ACCOUNT_ID. Callers have to pass session ids exactly as they were issued.
  const auto upper = raised<CustodyError>([] { InstallationStatus::staged("0190A5D1-7C2E-7C4B-AF00-3C5D7E8F9A03"); });
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->code(), CustodyFailure::CORRUPT);
}

struct ValueCase {
  const char* name;
  // The construction is wrapped in a function so that it runs inside raised. Building the value
  // directly in the case list would throw while the tests are being registered.
  std::function<void()> build;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.name; }

class RefusedValueRecord : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RefusedValueRecord, IsCorrupt) {
  const auto error = raised<CustodyError>(GetParam().build);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::CORRUPT);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The cases pin down what each value accepts. A time belongs to INSTALLED only, where it is
// required and must be finite. A digest is 64 characters in lower case, tried at 63 and 65 to fix
// both edges. An attempt count may not be negative, and an attempt time may not be NaN.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedValueRecord,
    ::testing::Values(
        ValueCase{"installed_without_time", [] { InstallationStatus(InstallationKind::INSTALLED, kSession); }},
        ValueCase{"installed_at_nan", [] { InstallationStatus::installed(kSession, kNaN); }},
        ValueCase{"installed_at_infinity", [] { InstallationStatus::installed(kSession, -kInfinity); }},
        ValueCase{"staged_with_time", [] { InstallationStatus(InstallationKind::STAGED, kSession, 5.0); }},
        ValueCase{"kind_outside_set", [] { InstallationStatus(static_cast<InstallationKind>(7), kSession); }},
        ValueCase{"installation_session_v4",
                  [] { InstallationStatus::staged("0190a5d1-7c2e-4c4b-af00-3c5d7e8f9a03"); }},
        ValueCase{"outbox_session_upper", [] { AckOutbox("0190A5D1-7C2E-7C4B-AF00-3C5D7E8F9A03", kDigestA); }},
        ValueCase{"outbox_digest_upper", [] { AckOutbox(kSession, std::string(64, 'A')); }},
        ValueCase{"outbox_digest_short", [] { AckOutbox(kSession, std::string(63, 'a')); }},
        ValueCase{"outbox_negative_count", [] { AckOutbox(kSession, kDigestA, -1); }},
        ValueCase{"outbox_nan_attempt", [] { AckOutbox(kSession, kDigestA, 0, kNaN); }},
        ValueCase{"marker_digest_long", [] { PendingPromote(kSession, std::string(65, 'a')); }},
        ValueCase{"marker_session_empty", [] { PendingPromote("", kDigestA); }},
        ValueCase{"unreadable_outside_set", [] { PendingPromoteUnreadable(static_cast<CustodyFailure>(40)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ValueRecords, KeepWhatTheyWereGiven) {
  const InstallationStatus installed = InstallationStatus::installed(kSession, 12.5);
  EXPECT_EQ(installed.kind(), InstallationKind::INSTALLED);
  EXPECT_EQ(installed.at(), 12.5);
  EXPECT_EQ(InstallationStatus::staged(kSession).at(), std::nullopt);
  // Two installations of the same session differ when their times differ. Both 12.5 and 12.25 are
  // exact in binary, so comparing them involves no rounding.
  EXPECT_NE(installed, InstallationStatus::installed(kSession, 12.25));

  const AckOutbox outbox(kSession, kDigestA);
  // An outbox built without counts starts as never tried: zero attempts and no time of a last one.
  EXPECT_EQ(outbox.attempt_count(), 0);
  EXPECT_EQ(outbox.last_attempt(), std::nullopt);

  const UnknownCommit unknown(PendingPromote(kSession, kDigestB));
  // The outcome is fixed by the type, while the session and digest come from the marker it was
  // built with.
  EXPECT_EQ(unknown.outcome(), InstallOutcome::UNKNOWN_COMMIT);
  EXPECT_EQ(unknown.session_id(), kSession);
  EXPECT_EQ(unknown.staged_digest(), kDigestB);
}

TEST(PendingPromoteUnreadableTest, PrintsOnlyItsFailure) {
  // Built without an argument, the value stands for a marker that was corrupt. Other reasons, such
  // as LOCKED, have to be given.
  EXPECT_EQ(PendingPromoteUnreadable().failure(), CustodyFailure::CORRUPT);
  const PendingPromoteUnreadable locked(CustodyFailure::LOCKED);
  std::ostringstream out;
  out << locked;
  EXPECT_EQ(out.str(), "PENDING_PROMOTE_UNREADABLE(locked)");
  EXPECT_EQ(fmt::format("{}", PendingPromoteUnreadable()), "PENDING_PROMOTE_UNREADABLE(corrupt)");
  // Streams, fmt and GoogleTest's printer are separate routes to text, so each is checked for the
  // same form.
  EXPECT_EQ(::testing::PrintToString(locked), "PENDING_PROMOTE_UNREADABLE(locked)");
}

TEST(ReconciliationTest, ReadyUnlessAnOutcomeIsUnknownCommit) {
  // With no outcomes at all there is nothing unresolved, so the empty result is ready.
  EXPECT_TRUE(Reconciliation{}.ready());
  Reconciliation reconciliation;
  for (const InstallOutcome outcome : {InstallOutcome::INSTALLED, InstallOutcome::STAGED, InstallOutcome::DISCARDED}) {
    reconciliation.outcomes.push_back(ReconciledInstall{kAccount, kSession, outcome, std::nullopt});
  }
  EXPECT_TRUE(reconciliation.ready());
  // One unknown commit is enough to undo readiness, whatever the three settled outcomes before it
  // say. The entry has no session id, so ready must not depend on one being present.
  reconciliation.outcomes.push_back(
      ReconciledInstall{kOtherAccount, std::nullopt, InstallOutcome::UNKNOWN_COMMIT, CustodyFailure::STORAGE_FAILURE});
  EXPECT_FALSE(reconciliation.ready());
}

}  // namespace
}  // namespace elvarin::custody
