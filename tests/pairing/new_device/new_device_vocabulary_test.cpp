// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/new_device/new_device_vocabulary.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/pairing/pairing_error.h"
#include "custody/custody_error.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_refusal.h"
#include "pairing/store/pairing_secrets_error.h"
#include "security/key_vault_error.h"

namespace elvarin::pairing::new_device {
namespace {

using T = PairingTerminal;
using R = RetryableState;

// Gives each refusal kind built here the same text and the same 409 status, so a different outcome
// between two such table rows can come only from the type E. make_exception_ptr stores a copy of
// exactly that type, which the exact-kind rows below depend on.
template <class E>
std::exception_ptr refusal() {
  return std::make_exception_ptr(E("pairing_refused", 409));
}

template <class V>
std::string printed(const V& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(NewDeviceVocabularyTest, EveryTerminalPersistsAsTheStoreKeepsIt) {
  int folded = 0;
  // Walks the enum by number, which needs its values to run from 0 without gaps up to
  // VAULT_UNAVAILABLE. A terminal added after that one would not be visited until this bound
  // moves.
  for (int i = 0; i <= static_cast<int>(T::VAULT_UNAVAILABLE); ++i) {
    const auto terminal = static_cast<T>(i);
    ASSERT_EQ(pairing_terminal_from_token(to_token(terminal)), terminal);
    const StoredOutcome stored = persisted(terminal);
    // Storing is lossy for the terminals that share the TERMINAL outcome: KID_RETIRED is written
    // as TERMINAL and read back as REJECTED, so the precise reason does not survive in the row.
    if (stored == StoredOutcome::TERMINAL) {
      ++folded;
      EXPECT_EQ(terminal_read_back(stored), T::REJECTED);
    } else {
      EXPECT_EQ(to_token(stored), to_token(terminal));
      EXPECT_EQ(terminal_read_back(stored), terminal);
    }
  }
  // Pins how many reasons lose their identity in storage. A new terminal that folds changes this
  // number, so the loss can't slip in unnoticed.
  EXPECT_EQ(folded, 5);
  EXPECT_EQ(persisted(T::CORRUPT), StoredOutcome::CORRUPT);
  EXPECT_EQ(persisted(T::KID_RETIRED), StoredOutcome::TERMINAL);
  // INSTALLED is a success and has no terminal reason; reading it back gives nothing rather than
  // the REJECTED that folded outcomes give.
  EXPECT_EQ(terminal_read_back(StoredOutcome::INSTALLED), std::nullopt);
}

TEST(NewDeviceVocabularyTest, PhasesShareTheRowTokens) {
  for (int i = 0; i <= static_cast<int>(PairingPhase::TERMINAL); ++i) {
    const auto phase = static_cast<PairingPhase>(i);
    EXPECT_EQ(pairing_phase_of(row_phase(phase)), phase);
    EXPECT_TRUE(phase == to_token(phase));
  }
  // RowPhase is the wider enum: a row may be CORRUPT or EXPIRED, which no pairing phase stands
  // for, so the conversion gives nullopt and callers have to handle that.
  EXPECT_EQ(pairing_phase_of(RowPhase::CORRUPT), std::nullopt);
  EXPECT_EQ(pairing_phase_of(RowPhase::EXPIRED), std::nullopt);
  EXPECT_TRUE(PairingPhase::AWAITING_TRANSFER == std::string_view("awaiting_transfer"));
  // The negative case matters because a comparison that returned true for anything would pass the
  // checks above.
  EXPECT_FALSE(PairingPhase::COMPARE == std::string_view("opened"));
}

TEST(NewDeviceVocabularyTest, TransferRefusalsEndAsTheirTableSays) {
  // The table is written out by hand instead of looping over the enum, so a new TransferRefusal
  // needs its own row to be covered. Four of the thirteen do not end as REJECTED: the transcript
  // and checkpoint mismatches give MISMATCH, a failed decryption gives CORRUPT, and exceeded
  // capacity gives CHECKPOINT_CAPACITY.
  const std::vector<std::pair<TransferRefusal, T>> cases{
      {TransferRefusal::PAYLOAD_TOO_LARGE, T::REJECTED},
      {TransferRefusal::MALFORMED_BODY, T::REJECTED},
      {TransferRefusal::KID_MISMATCH, T::REJECTED},
      {TransferRefusal::TENANT_MISMATCH, T::REJECTED},
      {TransferRefusal::TRANSCRIPT_MISMATCH, T::MISMATCH},
      {TransferRefusal::RELAY_AUTH_INVALID, T::REJECTED},
      {TransferRefusal::APPROVAL_SIGNATURE_INVALID, T::REJECTED},
      {TransferRefusal::DECRYPT_FAILED, T::CORRUPT},
      {TransferRefusal::KEY_MISMATCH, T::REJECTED},
      {TransferRefusal::CHECKPOINT_MISMATCH, T::MISMATCH},
      {TransferRefusal::CONFIRMATION_REVOKED, T::REJECTED},
      {TransferRefusal::DUPLICATE_CONFLICTING_TRANSFER, T::REJECTED},
      {TransferRefusal::CAPACITY_EXCEEDED, T::CHECKPOINT_CAPACITY},
  };
  for (const auto& [refusal, terminal] : cases) {
    SCOPED_TRACE(std::string(to_token(refusal)));
    EXPECT_EQ(transfer_refusal_from_token(to_token(refusal)), refusal);
    const TransferRefusalError error(refusal);
    EXPECT_EQ(std::string(error.what()), to_token(refusal));
    EXPECT_EQ(mapped(std::make_exception_ptr(error)), (FailureOutcome{terminal, std::nullopt}));
  }
}

// The failure is a factory, not a ready exception, so the exception is created inside the loop,
// under the trace that names the case.
struct MappingCase {
  std::string name;
  std::function<std::exception_ptr()> failure;
  FailureOutcome outcome;
};

// Fills the terminal half and leaves the retry half empty; retries does the reverse. Comparing the
// whole pair therefore also catches a mapping that sets both.
FailureOutcome ends(T terminal) { return {terminal, std::nullopt}; }
FailureOutcome retries(R state) { return {std::nullopt, state}; }

TEST(NewDeviceVocabularyTest, FailuresMapByExactKindAndCode) {
  using crypto::pairing::PairingError;
  using crypto::pairing::PairingFailure;
  using custody::CustodyError;
  using custody::CustodyFailure;
  // PairingPollExhaustedError takes a deadline as an argument. The expected outcome rests on the
  // kind alone, so a deadline started at zero on both clocks will do.
  const PairingDeadline deadline = PairingDeadline::start(WallTime{}, 0.0);
  // The result depends on the exception type first and then on the failure code inside it, because
  // the same code name can differ by type: a MISSING secrets record maps to CORRUPT, a MISSING
  // custody record to REJECTED. Five rows offer a retry; the others end the ceremony. A relay
  // refusal without an entry gives UNKNOWN_REFUSAL, while something foreign to pairing, even a
  // thrown int, gives STORAGE_FAILURE.
  const std::vector<MappingCase> cases{
      {"kid retired", refusal<PairingKidRetiredError>, ends(T::KID_RETIRED)},
      {"relay expired", refusal<PairingExpiredError>, ends(T::EXPIRED)},
      {"deadline",
       [] { return std::make_exception_ptr(PairingDeadlineExceededError("The local pairing deadline has passed.")); },
       ends(T::EXPIRED)},
      {"unavailable", refusal<PairingRelayUnavailableError>, retries(R::RELAY_UNAVAILABLE)},
      {"rate limited", refusal<PairingRateLimitedError>, retries(R::RATE_LIMITED)},
      {"poll exhausted",
       [deadline] { return std::make_exception_ptr(PairingPollExhaustedError("exhausted", deadline)); },
       retries(R::POLL_EXHAUSTED)},
      {"boundary", [] { return std::make_exception_ptr(PairingBoundaryChangedError("moved")); },
       retries(R::BOUNDARY_CHANGED)},
      {"not found", refusal<PairingSessionNotFoundError>, ends(T::REJECTED)},
      {"generation", refusal<PairingGenerationConflictError>, ends(T::REJECTED)},
      {"out of order", refusal<PairingOutOfOrderError>, ends(T::REJECTED)},
      {"capacity", refusal<PairingCapacityError>, ends(T::REJECTED)},
      {"duplicate", refusal<PairingDuplicateMessageError>, ends(T::REJECTED)},
      {"retention", refusal<PairingRetentionExhaustedError>, ends(T::REJECTED)},
      {"deadline invalid", refusal<PairingDeadlineInvalidError>, ends(T::REJECTED)},
      {"too large", refusal<PairingPayloadTooLargeError>, ends(T::REJECTED)},
      {"auth", refusal<PairingAuthRequiredError>, ends(T::REJECTED)},
      {"tombstoned", refusal<PairingSessionTombstonedError>, ends(T::REJECTED)},
      {"invalid request", refusal<PairingInvalidRequestError>, ends(T::REJECTED)},
      {"lookup budget", refusal<PairingCodeLookupBudgetError>, ends(T::REJECTED)},
      {"protocol", [] { return std::make_exception_ptr(PairingRelayProtocolError("bad")); }, ends(T::REJECTED)},
      // The root kind and a subclass of a listed kind are not in the table.
      {"root refusal", refusal<PairingRelayRefusal>, ends(T::UNKNOWN_REFUSAL)},
      {"subclass of duplicate", refusal<TransferSentError>, ends(T::UNKNOWN_REFUSAL)},
      {"idempotency", refusal<IdempotencyConflictError>, ends(T::UNKNOWN_REFUSAL)},
      {"vault interaction", [] { return std::make_exception_ptr(security::KeyVaultInteractionRequired()); },
       ends(T::VAULT_INTERACTION_REQUIRED)},
      {"vault unavailable", [] { return std::make_exception_ptr(security::KeyVaultUnavailable(-1)); },
       ends(T::VAULT_UNAVAILABLE)},
      {"codec bad length", [] { return std::make_exception_ptr(PairingError(PairingFailure::BAD_LENGTH)); },
       ends(T::REJECTED)},
      {"codec identity", [] { return std::make_exception_ptr(PairingError(PairingFailure::IDENTITY_MISMATCH)); },
       ends(T::REJECTED)},
      {"codec malformed", [] { return std::make_exception_ptr(PairingError(PairingFailure::MALFORMED)); },
       ends(T::REJECTED)},
      {"codec signature", [] { return std::make_exception_ptr(PairingError(PairingFailure::SIGNATURE_INVALID)); },
       ends(T::REJECTED)},
      {"codec too large", [] { return std::make_exception_ptr(PairingError(PairingFailure::TOO_LARGE)); },
       ends(T::REJECTED)},
      {"codec version", [] { return std::make_exception_ptr(PairingError(PairingFailure::UNSUPPORTED_VERSION)); },
       ends(T::REJECTED)},
      {"codec capacity", [] { return std::make_exception_ptr(PairingError(PairingFailure::CHECKPOINT_CAPACITY)); },
       ends(T::CHECKPOINT_CAPACITY)},
      {"codec decrypt", [] { return std::make_exception_ptr(PairingError(PairingFailure::DECRYPT_FAILED)); },
       ends(T::CORRUPT)},
      {"codec digest", [] { return std::make_exception_ptr(PairingError(PairingFailure::DIGEST_MISMATCH)); },
       ends(T::MISMATCH)},
      {"codec policy", [] { return std::make_exception_ptr(PairingError(PairingFailure::POLICY_SUBSTITUTION)); },
       ends(T::POLICY_SUBSTITUTION)},
      {"store corrupt", [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::CORRUPT)); },
       ends(T::CORRUPT)},
      {"store missing", [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::MISSING)); },
       ends(T::CORRUPT)},
      {"store deleted", [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::DELETED)); },
       ends(T::REJECTED)},
      {"store storage",
       [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::STORAGE_FAILURE)); },
       ends(T::STORAGE_FAILURE)},
      {"store expired", [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::EXPIRED)); },
       ends(T::EXPIRED)},
      {"store unknown commit",
       [] { return std::make_exception_ptr(PairingSecretsError(PairingSecretsFailure::UNKNOWN_COMMIT)); },
       retries(R::UNKNOWN_COMMIT)},
      {"custody corrupt", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::CORRUPT)); },
       ends(T::CORRUPT)},
      {"custody locked", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::LOCKED)); },
       ends(T::VAULT_INTERACTION_REQUIRED)},
      {"custody domain", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::DOMAIN_CONFLICT)); },
       ends(T::AUTHORITY_INCOMPATIBLE)},
      {"custody account", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::INVALID_ACCOUNT_ID)); },
       ends(T::REJECTED)},
      {"custody missing", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::MISSING)); },
       ends(T::REJECTED)},
      {"custody changed", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::RECORD_CHANGED)); },
       ends(T::CHECKPOINT_DIVERGENCE)},
      {"custody storage", [] { return std::make_exception_ptr(CustodyError(CustodyFailure::STORAGE_FAILURE)); },
       ends(T::STORAGE_FAILURE)},
      // Neither pairing time-out, nor anything pairing knows.
      {"plain timeout", [] { return std::make_exception_ptr(core::TimeoutError("late")); }, ends(T::STORAGE_FAILURE)},
      {"plain value", [] { return std::make_exception_ptr(core::ValueError("bad")); }, ends(T::STORAGE_FAILURE)},
      {"std error", [] { return std::make_exception_ptr(std::runtime_error("x")); }, ends(T::STORAGE_FAILURE)},
      {"not an exception", [] { return std::make_exception_ptr(42); }, ends(T::STORAGE_FAILURE)},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mapped(c.failure()), c.outcome);
  }
  // Rethrowing a null exception_ptr is undefined behaviour, so mapped needs a separate answer for
  // it, the same one a foreign exception gets.
  EXPECT_EQ(mapped(std::exception_ptr()), ends(T::STORAGE_FAILURE));
}

