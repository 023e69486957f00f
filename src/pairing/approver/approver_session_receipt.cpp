// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The receipt of a posted transfer: N's signed acknowledgement, reconciled
// from relay snapshots for up to a day, and the resume after a restart.
#include <algorithm>
#include <cmath>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/approver_signing.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_error.h"
#include "custody/custody_vault.h"
#include "pairing/approver/approver_session.h"
#include "pairing/approver/approver_session_internal.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {

using approver_detail::AdoptionRefusal;
using approver_detail::IdentityError;
using approver_detail::KeyChange;
using approver_detail::same_bytes;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
using approver_detail::wipe;
namespace cp = crypto::pairing;

// Settles a ceremony whose transfer was posted, by polling the relay until a signed
// acknowledgement, an expiry or the deadline decides it. reconcile reads the stored row again,
// paces the poll and hands the snapshot to receipt, which moves the row to acknowledged or,
// through end_posted, to transferred_unacknowledged. In that late phase polling may go on, but a
// valid acknowledgement is then reported without a change to the row. resume loads a stored row
// into a session that has none, so that reconcile can carry on with it.
ApproverUpdate ApproverSession::end_posted(std::string_view reason) {
  if (row_ && row_->phase == ApproverState::POSTED) {
    ApproverRow next = strip_posted(*row_);
    next.phase = ApproverState::TRANSFERRED_UNACKNOWLEDGED;
    next.terminal_state.reset();
    next.terminal_reason = std::string(reason);
    save_row(std::move(next));
  }
  ApproverUpdate update = plain();
  update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
  return update;
}

ApproverUpdate ApproverSession::receipt(const RelaySession& s) {
  const bool late = row_->phase == ApproverState::TRANSFERRED_UNACKNOWLEDGED;
  if (row_->phase != ApproverState::POSTED && !late) return plain();
  const ApproverCondition invalid = late ? ApproverCondition::INVALID_LATE_ACK : ApproverCondition::INVALID_ACK;
  // A snapshot for another account, session, key or c_N, or with a generation below the stored
  // one, is refused before its acknowledgement is looked at.
  if (s.account_id != row_->account_id || s.session_id != row_->session_id || s.kid != row_->kid ||
      !same_bytes(s.c_N, row_->c_n) || s.generation < row_->generation) {
    return failure(invalid, 0);
  }
  // Tested ahead of the relay's state, so a valid signature counts even in a snapshot marked
  // expired.
  if (s.ack) {
    try {
      const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(row_->account_id);
      // The custody record is read afresh because its key may have been replaced since the
      // transfer; the acknowledgement counts only while the key id still equals the row's kid.
      if (!record || record->key_id() != row_->kid || !row_->uak_public || !row_->H) return failure(invalid, 0);
      cp::verify_signature(*row_->uak_public, cp::signature_message("ack", *row_->H, row_->session_id), s.ack->payload);
    } catch (...) {
      return failure(invalid, 0);
    }
    ApproverUpdate update;
    if (late) {
      update = with_condition(plain(), ApproverCondition::VALID_LATE_ACK);
    } else {
      ApproverRow next = strip_posted(*row_);
      next.phase = ApproverState::ACKNOWLEDGED;
      next.terminal_state.reset();
      next.generation = std::max(next.generation, s.generation);
      save_row(std::move(next));
      update = plain();
    }
    update.event = std::string(kReceiptConfirmedEvent);
    return update;
  }
  if (late) return failure(ApproverCondition::INVALID_LATE_ACK, 0);
  // The relay's word alone proves nothing: an acknowledged state without a signed payload leaves
  // the row posted.
  if (s.state == RelayState::ACKNOWLEDGED) return failure(ApproverCondition::UNSIGNED_METADATA, 0);
  if (s.state == RelayState::EXPIRED) {
    return end_posted(to_token(resumed_ ? ApproverReason::LOST_RESPONSE : ApproverReason::DEADLINE));
  }
  // value_or evaluates its argument either way, so a posted row must carry its commit even when
  // transfer_posted_at is set.
  double anchor = row_->transfer_posted_at.value_or(row_->commit->confirmed_at);
  // The anchor can only move back: with 1000 stored, a relay time of 1200 leaves 1000, while 900
  // replaces it. The expiry below follows the same rule, so a snapshot cannot extend either.
  if (s.transfer_posted_at) anchor = std::min(anchor, unix_seconds(*s.transfer_posted_at));
  ApproverRow next = strip_posted(*row_);
  next.generation = s.generation;
  next.transfer_posted_at = anchor;
  next.expires_at = std::min(next.expires_at, unix_seconds(s.expires_at));
  save_row(std::move(next));
  last_ = std::make_shared<const RelaySession>(s);
  ApproverUpdate update = with_condition(plain(), ApproverCondition::MISSING_ACK);
  update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
  update.retry_after = std::min(kMissingAckHint, pacing_remaining());
  return update;
}

