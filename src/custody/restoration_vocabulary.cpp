// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_vocabulary.h"

#include <ostream>

#include "core/error.h"

namespace elvarin::custody {
namespace {

using State = RestorationState;
using Refusal = RestorationRefusal;

// An absent count passes, since absence is judged per state by the callers' own rules. Zero passes
// too: a refusal with 0 attempts remaining is valid, one with -1 is not.
bool negative(const std::optional<std::int64_t>& count) { return count && *count < 0; }

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run. There is no
// default label, so a compiler that warns about unhandled enumerators can point at a state added
// without a token. A new state needs its token here before any outcome can carry it, because the
// RestorationOutcome constructor looks it up.
std::string_view to_token(RestorationState state) noexcept {
  switch (state) {
    case State::IDLE:
      return "idle";
    case State::BLOCKED_AMBIGUOUS:
      return "blocked_ambiguous";
    case State::NOT_AVAILABLE:
      return "not_available";
    case State::ELIGIBLE_WORDS:
      return "eligible_words";
    case State::ELIGIBLE_PAIRING:
      return "eligible_pairing";
    case State::IN_PROGRESS:
      return "in_progress";
    case State::NOT_YET_CONFIRMED:
      return "not_yet_confirmed";
    case State::RESTORED:
      return "restored";
    case State::REFUSED:
      return "refused";
    case State::ERASED_SUBJECT:
      return "erased_subject";
    case State::REVOKED:
      return "revoked";
  }
  return "";
}

// These tokens also gate the payload: the RestorationOutcome constructor looks up its refusal
// here, so a new refusal without a case would make every outcome built with it throw.
std::string_view to_token(RestorationRefusal refusal) noexcept {
  switch (refusal) {
    case Refusal::WRONG_PHRASE:
      return "wrong_phrase";
    case Refusal::WRONG_ACCOUNT:
      return "wrong_account";
    case Refusal::ATTEMPTS_EXHAUSTED:
      return "attempts_exhausted";
    case Refusal::KEY_NOT_REGISTERED:
      return "key_not_registered";
    case Refusal::NO_RECOVERY_BLOB:
      return "no_recovery_blob";
    case Refusal::STALE_BLOB:
      return "stale_blob";
    case Refusal::UNSUPPORTED_VERSION:
      return "unsupported_version";
    case Refusal::KEY_MISMATCH:
      return "key_mismatch";
    case Refusal::BOUNDARY_CHANGED:
      return "boundary_changed";
    case Refusal::LOCAL_CUSTODY_PRESENT:
      return "local_custody_present";
    case Refusal::VAULT_LOCKED:
      return "vault_locked";
    case Refusal::VAULT_UNAVAILABLE:
      return "vault_unavailable";
    case Refusal::STORAGE_FAILURE:
      return "storage_failure";
    case Refusal::OFFLINE:
      return "offline";
    case Refusal::SIGN_IN_NEEDED:
      return "sign_in_needed";
    case Refusal::SERVER_UNAVAILABLE:
      return "server_unavailable";
    case Refusal::RESPONSE_UNREADABLE:
      return "response_unreadable";
  }
  return "";
}

std::string_view to_token(WriteVerdict verdict) noexcept {
  switch (verdict) {
    case WriteVerdict::ALLOWED:
      return "allowed";
    case WriteVerdict::REFUSED_STALE:
      return "refused_stale";
    case WriteVerdict::REFUSED_AMBIGUOUS:
      return "refused_ambiguous";
    case WriteVerdict::REFUSED_NO_CUSTODY:
      return "refused_no_custody";
    case WriteVerdict::REFUSED_UNKNOWN:
      return "refused_unknown";
  }
  return "";
}

// Streaming goes through to_token, so printed outcomes and decisions show the same words as the
// tokens and the two cannot drift apart.
std::ostream& operator<<(std::ostream& out, RestorationState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, RestorationRefusal refusal) { return out << to_token(refusal); }
std::ostream& operator<<(std::ostream& out, WriteVerdict verdict) { return out << to_token(verdict); }

// Validation runs after the members are set but still inside the constructor, so a throw means no
// object with a bad combination ever exists. Readers of an outcome can therefore rely on a refused
// state having a refusal.
RestorationOutcome::RestorationOutcome(RestorationState state, RestorationOutcomeFields fields)
    : state_(state), fields_(fields) {
  // The token lookup doubles as a range check. An integer cast to this enum that matches no
  // enumerator runs past the switch in to_token and is rejected here, before the payload rules
  // choose a branch by state.
  if (to_token(state).empty()) throw core::ValueError("invalid restoration state");
  const RestorationOutcomeFields& f = fields_;
  const bool invalid_refusal = f.refusal && to_token(*f.refusal).empty();
  // Tests presence, not value: attempts_remaining set to 0 still counts as a payload, so a
  // restored outcome carrying it is rejected.
  const bool any = f.refusal || f.attempts_remaining || f.local_rrev || f.server_rrev;
  bool valid =
      !invalid_refusal && !negative(f.attempts_remaining) && !negative(f.local_rrev) && !negative(f.server_rrev);
  if (state == State::REFUSED) {
    valid = valid && f.refusal.has_value();
  } else if (state == State::ELIGIBLE_WORDS) {
    // attempts_remaining is left out of this test because it is optional here: eligible words may
    // come with a count or without one.
    valid = valid && !f.refusal && !f.local_rrev && !f.server_rrev;
  } else {
    valid = valid && !any;
  }
  if (!valid) throw core::ValueError("invalid restoration payload");
}

// The revisions are not printed although operator== compares them, so two unequal outcomes can
// print alike, for example two stale_blob refusals that differ only in local_rrev.
std::ostream& operator<<(std::ostream& out, const RestorationOutcome& outcome) {
  out << "RestorationOutcome(" << outcome.state();
  if (outcome.refusal()) out << ", " << *outcome.refusal();
  if (outcome.attempts_remaining()) out << ", attempts " << *outcome.attempts_remaining();
  return out << ")";
}

// Each verdict fixes its payload exactly, so a verdict alone is not always enough to build a
// decision: REFUSED_STALE without both revisions throws, and so does REFUSED_UNKNOWN without a
// reason.
WriteDecision::WriteDecision(WriteVerdict verdict, WriteDecisionFields fields) : verdict_(verdict), fields_(fields) {
  if (to_token(verdict).empty()) throw core::ValueError("invalid write verdict");
  const WriteDecisionFields& f = fields_;
  bool valid = !(f.reason && to_token(*f.reason).empty());
  switch (verdict) {
    case WriteVerdict::REFUSED_UNKNOWN:
      valid = valid && f.reason && !f.local_rrev && !f.server_rrev;
      break;
    case WriteVerdict::REFUSED_STALE:
      valid = valid && !f.reason && f.local_rrev && f.server_rrev;
      break;
    case WriteVerdict::ALLOWED:
    case WriteVerdict::REFUSED_AMBIGUOUS:
    case WriteVerdict::REFUSED_NO_CUSTODY:
      valid = valid && !f.reason && !f.local_rrev && !f.server_rrev;
      break;
  }
  if (!valid) throw core::ValueError("invalid write decision payload");
}

std::ostream& operator<<(std::ostream& out, const WriteDecision& decision) {
  out << "WriteDecision(" << decision.verdict();
  if (decision.reason()) out << ", " << *decision.reason();
  return out << ")";
}

// Folds only failed readings. No value means that the server's answer was understood, not that a
// key exists.
std::optional<RestorationRefusal> key_status_refusal(KeyStatusState state) noexcept {
  switch (state) {
    case KeyStatusState::OFFLINE:
      return Refusal::OFFLINE;
    case KeyStatusState::UNAUTHENTICATED:
      return Refusal::SIGN_IN_NEEDED;
    case KeyStatusState::UNAVAILABLE:
      return Refusal::SERVER_UNAVAILABLE;
    case KeyStatusState::UNREADABLE:
      return Refusal::RESPONSE_UNREADABLE;
    case KeyStatusState::UNSUPPORTED_VERSION:
      return Refusal::UNSUPPORTED_VERSION;
    // These three are answers rather than failures, and they differ in meaning, so a caller that
    // gets no refusal must still branch on the state itself.
    case KeyStatusState::KEY:
    case KeyStatusState::CLOSED_GATE:
    case KeyStatusState::NOT_REGISTERED:
      return std::nullopt;
  }
  return std::nullopt;
}

// Same folding as key_status_refusal, so a lost connection gives the same refusal whichever of the
// two reads met it. A closed gate or an unregistered account also yields no refusal, so no value
// does not prove that a blob was fetched.
std::optional<RestorationRefusal> blob_refusal(BlobFetchState state) noexcept {
  switch (state) {
    case BlobFetchState::OFFLINE:
      return Refusal::OFFLINE;
    case BlobFetchState::UNAUTHENTICATED:
      return Refusal::SIGN_IN_NEEDED;
    case BlobFetchState::UNAVAILABLE:
      return Refusal::SERVER_UNAVAILABLE;
    case BlobFetchState::UNREADABLE:
      return Refusal::RESPONSE_UNREADABLE;
    case BlobFetchState::BLOB:
    case BlobFetchState::CLOSED_GATE:
    case BlobFetchState::NOT_REGISTERED:
      return std::nullopt;
  }
  return std::nullopt;
}

RestorationRefusal local_failure_refusal(Reason reason) noexcept {
  // SIGN_IN_NEEDED as a local reason stands for a locked vault, matching pending_decision, which
  // turns CustodyFailure::LOCKED into that reason. The refusal of the same name is used for an
  // unauthenticated server reading instead.
  return reason == Reason::SIGN_IN_NEEDED ? Refusal::VAULT_LOCKED : Refusal::STORAGE_FAILURE;
}

// CURRENT is the only state that allows a write. The result is a bare verdict: the caller must add
// both revisions for a stale one and a reason for an unknown one before building a WriteDecision.
std::optional<WriteVerdict> write_verdict_for(PresentationState state) noexcept {
  using P = PresentationState;
  switch (state) {
    case P::CURRENT:
      return WriteVerdict::ALLOWED;
    case P::STALE:
      return WriteVerdict::REFUSED_STALE;
    // A rotated key counts as having no custody, not as stale custody, so no pair of revisions is
    // needed for it.
    case P::ROTATED_ON_ANOTHER_DEVICE:
    case P::ROTATED_NO_RECOVERY_COPY:
    case P::NO_CUSTODY_ON_THIS_DEVICE:
    case P::ANOTHER_DEVICE_HOLDS_KEY:
    case P::PAIRED_DEVICE_ONLY:
    case P::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
      return WriteVerdict::REFUSED_NO_CUSTODY;
    case P::SETUP_IN_PROGRESS:
      return WriteVerdict::REFUSED_AMBIGUOUS;
    // States without a settled answer refuse the write instead of letting it through while a check
    // is still running.
    case P::UNKNOWN:
    case P::PENDING:
    case P::CHECKING:
      return WriteVerdict::REFUSED_UNKNOWN;
  }
  return std::nullopt;
}

RestorationOutcome outcome_for_failure(CustodyFailure failure) {
  switch (failure) {
    case CustodyFailure::DOMAIN_CONFLICT:
      return RestorationOutcome::refused(Refusal::BOUNDARY_CHANGED);
    // The one failure here that becomes a state of its own instead of a refusal, so callers that
    // look only at refusal() would miss it.
    case CustodyFailure::RECORD_CHANGED:
      return RestorationOutcome(State::BLOCKED_AMBIGUOUS);
    case CustodyFailure::LOCKED:
      return RestorationOutcome::refused(Refusal::VAULT_LOCKED);
    case CustodyFailure::STORAGE_FAILURE:
    case CustodyFailure::CORRUPT:
    case CustodyFailure::MISSING:
    case CustodyFailure::INVALID_ACCOUNT_ID:
      return RestorationOutcome::refused(Refusal::STORAGE_FAILURE);
  }
  return RestorationOutcome::refused(Refusal::STORAGE_FAILURE);
}

namespace {

// Corrupt or missing evidence only arises after durable evidence exists.
bool evidence_failure(CustodyFailure failure) {
  // Makes pending_outcome treat these two as proof that a promotion was begun, where
  // outcome_for_failure alone would report a plain storage failure.
  return failure == CustodyFailure::CORRUPT || failure == CustodyFailure::MISSING;
}

}  // namespace

// No value lets the caller carry on; any other result should end its operation. A locked vault
// gives refused with VAULT_LOCKED, while corrupt evidence gives BLOCKED_AMBIGUOUS.
std::optional<RestorationOutcome> pending_outcome(const PromotionEvidence& evidence) {
  if (std::holds_alternative<std::monostate>(evidence)) return std::nullopt;
  if (const auto* unreadable = std::get_if<PendingPromoteUnreadable>(&evidence)) {
    if (!evidence_failure(unreadable->failure())) return outcome_for_failure(unreadable->failure());
  }
  // Reached by readable evidence as well as by corrupt or missing evidence: the mere existence of
  // a pending promotion blocks, whatever it contains.
  return RestorationOutcome(State::BLOCKED_AMBIGUOUS);
}

// The write-side counterpart of pending_outcome. Both block as ambiguous on the same evidence, but
// an invalid account id is reported here as ACCOUNT_UNAVAILABLE, where pending_outcome gives a
// storage failure.
std::optional<WriteDecision> pending_decision(const PromotionEvidence& evidence) {
  if (std::holds_alternative<std::monostate>(evidence)) return std::nullopt;
  if (const auto* unreadable = std::get_if<PendingPromoteUnreadable>(&evidence)) {
    switch (unreadable->failure()) {
      case CustodyFailure::RECORD_CHANGED:
        return WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS);
      case CustodyFailure::DOMAIN_CONFLICT:
      case CustodyFailure::INVALID_ACCOUNT_ID:
        return WriteDecision::unknown(Reason::ACCOUNT_UNAVAILABLE);
      case CustodyFailure::LOCKED:
        return WriteDecision::unknown(Reason::SIGN_IN_NEEDED);
      case CustodyFailure::CORRUPT:
      case CustodyFailure::MISSING:
        return WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS);
      case CustodyFailure::STORAGE_FAILURE:
        return WriteDecision::unknown(Reason::LOCAL_CUSTODY_UNREADABLE);
    }
    return WriteDecision::unknown(Reason::LOCAL_CUSTODY_UNREADABLE);
  }
  return WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS);
}

