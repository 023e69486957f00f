// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The session's shared machinery: saving records, deadlines, pacing,
// failure handling, ending and clean-up.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "api_errors/api_error.h"
#include "core/error.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing::new_device {
namespace {

std::optional<security::SecureBytes> cloned(const std::optional<security::SecureBytes>& bytes) {
  if (!bytes) return std::nullopt;
  return bytes->clone();
}

// The back-off's delay after `attempts` failed attempts, its maximum when
// the count runs past what a double holds.
double backoff_delay(const PollBackoff& backoff, int attempts) {
  const double delay = backoff.delay_after(std::max(1, attempts));
  return std::isfinite(delay) ? delay : backoff.maximum_seconds();
}

// A 429 or 503 refusal's usable Retry-After hint.
std::optional<double> retry_hint(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const api::ElvarinAPIError& error) {
    if ((error.status() == 429 || error.status() == 503) && error.retry_after()) {
      return honoured_retry_after(error.retry_after()->count());
    }
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

double paced_delay(const PollBackoff& backoff, int attempts, const std::exception_ptr& failure) {
  double delay = backoff_delay(backoff, attempts);
  if (const auto hint = retry_hint(failure)) delay = std::min(std::max(delay, *hint), RETRY_AFTER_CEILING_SECONDS);
  return delay;
}

double PairingSession::wall_seconds() const { return unix_seconds(ports_.wall_clock()); }

PairingSessionRecordFields PairingSession::current_fields() const {
  const PairingSessionRecordFields& f = record_->fields();
  PairingSessionRecordFields copy;
  copy.session_id = f.session_id;
  copy.account_id = f.account_id;
  copy.kid = f.kid;
  copy.e_n_private = f.e_n_private.clone();
  copy.r_n = f.r_n.clone();
  copy.c_n = f.c_n.clone();
  copy.checkpoint_n = f.checkpoint_n.clone();
  copy.phase = f.phase;
  copy.deadline_wall = f.deadline_wall;
  copy.deadline_monotonic = f.deadline_monotonic;
  copy.display_code = f.display_code;
  copy.checkpoint_a = cloned(f.checkpoint_a);
  copy.approver_params = cloned(f.approver_params);
  copy.transcript = cloned(f.transcript);
  copy.transcript_hash = cloned(f.transcript_hash);
  copy.confirmed = cloned(f.confirmed);
  copy.retained_transfer = f.retained_transfer;
  return copy;
}

void PairingSession::save(PairingSessionRecordFields fields) {
  // A refused save leaves the previous record current; the new one is
  // wiped as it goes out of scope.
  PairingSessionRecord next = PairingSessionRecord::make(std::move(fields));
  ports_.secrets->save(next);
  record_.emplace(std::move(next));
  if (const auto phase = pairing_phase_of(record_->phase())) phase_ = *phase;
}

void PairingSession::carry_deadline(const PairingDeadline& candidate) {
  if (!record_) return;
  const auto& f = record_->fields();
  if (f.confirmed && f.retained_transfer) return;  // the retention deadline stays fixed
  PairingDeadline next = candidate;
  if (deadline_) {
    next = PairingDeadline(std::min(deadline_->wall_expires_at(), candidate.wall_expires_at()),
                           std::min(deadline_->monotonic_expires_at(), candidate.monotonic_expires_at()));
  }
  const auto [wall, monotonic] = deadline_fields(next);
  if (wall != f.deadline_wall || monotonic != f.deadline_monotonic) {
    PairingSessionRecordFields changed = current_fields();
    changed.deadline_wall = wall;
    changed.deadline_monotonic = monotonic;
    save(std::move(changed));
  }
  deadline_ = next;
}

void PairingSession::shorten_by(const RelaySession& snapshot) {
  if (!deadline_) return;
  carry_deadline(deadline_->shorten(snapshot.expires_at, ports_.wall_clock(), ports_.monotonic_clock()));
}

void PairingSession::require_active() const {
  if (!deadline_) throw PairingDeadlineExceededError("The local pairing deadline has passed.");
  deadline_->require_active(ports_.wall_clock(), ports_.monotonic_clock());
}

void PairingSession::schedule_next_poll(const std::exception_ptr& failure, int attempts) {
  failed_polls_ = std::min(failed_polls_ + attempts, 1 << 20);
  next_poll_at_ = ports_.monotonic_clock() + paced_delay(ports_.backoff, failed_polls_, failure);
}

void PairingSession::handle(std::exception_ptr failure, bool creating) {
  const std::optional<PairingDeadline> carried = deadline_of(failure);
  if (carried) {
    try {
      carry_deadline(*carried);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  const FailureOutcome outcome = mapped(failure);
  if (outcome.terminal && is_suspension(*outcome.terminal)) {
    terminal_ = outcome.terminal;
    blocked_ = true;
    return;
  }
  if (outcome.retryable) {
    if (creating) {
      finish(PairingTerminal::REJECTED);
      return;
    }
    retryable_ = outcome.retryable;
    if (*outcome.retryable == RetryableState::UNKNOWN_COMMIT) blocked_ = true;
    return;
  }
  finish(outcome.terminal.value_or(PairingTerminal::STORAGE_FAILURE));
}

void PairingSession::finish(PairingTerminal terminal, bool relay_cancelled) {
  terminal_ = terminal;
  relay_cancelled_ = relay_cancelled;
  phase_ = PairingPhase::TERMINAL;
  retryable_.reset();
  retry_cleanup();
  forget_transient();
}

void PairingSession::retry_cleanup() {
  if (!account_id_ || !session_id_) return;
  try {
    ports_.secrets->begin_secret_deletion(*account_id_, *session_id_);
    if (ports_.secrets->read_row(*account_id_, *session_id_)) {
      PairingTombstone tombstone;
      tombstone.account_id = *account_id_;
      tombstone.session_id = *session_id_;
      tombstone.terminal_or_installed =
          installed_ ? StoredOutcome::INSTALLED : persisted(terminal_.value_or(PairingTerminal::STORAGE_FAILURE));
      tombstone.written_at = wall_seconds();
      ports_.secrets->write_tombstone(tombstone);
      ports_.secrets->delete_secrets(*account_id_, *session_id_);
    }
    if (retryable_ == RetryableState::CLEANUP_PENDING) retryable_.reset();
  } catch (...) {
    retryable_ = RetryableState::CLEANUP_PENDING;
  }
}

void PairingSession::forget_transient() noexcept {
  record_.reset();
  previous_.reset();
  prepared_.reset();
  params_pinned_ = false;
}

void PairingSession::release_transient() noexcept { forget_transient(); }

PairingView PairingSession::snapshot() const {
  PairingView view;
  view.phase = phase_;
  view.terminal_reason = terminal_;
  view.relay_cancelled = relay_cancelled_;
  const bool is_live = live();
  if (is_live && deadline_) {
    view.remaining_seconds = std::max(0.0, deadline_->remaining(ports_.wall_clock(), ports_.monotonic_clock()));
  }
  const bool confirmed = record_ && record_->fields().confirmed.has_value();
  if (is_live && record_ && (phase_ == PairingPhase::CREATED || phase_ == PairingPhase::AWAITING_APPROVER) &&
      !record_->fields().display_code.empty()) {
    view.code_to_show = record_->fields().display_code;
  }
  if (is_live && phase_ == PairingPhase::COMPARE && prepared_) {
    view.fingerprint = prepared_->fingerprint;
    view.gate_offered = !confirmed;
  }
  view.cancel_offered = is_live && record_ && !confirmed &&
                        (phase_ == PairingPhase::CREATED || phase_ == PairingPhase::AWAITING_APPROVER ||
                         phase_ == PairingPhase::OPENED || phase_ == PairingPhase::COMPARE);
  if (is_live && prepared_) view.checkpoint_events = prepared_->local.events;
  view.registry_compare_skipped = is_live && phase_ == PairingPhase::VERIFYING;
  if (record_ && record_->fields().retained_transfer) {
    view.posted_at_source = record_->fields().retained_transfer->posted_at_provenance;
  }
  return view;
}

}  // namespace elvarin::pairing::new_device