ApproverUpdate ApproverSession::reconcile(std::int64_t attempt) {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || polling_stopped_ || invalidated()) return plain();
  if (row_->phase != ApproverState::POSTED && row_->phase != ApproverState::TRANSFERRED_UNACKNOWLEDGED) return plain();
  try {
    row_ = ports_.secrets->read(row_->account_id, row_->session_id);
    if (row_->phase == ApproverState::POSTED && wall_now() >= reconciliation_deadline(*row_)) {
      return end_posted(to_token(ApproverReason::DEADLINE));
    }
    const double mono = monotonic_now();
    if (mono < next_poll_) {
      ApproverUpdate update = plain();
      update.retry_after = std::min(next_poll_ - mono, pacing_remaining());
      return update;
    }
    // Set before the poll, so that a poll that throws is paced too. The backoff step is attempt +
    // 1 held to 1..5: attempt 0 gives 1, attempt 9 gives 5.
    next_poll_ = mono + backoff().delay_after(
                            static_cast<int>(std::min<std::int64_t>(5, std::max<std::int64_t>(1, attempt + 1))));
    const RelaySession snapshot = ports_.relay->poll_session(row_->session_id, last_.get());
    return receipt(snapshot);
  } catch (...) {
    // Kept here because the handlers below work on exceptions of their own, and the last return
    // must classify this one.
    const std::exception_ptr error = std::current_exception();
    try {
      try {
        std::rethrow_exception(error);
      } catch (const api::ElvarinAPIError& e) {
        if (e.code() == "pairing_expired") {
          return end_posted(to_token(resumed_ ? ApproverReason::LOST_RESPONSE : ApproverReason::DEADLINE));
        }
        if (e.status() == 404) return end_posted(to_token(ApproverReason::LOST_RESPONSE));
      } catch (...) {
      }
      // Time may have run out during the poll, so the deadline is tested again before the error is
      // classified.
      if (row_ && row_->commit && wall_now() >= reconciliation_deadline(*row_)) {
        return end_posted(to_token(ApproverReason::DEADLINE));
      }
    } catch (...) {
      // Reached when ending the row itself throws, for instance while saving; that newer error is
      // the one classified.
      return classify_guarded(std::current_exception(), attempt);
    }
    return classify_guarded(error, attempt);
  }
}

ApproverUpdate ApproverSession::resume(const std::string& account_id, const std::string& session_id) {
  std::lock_guard lock(ceremony_lock_);
  if (row_) return local(ApproverLocalCondition::DUPLICATE, ApproverDisposition::REFUSE_AND_RETAIN);
  try {
    row_ = ports_.secrets->read(account_id, session_id);
    // Set once the read has succeeded. From then on an expiry reported by the relay is recorded as
    // lost_response instead of deadline.
    resumed_ = true;
    {
      // Taken inside ceremony_lock_, so code that needs both locks must take them in this order.
      std::lock_guard account_lock(account_mutex_);
      account_ = account_id;
    }
    // A ceremony interrupted before posting is cancelled, not continued; posted and terminal rows
    // are kept as loaded.
    if (is_pre_posted(row_->phase)) return terminate(ApproverState::CANCELLED, ApproverReason::NO_CONTINUITY);
    return plain();
  } catch (...) {
    return classify_guarded(std::current_exception(), 0);
  }
}

}  // namespace elvarin::pairing