std::optional<CustodyKeyFetch> to_fetch(const KeyStatus& status) {
  CustodyKeyFetch fetch;
  switch (status.state()) {
    // Returns before anything is copied, so the caller must handle an unregistered account on its
    // own path and not take the empty result for a failed read.
    case KeyStatusState::NOT_REGISTERED:
      return std::nullopt;
    case KeyStatusState::KEY:
      fetch.state = FetchState::KEY;
      break;
    case KeyStatusState::CLOSED_GATE:
      fetch.state = FetchState::CLOSED_GATE;
      break;
    case KeyStatusState::OFFLINE:
      fetch.state = FetchState::OFFLINE;
      break;
    case KeyStatusState::UNAUTHENTICATED:
      fetch.state = FetchState::UNAUTHENTICATED;
      break;
    case KeyStatusState::UNAVAILABLE:
      fetch.state = FetchState::UNAVAILABLE;
      break;
    case KeyStatusState::UNREADABLE:
      fetch.state = FetchState::UNREADABLE;
      break;
    case KeyStatusState::UNSUPPORTED_VERSION:
      fetch.state = FetchState::UNSUPPORTED_VERSION;
      break;
  }
  // Copied for every remaining state, not just KEY, so readers should check fetch.state before
  // relying on these values.
  fetch.rrev = status.rrev();
  fetch.blob_digest = status.blob_digest();
  fetch.key_version = status.key_version();
  fetch.sealed_account = status.sealed_account();
  return fetch;
}

}  // namespace elvarin::custody