TEST(NewDeviceVocabularyTest, PairedRevisionKeepsTheCustodyBounds) {
  const std::string digest(64, 'a');
  // 2147483647 is 2^31 - 1, the highest rrev accepted; the 0 built below is the other end. The
  // digest must be 64 lowercase hexadecimal characters.
  const PairedRevision top = PairedRevision::make(2147483647, digest);
  EXPECT_EQ(top.rrev(), 2147483647);
  EXPECT_EQ(top, PairedRevision::make(2147483647, digest));
  EXPECT_NE(top, PairedRevision::make(0, digest));
  EXPECT_EQ(printed(top), "PairedRevision(rrev=2147483647)");

  // The first two rows keep a good digest and step just outside the range, to -1 and 2^31. The
  // 64-bit element type carries 2^31 intact, so it can't wrap to a negative number on the way in.
  // The other four keep rrev at 1 and break the digest: one character short, one too many, an
  // uppercase letter, and a letter beyond f. The last two are still 64 long, so only a check of
  // the characters can refuse them.
  const std::vector<std::pair<std::int64_t, std::string>> refused{
      {-1, digest},
      {2147483648LL, digest},
      {1, std::string(63, 'a')},
      {1, std::string(65, 'a')},
      {1, "A" + std::string(63, 'a')},
      {1, "g" + std::string(63, 'a')},
  };
  for (const auto& [rrev, text] : refused) {
    // Caught by hand because the code is checked as well as the type: make must report bad input
    // as CORRUPT, which the mapping above turns into a CORRUPT ending.
    try {
      (void)PairedRevision::make(rrev, text);
      ADD_FAILURE() << "accepted " << rrev;
    } catch (const PairingSecretsError& error) {
      EXPECT_EQ(error.code(), PairingSecretsFailure::CORRUPT);
    }
  }
}

TEST(NewDeviceVocabularyTest, PrintedFormsNameTheTypeOnly) {
  // The view is given a code, a fingerprint and a reason, so a printer that let one of them
  // through would fail the exact comparison.
  PairingView view;
  view.code_to_show = "ABCDE12345";
  view.fingerprint = "ABCD-EFGH-JKMN-PQRS";
  view.terminal_reason = T::MISMATCH;
  EXPECT_EQ(printed(view), "<PairingView redacted>");
  // Even plain enum values print redacted, so a stream can't reveal how far a pairing got. Code
  // that needs the name has to ask to_token for it.
  EXPECT_EQ(printed(PairingPhase::COMPARE), "<PairingPhase redacted>");
  EXPECT_EQ(printed(T::MISMATCH), "<PairingTerminal redacted>");
  EXPECT_EQ(printed(TransferRefusal::KID_MISMATCH), "<TransferRefusal redacted>");
  EXPECT_EQ(printed(PairingOutcome{T::CANCELLED, PairingPhase::TERMINAL, false}), "<PairingOutcome redacted>");
  EXPECT_EQ(printed(R::POLL_EXHAUSTED), "<RetryableState redacted>");
}

}  // namespace
}  // namespace elvarin::pairing::new_device
