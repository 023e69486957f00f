// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_presentation.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "custody_fixtures.h"
#include "security/key_vault_error.h"

namespace elvarin::custody {
namespace {

using P = PresentationState;

constexpr double kConfirmedAt = 1767225600.0;

// The revision and digest are copied just for FULL and PENDING, so
// status_of(CustodyState::UK_ONLY) carries no capture even though the parameters have defaults.
CustodyStatus status_of(CustodyState state, std::optional<std::int64_t> rrev = 1,
                        std::optional<std::string> digest = kDigestA) {
  CustodyStatus status;
  status.state = state;
  status.account_id = kAccount;
  if (state == CustodyState::FULL || state == CustodyState::PENDING) {
    status.captured_rrev = rrev;
    status.captured_blob_digest = digest;
  }
  return status;
}

// An empty state gives a LocalCustody without a status. That is a different reading from
// LocalReading{}, which holds no LocalCustody built here.
LocalCustody local_of(std::optional<CustodyState> state) {
  LocalCustody local;
  if (state) local.status = status_of(*state);
  return local;
}

// The defaults match those of status_of: revision 1 and kDigestA, with key version 2. A FULL local
// record and a plain key_fetch() therefore reconcile to CURRENT, and a case needs to name just the
// value it varies.
CustodyKeyFetch key_fetch(std::int64_t rrev = 1, std::optional<std::string> digest = kDigestA,
                          std::optional<std::int64_t> version = 2) {
  return {.state = FetchState::KEY, .rrev = rrev, .blob_digest = digest, .key_version = version};
}

CustodyKeyFetch failed_fetch(FetchState state) { return {.state = state}; }

// One row of the rule table: the inputs to reconcile and the expected result. In this table a
// reason goes with UNKNOWN and is absent for the other states.
struct ReconcileCase {
  std::string name;
  LocalReading local;
  CustodyKeyFetch fetch;
  bool rotation_raised;
  PresentationState state;
  std::optional<Reason> reason;
};

void PrintTo(const ReconcileCase& c, std::ostream* out) { *out << c.name; }

// Satisfies two rules at once, a PENDING status and a staged installation, so the state that comes
// out shows which rule is tried first.
LocalCustody staged_pending() {
  LocalCustody local = local_of(CustodyState::PENDING);
  local.installation = InstallationStatus::staged(kSession);
  return local;
}

LocalCustody with_marker(LocalCustody local) {
  local.ambiguity_marker = PendingPromote(kSession, kDigestB);
  return local;
}

// Models a local read that did not succeed: the reason is set and the status stays empty.
LocalCustody failed(Reason reason) {
  LocalCustody local;
  local.failure = reason;
  return local;
}

LocalCustody sealed_none() { return local_of(std::nullopt); }

// Marks the account as sealed on the server's side of the comparison. Together with sealed_none it
// leads to ANOTHER_DEVICE_HOLDS_KEY instead of NO_CUSTODY_ON_THIS_DEVICE.
CustodyKeyFetch sealed(CustodyKeyFetch fetch) {
  fetch.sealed_account = true;
  return fetch;
}

// Several rows satisfy more than one rule and so fix the order. A closed gate beats a failed local
// read, a raised fence beats an offline server, and a staged installation beats PENDING. A key
// without a digest gives RESPONSE_UNREADABLE normally, but ROTATED_NO_RECOVERY_COPY once the fence
// is raised. Key version 2 is accepted, while 1 and 3 give UNSUPPORTED_VERSION and an absent
// version gives RESPONSE_UNREADABLE.
const std::vector<ReconcileCase> kReconcileCases = {
    {"ClosedGateWinsOverAnUnreadableVault", failed(Reason::LOCAL_CUSTODY_UNREADABLE),
     failed_fetch(FetchState::CLOSED_GATE), false, P::NOT_AVAILABLE_FOR_THIS_ACCOUNT, std::nullopt},
    {"MatchingRevisionAndDigestIsCurrent", local_of(CustodyState::FULL), key_fetch(), false, P::CURRENT, std::nullopt},
    {"AnotherDigestAtTheSameRevisionIsStale", local_of(CustodyState::FULL), key_fetch(1, kDigestB), false, P::STALE,
     std::nullopt},
    {"RaisedFenceBeatsAnOfflineServer", local_of(CustodyState::FULL), failed_fetch(FetchState::OFFLINE), true,
     P::ROTATED_ON_ANOTHER_DEVICE, std::nullopt},
    {"RaisedFenceWithAKeyWithoutRecoveryCopy", local_of(CustodyState::FULL), key_fetch(1, std::nullopt), true,
     P::ROTATED_NO_RECOVERY_COPY, std::nullopt},
    {"NoRecordOnASealedAccount", sealed_none(), sealed(key_fetch()), false, P::ANOTHER_DEVICE_HOLDS_KEY, std::nullopt},
    {"NoRecordOnAPlainAccount", LocalReading{}, key_fetch(), false, P::NO_CUSTODY_ON_THIS_DEVICE, std::nullopt},
    {"StagingRuleComesBeforePending", staged_pending(), key_fetch(), false, P::SETUP_IN_PROGRESS, std::nullopt},
    {"PendingStatus", local_of(CustodyState::PENDING), key_fetch(), false, P::PENDING, std::nullopt},
    {"UkOnlyIsPairedDeviceOnly", local_of(CustodyState::UK_ONLY), key_fetch(), false, P::PAIRED_DEVICE_ONLY,
     std::nullopt},
    {"KeyVersionOne", local_of(CustodyState::FULL), key_fetch(1, kDigestA, 1), false, P::UNKNOWN,
     Reason::UNSUPPORTED_VERSION},
    {"KeyVersionThree", local_of(CustodyState::FULL), key_fetch(1, kDigestA, 3), false, P::UNKNOWN,
     Reason::UNSUPPORTED_VERSION},
    {"NoKeyVersion", local_of(CustodyState::FULL), key_fetch(1, kDigestA, std::nullopt), false, P::UNKNOWN,
     Reason::RESPONSE_UNREADABLE},
    {"KeyWithoutDigest", local_of(CustodyState::FULL), key_fetch(1, std::nullopt), false, P::UNKNOWN,
     Reason::RESPONSE_UNREADABLE},
    {"BareVersionTwoStatus", status_of(CustodyState::FULL), key_fetch(), false, P::UNKNOWN, Reason::NOT_RECONFIRMED},
    {"AmbiguityMarker", with_marker(local_of(CustodyState::FULL)), key_fetch(), false, P::UNKNOWN,
     Reason::CUSTODY_AMBIGUOUS},
    {"FailedLocalRead", failed(Reason::SIGN_IN_NEEDED), key_fetch(), false, P::UNKNOWN, Reason::SIGN_IN_NEEDED},
    {"Offline", local_of(CustodyState::FULL), failed_fetch(FetchState::OFFLINE), false, P::UNKNOWN, Reason::OFFLINE},
    {"Unauthenticated", local_of(CustodyState::FULL), failed_fetch(FetchState::UNAUTHENTICATED), false, P::UNKNOWN,
     Reason::SIGN_IN_NEEDED},
    {"Unavailable", local_of(CustodyState::NONE), failed_fetch(FetchState::UNAVAILABLE), false, P::UNKNOWN,
     Reason::SERVER_UNAVAILABLE},
    {"Unreadable", local_of(CustodyState::NONE), failed_fetch(FetchState::UNREADABLE), false, P::UNKNOWN,
     Reason::RESPONSE_UNREADABLE},
    {"UnsupportedVersionReading", local_of(CustodyState::NONE), failed_fetch(FetchState::UNSUPPORTED_VERSION), false,
     P::UNKNOWN, Reason::UNSUPPORTED_VERSION},
};

class ReconcileTest : public ::testing::TestWithParam<ReconcileCase> {};

// Both state and reason are compared, since many rows share UNKNOWN and differ in the reason
// alone.
TEST_P(ReconcileTest, FirstMatchingRuleDecides) {
  const ReconcileCase& c = GetParam();
  const CustodyPresentation presentation =
      CustodyPresentation::reconcile(c.local, c.fetch, kConfirmedAt, c.rotation_raised);
  EXPECT_EQ(presentation.state(), c.state);
  EXPECT_EQ(presentation.reason(), c.reason);
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ReconcileTest, ::testing::ValuesIn(kReconcileCases),
                         [](const auto& info) { return info.param.name; });

TEST(CustodyPresentationTest, CurrentCarriesTheConfirmationAndStaleBothRevisions) {
  const CustodyPresentation current =
      CustodyPresentation::reconcile(local_of(CustodyState::FULL), key_fetch(), kConfirmedAt);
  EXPECT_EQ(current.rrev(), 1);
  EXPECT_EQ(current.confirmed_at(), kConfirmedAt);

  // The local record is at revision 1 with kDigestA and the server at 3 with kDigestB. The result
  // keeps the two numbers apart, so a caller can tell which side holds which revision.
  const CustodyPresentation stale =
      CustodyPresentation::reconcile(local_of(CustodyState::FULL), key_fetch(3, kDigestB), kConfirmedAt);
  EXPECT_EQ(stale.local_rrev(), 1);
  EXPECT_EQ(stale.server_rrev(), 3);
}

TEST(CustodyPresentationTest, AFullStatusMissingItsCaptureIsUnreadable) {
  LocalCustody local;
  // The two explicit nullopt arguments override the defaults and give a FULL status with no
  // revision or digest. The fault is then attributed to the local record, although the server's
  // answer is complete.
  local.status = status_of(CustodyState::FULL, std::nullopt, std::nullopt);
  const CustodyPresentation presentation = CustodyPresentation::reconcile(local, key_fetch(), kConfirmedAt);
  EXPECT_EQ(presentation.reason(), Reason::LOCAL_CUSTODY_UNREADABLE);
}

// This path has no server reading to compare with, so FULL custody cannot be confirmed as current.
// It becomes UNKNOWN with NOT_RECONFIRMED, while an empty reading does become
// NO_CUSTODY_ON_THIS_DEVICE, whose actions include RESTORE. A bare status, even NONE, is also
// NOT_RECONFIRMED.
TEST(CustodyPresentationTest, AnUnregisteredKeyNeverOffersSetupOverFullCustody) {
  EXPECT_EQ(CustodyPresentation::for_unregistered_key(local_of(CustodyState::FULL)).reason(), Reason::NOT_RECONFIRMED);
  EXPECT_EQ(CustodyPresentation::for_unregistered_key(local_of(CustodyState::UK_ONLY)).state(), P::PAIRED_DEVICE_ONLY);
  EXPECT_EQ(CustodyPresentation::for_unregistered_key(LocalReading{}).state(), P::NO_CUSTODY_ON_THIS_DEVICE);
  EXPECT_EQ(CustodyPresentation::for_unregistered_key(staged_pending()).state(), P::SETUP_IN_PROGRESS);
  EXPECT_EQ(CustodyPresentation::for_unregistered_key(status_of(CustodyState::NONE)).reason(), Reason::NOT_RECONFIRMED);
}

TEST(CustodyPresentationTest, PayloadsMustFitTheirState) {
  // The cast to void keeps this an expression, since the bare form with one parenthesized name can
  // be parsed as a declaration. UNKNOWN is refused here because it has no reason.
  EXPECT_THROW((void)CustodyPresentation(P::UNKNOWN), core::ValueError);
  // CURRENT needs both the revision and the confirmation time, as the accepted form at the end
  // shows. STALE below has both of its revisions and is refused for the extra reason.
  EXPECT_THROW(CustodyPresentation(P::CURRENT, {.rrev = 1}), core::ValueError);
  EXPECT_THROW(CustodyPresentation(P::STALE, {.reason = Reason::OFFLINE, .local_rrev = 1, .server_rrev = 2}),
               core::ValueError);
  EXPECT_THROW(CustodyPresentation(P::PENDING, {.rrev = 1}), core::ValueError);
  // The value 99 lies outside the reasons, so the constructor path has to check the enumerator
  // itself and cannot rely on the type.
  EXPECT_THROW(CustodyPresentation::unknown(static_cast<Reason>(99)), core::ValueError);
  EXPECT_NO_THROW(CustodyPresentation(P::CURRENT, {.rrev = 1, .confirmed_at = kConfirmedAt}));
}

TEST(CustodyPresentationTest, ActionsAndCopyKeysFollowTheTables) {
  // Vectors compare element by element, so these checks fix the order of the actions as well as
  // their presence.
  EXPECT_EQ(state_actions(P::NO_CUSTODY_ON_THIS_DEVICE), (std::vector<Action>{Action::RESTORE, Action::REVEAL}));
  EXPECT_EQ(state_actions(P::STALE), (std::vector<Action>{Action::REPLACE, Action::REVEAL}));
  EXPECT_EQ(state_actions(P::ANOTHER_DEVICE_HOLDS_KEY), std::vector<Action>{Action::RESTORE});
  EXPECT_EQ(state_actions(P::ROTATED_ON_ANOTHER_DEVICE), std::vector<Action>{Action::RESTORE});
  for (const P state : {P::CHECKING, P::NOT_AVAILABLE_FOR_THIS_ACCOUNT, P::PENDING, P::PAIRED_DEVICE_ONLY,
                        P::SETUP_IN_PROGRESS, P::UNKNOWN, P::CURRENT, P::ROTATED_NO_RECOVERY_COPY}) {
    EXPECT_TRUE(state_actions(state).empty()) << state;
  }
  // UNKNOWN has one title, and the reason selects the body. PAIRED_DEVICE_ONLY takes its keys from
  // the custody.status.uk_only names, so the key text does not follow the name of the presentation
  // state.
  EXPECT_EQ(CustodyPresentation::unknown(Reason::OFFLINE).copy_keys(),
            (CopyKeys{"custody.presentation.unknown.title", "custody.presentation.unknown.offline.body"}));
  EXPECT_EQ(CustodyPresentation(P::PAIRED_DEVICE_ONLY).copy_keys(),
            (CopyKeys{"custody.status.uk_only.title", "custody.status.uk_only.body"}));
}

// Different failures may share a reason: CORRUPT and DOMAIN_CONFLICT both read as
// LOCAL_CUSTODY_UNREADABLE. Errors from the key vault go through the same from_error call.
TEST(LocalCustodyTest, FailuresMapToTheirReasons) {
  const std::vector<std::pair<CustodyFailure, Reason>> cases = {
      {CustodyFailure::LOCKED, Reason::SIGN_IN_NEEDED},
      {CustodyFailure::RECORD_CHANGED, Reason::CUSTODY_AMBIGUOUS},
      {CustodyFailure::INVALID_ACCOUNT_ID, Reason::ACCOUNT_UNAVAILABLE},
      {CustodyFailure::CORRUPT, Reason::LOCAL_CUSTODY_UNREADABLE},
      {CustodyFailure::DOMAIN_CONFLICT, Reason::LOCAL_CUSTODY_UNREADABLE},
  };
  for (const auto& [failure, reason] : cases) {
    EXPECT_EQ(LocalCustody::from_error(CustodyError(failure)).failure, reason) << to_token(failure);
  }
  EXPECT_EQ(LocalCustody::from_error(security::KeyVaultInteractionRequired()).failure, Reason::SIGN_IN_NEEDED);
  EXPECT_EQ(LocalCustody::from_error(security::KeyVaultUnavailable(5)).failure, Reason::LOCAL_CUSTODY_UNREADABLE);
}

// The key fetch has to be consulted before the local reader. The reader both counts and throws, so
// calling it first would show up in the count even if the exception were turned into a reason.
TEST(CustodyPresentationModelTest, AClosedGateSkipsTheLocalRead) {
  int reads = 0;
  const CustodyPresentationModel model(
      [&]() -> LocalReading {
        ++reads;
        throw security::KeyVaultUnavailable(5);
      },
      [] { return std::optional(failed_fetch(FetchState::CLOSED_GATE)); });
  EXPECT_EQ(model.refresh(kConfirmedAt).state(), P::NOT_AVAILABLE_FOR_THIS_ACCOUNT);
  EXPECT_EQ(reads, 0);
}

TEST(CustodyPresentationModelTest, VaultFailuresBecomeReasonsAndOthersReachTheCaller) {
  const CustodyPresentationModel locked([]() -> LocalReading { throw CustodyError(CustodyFailure::LOCKED); },
                                        [] { return std::optional(key_fetch()); });
  EXPECT_EQ(locked.refresh(kConfirmedAt).reason(), Reason::SIGN_IN_NEEDED);

  // The fetch returns no reading at all here, and the reason still comes from the local failure.
  const CustodyPresentationModel ambiguous([]() -> LocalReading { throw CustodyError(CustodyFailure::RECORD_CHANGED); },
                                           [] { return std::optional<CustodyKeyFetch>(); });
  EXPECT_EQ(ambiguous.refresh(kConfirmedAt).reason(), Reason::CUSTODY_AMBIGUOUS);

  // The model translates custody and vault errors into reasons. An unrelated core::RuntimeError
  // must pass through refresh unchanged instead of being shown as a custody state.
  const CustodyPresentationModel broken([]() -> LocalReading { throw core::RuntimeError("broken"); },
                                        [] { return std::optional(key_fetch()); });
  EXPECT_THROW(broken.refresh(kConfirmedAt), core::RuntimeError);

  // The local record and the key match and would give CURRENT. The third callable raises the fence
  // and changes the result to a rotation.
  const CustodyPresentationModel rotated([] { return LocalReading(local_of(CustodyState::FULL)); },
                                         [] { return std::optional(key_fetch()); }, [] { return true; });
  EXPECT_EQ(rotated.refresh(kConfirmedAt).state(), P::ROTATED_ON_ANOTHER_DEVICE);
}

}  // namespace
}  // namespace elvarin::custody
