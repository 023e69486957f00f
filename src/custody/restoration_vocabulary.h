// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <variant>

#include "custody/custody_presentation.h"
#include "custody/custody_vocabulary.h"
#include "custody/key_status_reader.h"
#include "custody/pending_promote.h"

namespace elvarin::custody {

// The closed results of restoring custody from the recovery words, and the
// tables that fold every lower-level failure onto them. Pure; any thread.
// No member ever holds key or phrase material.

enum class RestorationState {
  IDLE,               // "idle": produced by no operation
  BLOCKED_AMBIGUOUS,  // "blocked_ambiguous": only start-up reconciliation may proceed
  NOT_AVAILABLE,      // "not_available": the feature is closed for the account
  ELIGIBLE_WORDS,     // "eligible_words": the words may be tried (with attempts left)
  ELIGIBLE_PAIRING,   // "eligible_pairing": only pairing can restore
  IN_PROGRESS,        // "in_progress": another custody operation holds the account
  NOT_YET_CONFIRMED,  // "not_yet_confirmed": an install may or may not have committed
  RESTORED,           // "restored"
  REFUSED,            // "refused": see RestorationRefusal
  ERASED_SUBJECT,     // "erased_subject": reserved
  REVOKED,            // "revoked": reserved
};

// A wrong phrase and a valid phrase for another account's blob are the same
// code, so the answer never confirms a guess.
enum class RestorationRefusal {
  WRONG_PHRASE,           // "wrong_phrase"
  WRONG_ACCOUNT,          // "wrong_account"
  ATTEMPTS_EXHAUSTED,     // "attempts_exhausted"
  KEY_NOT_REGISTERED,     // "key_not_registered"
  NO_RECOVERY_BLOB,       // "no_recovery_blob"
  STALE_BLOB,             // "stale_blob"
  UNSUPPORTED_VERSION,    // "unsupported_version"
  KEY_MISMATCH,           // "key_mismatch"
  BOUNDARY_CHANGED,       // "boundary_changed"
  LOCAL_CUSTODY_PRESENT,  // "local_custody_present"
  VAULT_LOCKED,           // "vault_locked"
  VAULT_UNAVAILABLE,      // "vault_unavailable"
  STORAGE_FAILURE,        // "storage_failure"
  OFFLINE,                // "offline"
  SIGN_IN_NEEDED,         // "sign_in_needed"
  SERVER_UNAVAILABLE,     // "server_unavailable"
  RESPONSE_UNREADABLE,    // "response_unreadable"
};

enum class WriteVerdict {
  ALLOWED,             // "allowed"
  REFUSED_STALE,       // "refused_stale"
  REFUSED_AMBIGUOUS,   // "refused_ambiguous"
  REFUSED_NO_CUSTODY,  // "refused_no_custody"
  REFUSED_UNKNOWN,     // "refused_unknown"
};

std::string_view to_token(RestorationState state) noexcept;
std::string_view to_token(RestorationRefusal refusal) noexcept;
std::string_view to_token(WriteVerdict verdict) noexcept;
std::ostream& operator<<(std::ostream& out, RestorationState state);
std::ostream& operator<<(std::ostream& out, RestorationRefusal refusal);
std::ostream& operator<<(std::ostream& out, WriteVerdict verdict);

struct RestorationOutcomeFields {
  std::optional<RestorationRefusal> refusal;
  std::optional<std::int64_t> attempts_remaining;
  std::optional<std::int64_t> local_rrev;
  std::optional<std::int64_t> server_rrev;
};

// One restoration result. "refused" requires a refusal and allows the four
// members; "eligible_words" allows only attempts_remaining; every other
// state carries none. Counts are at least 0. Violations are
// core::ValueError "invalid restoration state" / "invalid restoration
// payload".
class RestorationOutcome {
 public:
  explicit RestorationOutcome(RestorationState state, RestorationOutcomeFields fields = {});

