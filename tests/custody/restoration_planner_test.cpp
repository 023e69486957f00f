// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_planner.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "custody/custody_error.h"
#include "custody_fixtures.h"

namespace elvarin::custody {
namespace {

using S = RestorationState;
using R = RestorationRefusal;

constexpr double kNow = 1767225600.0;

// Builds a KEY reading that by default agrees with a FULL local_of: revision 1 and kDigestA on
// both sides. Without a blob, rrev and blob_digest are both left unset, because KeyStatus rejects
// one without the other.
KeyStatus key_status(std::optional<std::int64_t> version = 2, bool with_blob = true,
                     const std::string& acct = kAccount) {
  KeyStatusFields fields;
  fields.state = KeyStatusState::KEY;
  fields.acct = acct;
  fields.kid = kKeyId;
  fields.user = "user-1";
  fields.public_key = run(0x60, 32);
  fields.key_version = version;
  if (with_blob) {
    fields.rrev = 1;
    fields.blob_digest = kDigestA;
  }
  fields.fetched_at = kNow;
  return KeyStatus(std::move(fields));
}

KeyStatus failed_status(KeyStatusState state) { return KeyStatus::failure(state, kNow); }

BlobFetch blob() { return BlobFetch(BlobFetchState::BLOB, std::make_shared<core::json::Value>(sample_blob())); }
BlobFetch no_blob(BlobFetchState state = BlobFetchState::NOT_REGISTERED) { return BlobFetch(state); }

// With nullopt the result is still engaged but holds neither status nor failure, which stands for
// a device with nothing stored. Only FULL and PENDING record a captured revision and digest, and
// these match key_status(), so a test must alter them to get stale custody.
std::optional<LocalCustody> local_of(std::optional<CustodyState> state) {
  LocalCustody local;
  if (state) {
    local.status = CustodyStatus{};
    local.status->state = *state;
    local.status->account_id = kAccount;
    if (*state == CustodyState::FULL || *state == CustodyState::PENDING) {
      local.status->captured_rrev = 1;
      local.status->captured_blob_digest = kDigestA;
    }
  }
  return local;
}

// A local read that failed: the reason is set and there is no status for the rules to look at.
std::optional<LocalCustody> failed(Reason reason) {
  LocalCustody local;
  local.failure = reason;
  return local;
}

// One row of planner inputs and the outcome expected from them. The name becomes part of the test
// name, so it must be unique and use only characters GoogleTest accepts there.
struct PlanCase {
  std::string name;
  std::optional<LocalCustody> local;
  KeyStatus status;
  BlobFetch blob;
  PromotionEvidence pending;
  bool fenced;
  RestorationOutcome expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the object's bytes.
void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

const PromotionEvidence kNone{};
const PromotionEvidence kMarker = PendingPromote(kSession, kDigestB);

// Several rows satisfy more than one rule on purpose, to pin which one wins. In
// ReadableMarkerBeatsClosedGate the marker gives BLOCKED_AMBIGUOUS although the closed gate alone
// would give NOT_AVAILABLE. In OfflineBeforeNotRegistered the offline key reading wins over the
// unregistered blob. Reordering the planner's rules should show up here.
std::vector<PlanCase> plan_cases() {
  const auto refused = [](R refusal) { return RestorationOutcome::refused(refusal); };
  // Some neighbouring rows differ in one input. A raised fence turns FULL from
  // LOCAL_CUSTODY_PRESENT into eligible words, yet PENDING stays refused behind the same fence. A
  // key reading and a blob fetch that disagree about whether a blob exists give
  // RESPONSE_UNREADABLE in either direction. If both say there is none, NONE leads to pairing and
  // UK_ONLY to NO_RECOVERY_BLOB.
  return {
      {"ReadableMarkerBeatsClosedGate", local_of(std::nullopt), failed_status(KeyStatusState::CLOSED_GATE), blob(),
       kMarker, false, RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
      {"UnreadableLockedMarkerKeepsItsOutcome", local_of(std::nullopt), key_status(), blob(),
       PendingPromoteUnreadable(CustodyFailure::LOCKED), false, refused(R::VAULT_LOCKED)},
      {"CorruptMarkerIsEvidence", local_of(std::nullopt), key_status(), blob(),
       PendingPromoteUnreadable(CustodyFailure::CORRUPT), false, RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
      {"AmbiguousLocalCustody", failed(Reason::CUSTODY_AMBIGUOUS), key_status(), blob(), kNone, false,
       RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
      {"ClosedGateBlob", local_of(std::nullopt), key_status(), no_blob(BlobFetchState::CLOSED_GATE), kNone, false,
       RestorationOutcome(S::NOT_AVAILABLE)},
      {"LockedLocalVault", failed(Reason::SIGN_IN_NEEDED), key_status(), blob(), kNone, false,
       refused(R::VAULT_LOCKED)},
      {"UnreadableLocalCustody", failed(Reason::LOCAL_CUSTODY_UNREADABLE), key_status(), blob(), kNone, false,
       refused(R::STORAGE_FAILURE)},
      {"OfflineBeforeNotRegistered", local_of(std::nullopt), failed_status(KeyStatusState::OFFLINE), no_blob(), kNone,
       false, refused(R::OFFLINE)},
      {"BlobOffline", local_of(std::nullopt), key_status(), no_blob(BlobFetchState::OFFLINE), kNone, false,
       refused(R::OFFLINE)},
      {"NotRegistered", local_of(std::nullopt), failed_status(KeyStatusState::NOT_REGISTERED), no_blob(), kNone, false,
       refused(R::KEY_NOT_REGISTERED)},
      {"KeyVersionOne", local_of(std::nullopt), key_status(1), blob(), kNone, false, refused(R::UNSUPPORTED_VERSION)},
      {"AnotherAccountsKey", local_of(std::nullopt), key_status(2, true, kOtherAccount), blob(), kNone, false,
       refused(R::WRONG_ACCOUNT)},
      {"DigestWithoutBlob", local_of(std::nullopt), key_status(), no_blob(), kNone, false,
       refused(R::RESPONSE_UNREADABLE)},
      {"BlobWithoutDigest", local_of(std::nullopt), key_status(2, false), blob(), kNone, false,
       refused(R::RESPONSE_UNREADABLE)},
      {"FullWithoutFence", local_of(CustodyState::FULL), key_status(), blob(), kNone, false,
       refused(R::LOCAL_CUSTODY_PRESENT)},
      {"PendingEnrolment", local_of(CustodyState::PENDING), key_status(), blob(), kNone, true,
       refused(R::LOCAL_CUSTODY_PRESENT)},
      {"FullBehindARaisedFence", local_of(CustodyState::FULL), key_status(), blob(), kNone, true,
       RestorationOutcome::eligible_words()},
      {"EmptyDeviceWithBlob", local_of(std::nullopt), key_status(), blob(), kNone, false,
       RestorationOutcome::eligible_words()},
      {"KeyWithoutBlobOnEmptyDevice", local_of(CustodyState::NONE), key_status(2, false), no_blob(), kNone, false,
       RestorationOutcome(S::ELIGIBLE_PAIRING)},
      {"KeyWithoutBlobOnPairedDevice", local_of(CustodyState::UK_ONLY), key_status(2, false), no_blob(), kNone, false,
       refused(R::NO_RECOVERY_BLOB)},
  };
}

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

// Runs once per row and compares whole outcomes, so a wrong refusal fails as surely as a wrong
// state.
TEST_P(PlanTest, FirstMatchWins) {
  const PlanCase& c = GetParam();
  EXPECT_EQ(plan_restoration({.account_id = kAccount,
                              .local = c.local,
                              .key_status = c.status,
                              .blob = c.blob,
                              .pending = c.pending,
                              .rotation_fenced = c.fenced}),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, PlanTest, ::testing::ValuesIn(plan_cases()),
                         [](const auto& info) { return info.param.name; });

// A malformed account id is reported by throwing, not as a refused outcome. The explicit try block
// lets the test check the error's code as well as its type.
TEST(PlanRestorationTest, AnAccountIdThatIsNotCanonicalIsRefused) {
  const KeyStatus status = key_status();
  const BlobFetch fetched = blob();
  try {
    plan_restoration(
        {.account_id = "not-an-id", .local = local_of(std::nullopt), .key_status = status, .blob = fetched});
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE() << "no refusal";
  } catch (const CustodyError& error) {
    EXPECT_EQ(error.code(), CustodyFailure::INVALID_ACCOUNT_ID);
  }
}

TEST(KeyStatusCarrierTest, MalformedReadingsCannotBeBuilt) {
  KeyStatusFields upper;
  upper.state = KeyStatusState::KEY;
  // Uppercase hex digits make this id non-canonical, which is enough for the constructor to reject
  // it.
  upper.acct = "0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01";
  upper.kid = kKeyId;
  upper.user = "user-1";
  upper.public_key = run(0x60, 32);
  upper.key_version = 2;
  EXPECT_THROW(KeyStatus{upper}, core::ValueError);
  KeyStatusFields half = upper;
  // Replaces the uppercase id, so that the revision without a digest is what gets tested.
  half.acct = kAccount;
  half.rrev = 1;
  EXPECT_THROW(KeyStatus{half}, core::ValueError);
  KeyStatusFields offline;
  offline.state = KeyStatusState::OFFLINE;
  // A reading that failed may not carry key fields, so a kid on an OFFLINE reading is rejected.
  offline.kid = kKeyId;
  EXPECT_THROW(KeyStatus{offline}, core::ValueError);
  KeyStatusFields epoch = upper;
  epoch.acct = kAccount;
  // One more than 2147483647, the largest signed 32-bit value. The field itself can hold it, so
  // the constructor has to check the range.
  epoch.key_epoch = 2147483648LL;
  EXPECT_THROW(KeyStatus{epoch}, core::ValueError);
}

// Each state accepts only its own payload: REFUSED needs a refusal, RESTORED takes no attempt
// count, and ELIGIBLE_WORDS takes no revision and no negative count. The cast to void makes the
// first line an expression; without it, a type followed by a parenthesised qualified name would
// parse as a declaration.
TEST(RestorationOutcomeTest, PayloadsAreCheckedPerState) {
  EXPECT_THROW((void)RestorationOutcome(S::REFUSED), core::ValueError);
  EXPECT_THROW(RestorationOutcome(S::RESTORED, {.attempts_remaining = 1}), core::ValueError);
  EXPECT_THROW(RestorationOutcome::eligible_words(-1), core::ValueError);
  EXPECT_THROW(RestorationOutcome(S::ELIGIBLE_WORDS, {.local_rrev = 1}), core::ValueError);
  EXPECT_THROW(RestorationOutcome(static_cast<S>(42)), core::ValueError);
  // The accepted counterpart: a stale blob refusal may carry both revisions.
  EXPECT_NO_THROW(RestorationOutcome(S::REFUSED, {.refusal = R::STALE_BLOB, .local_rrev = 1, .server_rrev = 2}));
  EXPECT_THROW((void)WriteDecision(WriteVerdict::REFUSED_UNKNOWN), core::ValueError);
  // A stale verdict has to name both revisions, so the local one alone is not enough.
  EXPECT_THROW(WriteDecision(WriteVerdict::REFUSED_STALE, {.local_rrev = 1}), core::ValueError);
  EXPECT_THROW(WriteDecision(WriteVerdict::ALLOWED, {.reason = Reason::OFFLINE}), core::ValueError);
}

// Maps errors from custody operations to outcomes. CORRUPT is a plain STORAGE_FAILURE here, while
// a promotion marker that reads as CORRUPT blocks as ambiguous in the planner table, so the two
// mappings must stay separate.
TEST(FailureOutcomesTest, EveryCustodyFailureHasItsOutcome) {
  EXPECT_EQ(outcome_for_failure(CustodyFailure::DOMAIN_CONFLICT), RestorationOutcome::refused(R::BOUNDARY_CHANGED));
  EXPECT_EQ(outcome_for_failure(CustodyFailure::RECORD_CHANGED), RestorationOutcome(S::BLOCKED_AMBIGUOUS));
  EXPECT_EQ(outcome_for_failure(CustodyFailure::LOCKED), RestorationOutcome::refused(R::VAULT_LOCKED));
  for (const auto failure : {CustodyFailure::STORAGE_FAILURE, CustodyFailure::CORRUPT, CustodyFailure::MISSING,
                             CustodyFailure::INVALID_ACCOUNT_ID}) {
    EXPECT_EQ(outcome_for_failure(failure), RestorationOutcome::refused(R::STORAGE_FAILURE)) << to_token(failure);
  }
  // For writes, a locked marker means the answer is unknown until sign-in, whereas a missing one
  // is refused as ambiguous.
  EXPECT_EQ(pending_decision(PendingPromoteUnreadable(CustodyFailure::LOCKED)),
            WriteDecision::unknown(Reason::SIGN_IN_NEEDED));
  EXPECT_EQ(pending_decision(PendingPromoteUnreadable(CustodyFailure::MISSING)),
            WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS));
  EXPECT_EQ(pending_decision(PendingPromoteUnreadable(CustodyFailure::DOMAIN_CONFLICT)),
            WriteDecision::unknown(Reason::ACCOUNT_UNAVAILABLE));
  // No evidence yields no outcome, which leaves the decision to the planner's other rules.
  EXPECT_EQ(pending_outcome(kNone), std::nullopt);
}

struct FreshnessCase {
  std::string name;
  double age;
  bool allowed;
};

void PrintTo(const FreshnessCase& c, std::ostream* out) { *out << c.name; }

class AuthorizeFreshnessTest : public ::testing::TestWithParam<FreshnessCase> {};

// The reading stays stamped at kNow and only the clock moves. Local custody is FULL and matches
// the reading, so age alone decides between ALLOWED and NOT_RECONFIRMED.
TEST_P(AuthorizeFreshnessTest, OnlyAFreshReadingAuthorises) {
  const KeyStatus status = key_status();
  const WriteDecision decision = authorize_writes({.account_id = kAccount,
                                                   .local = local_of(CustodyState::FULL),
                                                   .key_status = status,
                                                   .fetched_at = kNow,
                                                   .now = kNow + GetParam().age});
  EXPECT_EQ(decision, GetParam().allowed ? WriteDecision(WriteVerdict::ALLOWED)
                                         : WriteDecision::unknown(Reason::NOT_RECONFIRMED));
}

// The bound is inclusive: 300.0 is allowed and 300.001 is not. At -0.001 the reading is stamped
// later than now, and it is refused instead of counting as very fresh. Doubles of this size are
// spaced far less than 0.001 apart, so the small offsets survive the addition to kNow.
INSTANTIATE_TEST_SUITE_P(Ages, AuthorizeFreshnessTest,
                         ::testing::Values(FreshnessCase{"ExactlyTheBound", 300.0, true},
                                           FreshnessCase{"JustPastTheBound", 300.001, false},
                                           FreshnessCase{"StampedAhead", -0.001, false},
                                           FreshnessCase{"JustRead", 0.0, true}),
                         [](const auto& info) { return info.param.name; });

// An age of 1 is well within the freshness bound, so each result comes from the custody or the key
// reading and not from the clock.
TEST(AuthorizeWritesTest, OnlyCurrentCustodyIsAllowed) {
  const KeyStatus status = key_status();
  const auto decide = [&](const std::optional<LocalCustody>& local, const KeyStatus& reading) {
    return authorize_writes(
        {.account_id = kAccount, .local = local, .key_status = reading, .fetched_at = kNow, .now = kNow + 1});
  };
  std::optional<LocalCustody> stale = local_of(CustodyState::FULL);
  // Only the revision is set back; the digest still matches. Local 0 against server 1 must be
  // refused as stale, with both numbers reported.
  stale->status->captured_rrev = 0;
  EXPECT_EQ(decide(stale, status), WriteDecision(WriteVerdict::REFUSED_STALE, {.local_rrev = 0, .server_rrev = 1}));
  EXPECT_EQ(decide(local_of(std::nullopt), status), WriteDecision(WriteVerdict::REFUSED_NO_CUSTODY));
  // The server having no key outweighs FULL local custody. An offline reading proves nothing
  // either way, so the next check expects unknown.
  EXPECT_EQ(decide(local_of(CustodyState::FULL), failed_status(KeyStatusState::NOT_REGISTERED)),
            WriteDecision(WriteVerdict::REFUSED_NO_CUSTODY));
  EXPECT_EQ(decide(local_of(CustodyState::FULL), failed_status(KeyStatusState::OFFLINE)),
            WriteDecision::unknown(Reason::OFFLINE));
  // The planner refuses another account's key as WRONG_ACCOUNT, but for writes it leaves the
  // answer unknown.
  EXPECT_EQ(decide(local_of(CustodyState::FULL), key_status(2, true, kOtherAccount)),
            WriteDecision::unknown(Reason::ACCOUNT_UNAVAILABLE));
  EXPECT_EQ(decide(failed(Reason::CUSTODY_AMBIGUOUS), status), WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS));
}

}  // namespace
}  // namespace elvarin::custody