  static RestorationOutcome refused(RestorationRefusal refusal,
                                    std::optional<std::int64_t> attempts_remaining = std::nullopt) {
    return RestorationOutcome(RestorationState::REFUSED,
                              {.refusal = refusal, .attempts_remaining = attempts_remaining});
  }
  static RestorationOutcome eligible_words(std::optional<std::int64_t> attempts_remaining = std::nullopt) {
    return RestorationOutcome(RestorationState::ELIGIBLE_WORDS, {.attempts_remaining = attempts_remaining});
  }

  RestorationState state() const noexcept { return state_; }
  const std::optional<RestorationRefusal>& refusal() const noexcept { return fields_.refusal; }
  const std::optional<std::int64_t>& attempts_remaining() const noexcept { return fields_.attempts_remaining; }
  const std::optional<std::int64_t>& local_rrev() const noexcept { return fields_.local_rrev; }
  const std::optional<std::int64_t>& server_rrev() const noexcept { return fields_.server_rrev; }

  friend bool operator==(const RestorationOutcome& a, const RestorationOutcome& b) noexcept {
    return a.state_ == b.state_ && a.fields_.refusal == b.fields_.refusal &&
           a.fields_.attempts_remaining == b.fields_.attempts_remaining &&
           a.fields_.local_rrev == b.fields_.local_rrev && a.fields_.server_rrev == b.fields_.server_rrev;
  }

 private:
  RestorationState state_;
  RestorationOutcomeFields fields_;
};

// "RestorationOutcome(refused, wrong_phrase, attempts 4)".
std::ostream& operator<<(std::ostream& out, const RestorationOutcome& outcome);

struct WriteDecisionFields {
  std::optional<Reason> reason;
  std::optional<std::int64_t> local_rrev;
  std::optional<std::int64_t> server_rrev;
};

// Whether local custody is current enough to authorise a write.
// "refused_unknown" carries exactly a reason, "refused_stale" exactly both
// revisions, the others nothing ("invalid write verdict" / "invalid write
// decision payload").
class WriteDecision {
 public:
  explicit WriteDecision(WriteVerdict verdict, WriteDecisionFields fields = {});

  static WriteDecision unknown(Reason reason) {
    return WriteDecision(WriteVerdict::REFUSED_UNKNOWN, {.reason = reason});
  }

  WriteVerdict verdict() const noexcept { return verdict_; }
  const std::optional<Reason>& reason() const noexcept { return fields_.reason; }
  const std::optional<std::int64_t>& local_rrev() const noexcept { return fields_.local_rrev; }
  const std::optional<std::int64_t>& server_rrev() const noexcept { return fields_.server_rrev; }

  friend bool operator==(const WriteDecision& a, const WriteDecision& b) noexcept {
    return a.verdict_ == b.verdict_ && a.fields_.reason == b.fields_.reason &&
           a.fields_.local_rrev == b.fields_.local_rrev && a.fields_.server_rrev == b.fields_.server_rrev;
  }

 private:
  WriteVerdict verdict_;
  WriteDecisionFields fields_;
};

std::ostream& operator<<(std::ostream& out, const WriteDecision& decision);

// What the store's non-raising promotion-evidence read answers.
using PromotionEvidence = std::variant<std::monostate, PendingPromote, PendingPromoteUnreadable>;

// The read-only tables.
std::optional<RestorationRefusal> key_status_refusal(KeyStatusState state) noexcept;
std::optional<RestorationRefusal> blob_refusal(BlobFetchState state) noexcept;
RestorationRefusal local_failure_refusal(Reason reason) noexcept;
std::optional<WriteVerdict> write_verdict_for(PresentationState state) noexcept;

RestorationOutcome outcome_for_failure(CustodyFailure failure);
// None for no evidence. Only the presence of the evidence and, when it is
// unreadable, its failure code are read.
std::optional<RestorationOutcome> pending_outcome(const PromotionEvidence& evidence);
std::optional<WriteDecision> pending_decision(const PromotionEvidence& evidence);

// None for "not_registered"; otherwise the reading without its identifiers.
std::optional<CustodyKeyFetch> to_fetch(const KeyStatus& status);

}  // namespace elvarin::custody
