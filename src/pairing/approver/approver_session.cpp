// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <utility>

#include "crypto/ed25519.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"
#include "custody/custody_error.h"
#include "net_port/transport_error.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/approver/approver_session_internal.h"
#include "pairing/relay/relay_errors.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {

using approver_detail::IdentityError;
using approver_detail::KeyChange;
using approver_detail::to_wall;
using approver_detail::unix_seconds;
namespace cp = crypto::pairing;

const PollBackoff& ApproverSession::backoff() {
  static const PollBackoff value(5, 1.0, 2.0, 5.0);
  return value;
}

ApproverSession::ApproverSession(ApproverSessionPorts ports) : ports_(std::move(ports)) {
  if (!ports_.wall_clock) ports_.wall_clock = [] { return unix_seconds(pairing::wall_now()); };
  if (!ports_.monotonic_clock) ports_.monotonic_clock = [] { return pairing::monotonic_now(); };
  if (!ports_.random_bytes) ports_.random_bytes = [](std::size_t n) { return security::random_secret(n); };
  if (!ports_.authority_provider) ports_.authority_provider = [] { return cp::LocalAuthority(); };
  if (!ports_.operation_guard) ports_.operation_guard = process_operation_guard();
  if (!ports_.credential_boundary) ports_.credential_boundary = [] { return std::optional<std::int64_t>(); };
}

ApproverSession::~ApproverSession() = default;

double ApproverSession::wall_now() const { return ports_.wall_clock(); }
double ApproverSession::monotonic_now() const { return ports_.monotonic_clock(); }

// ---- updates ----

ApproverUpdate ApproverSession::plain() {
  ApproverUpdate update;
  if (row_) {
    update.state = row_->phase;
    update.terminal_reason = row_->terminal_reason;
    update.generation = row_->generation;
  }
  update.remaining_seconds = display_remaining_seconds();
  return update;
}

ApproverUpdate ApproverSession::with_condition(ApproverUpdate update, ApproverCondition condition) {
  update.condition = std::string(to_token(condition));
  update.disposition = disposition(condition, row_ ? std::optional(row_->phase) : std::nullopt);
  return update;
}

ApproverUpdate ApproverSession::local(ApproverLocalCondition condition, ApproverDisposition value) {
  ApproverUpdate update = plain();
  update.condition = std::string(to_token(condition));
  update.disposition = value;
  return update;
}

std::optional<std::int64_t> ApproverSession::display_remaining_seconds() {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || is_terminal(row_->phase) || !deadline_) return std::nullopt;
  const double mono = monotonic_now();
  const double remaining = std::max(0.0, deadline_->remaining(to_wall(wall_now()), mono));
  const double expiry = mono + remaining;
  if (!display_expiry_ || expiry < *display_expiry_) display_expiry_ = expiry;
  const auto value = static_cast<std::int64_t>(std::floor(std::max(0.0, std::min(remaining, *display_expiry_ - mono))));
  if (row_->phase == ApproverState::POSTED && value == 0) return std::nullopt;
  return value;
}

double ApproverSession::pacing_remaining() {
  if (!row_ || is_terminal(row_->phase)) return 0;
  if (row_->phase == ApproverState::POSTED) {
    if (!row_->commit) return 0;
    return std::max(0.0, reconciliation_deadline(*row_) - wall_now());
  }
  if (!deadline_) return 0;
  return std::max(0.0, deadline_->remaining(to_wall(wall_now()), monotonic_now()));
}

bool ApproverSession::deadline_passed() {
  return deadline_ && deadline_->remaining(to_wall(wall_now()), monotonic_now()) <= 0;
}

void ApproverSession::shorten_deadline(const RelaySession& snapshot) {
  if (!deadline_) return;
  try {
    deadline_ = deadline_->shorten(snapshot.expires_at, to_wall(wall_now()), monotonic_now());
  } catch (const PairingDeadlineExceededError&) {
    // A relay expiry far behind local time: already passed on both clocks.
    deadline_ = PairingDeadline(to_wall(wall_now()), monotonic_now());
  }
}

void ApproverSession::save_row(ApproverRow row) {
  const ApproverState expected = row_->phase;
  row_ = ports_.secrets->save(expected, ApproverRow::make(std::move(row)));
}

// ---- joining ----

ApproverUpdate ApproverSession::begin(const std::string& account_id, const RelaySession& discovered) {
  std::lock_guard lock(ceremony_lock_);
  if (row_ || invalidated()) return plain();
  try {
    boundary_ = ports_.credential_boundary();
    const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(account_id);
    if (!record || record->metadata().account_id != account_id) throw IdentityError("custody");
    if (!record->key_id())
      return local(ApproverLocalCondition::KEY_UPDATE_NEEDED, ApproverDisposition::REFUSE_AND_RETAIN);
    if (discovered.account_id != account_id) throw IdentityError("snapshot");
    const double now = wall_now();
    const double mono = monotonic_now();
    deadline_ = PairingDeadline::start(to_wall(now), mono, kCeremonySeconds);
    shorten_deadline(discovered);
    security::SecureBytes d_a = ports_.random_bytes(32);
    ApproverRow row;
    row.account_id = account_id;
    row.session_id = discovered.session_id;
    row.kid = *record->key_id();
    row.phase = ApproverState::DISCOVERED;
    row.c_n = discovered.c_N;
    row.expires_at = unix_seconds(discovered.expires_at);
    row.generation = discovered.generation;
    if (record->checkpoint()) row.approver_checkpoint = *record->checkpoint();
    row.d_a = std::move(d_a);
    row.created_at = now;
    row.deadline_wall = unix_seconds(deadline_->wall_expires_at());
    row.deadline_monotonic = deadline_->monotonic_expires_at();
    row_ = ports_.secrets->save(std::nullopt, ApproverRow::make(std::move(row)));
    {
      std::lock_guard account_lock(account_mutex_);
      account_ = account_id;
    }
    last_ = std::make_shared<const RelaySession>(discovered);
    if (discovered.kid != row_->kid) throw KeyChange("kid");
    if (deadline_passed()) return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE);
    return plain();
  } catch (...) {
    return classify_guarded(std::current_exception(), 0);
  }
}

ApproverUpdate ApproverSession::advance(std::int64_t attempt) {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || !is_pre_posted(row_->phase)) return plain();
  if (row_->phase == ApproverState::DISCOVERED) return receive({"discovery", last_, std::nullopt, attempt});
  if (mismatch_requested_.load()) return mismatch();
  if (invalidated()) return cancel();
  if (pacing_remaining() <= 0) return receive({"check_deadline", nullptr, std::nullopt, attempt});
  try {
    const double mono = monotonic_now();
    if (mono < next_poll_) {
      ApproverUpdate update = plain();
      update.retry_after = std::min(next_poll_ - mono, pacing_remaining());
      return update;
    }
    ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (!same_row(stored, *row_)) confirmation_.reset();
    row_ = std::move(stored);
    if (!is_pre_posted(row_->phase)) {
      ApproverUpdate update = plain();
      update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
      return update;
    }
    const RelaySession snapshot = ports_.relay->poll_session(row_->session_id, last_.get());
    next_poll_ =
        monotonic_now() +
        backoff().delay_after(static_cast<int>(std::min<std::int64_t>(5, std::max<std::int64_t>(1, attempt + 1))));
    const std::string kind = row_->phase == ApproverState::IDENTITY_OK ? "params_reply" : "document";
    return receive({kind, std::make_shared<const RelaySession>(snapshot), std::nullopt, attempt});
  } catch (...) {
    next_poll_ = monotonic_now() + kFailedPollWait;
    return classify_guarded(std::current_exception(), attempt);
  }
}

ApproverUpdate ApproverSession::receive(const ApproverInput& input) {
  std::lock_guard lock(ceremony_lock_);
  if (!row_) return plain();
  try {
    ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (!same_row(stored, *row_)) confirmation_.reset();
    row_ = std::move(stored);
    if (input.kind == "failure") {
      return failure(input.condition.value_or(ApproverCondition::UNKNOWN_REFUSAL), input.attempt);
    }
    if (!is_pre_posted(row_->phase)) {
      if (input.kind == "document" && row_->commit && input.document) return receipt(*input.document);
      ApproverUpdate update = plain();
      update.disposition = ApproverDisposition::REFUSE_AND_RETAIN;
      return update;
    }
    const auto end_by_mismatch = [this] {
      return row_->phase == ApproverState::COMPARE ? terminate(ApproverState::MISMATCH, ApproverReason::MISMATCH)
                                                   : terminate(ApproverState::CANCELLED, ApproverReason::MALFORMED);
    };
    if (mismatch_requested_.load()) return end_by_mismatch();
    if (invalidated() || input.kind == "cancel") return terminate(ApproverState::CANCELLED, ApproverReason::CANCELLED);
    if (deadline_passed())
      return terminate(ApproverState::EXPIRED, ApproverReason::DEADLINE, ApproverCondition::EXPIRED);
    if (input.kind == "mismatch") return end_by_mismatch();
    if (input.kind == "check_deadline") return plain();
    if (input.kind != "discovery" && input.kind != "params_reply" && input.kind != "document") {
      return failure(ApproverCondition::UNKNOWN_REFUSAL, input.attempt);
    }
    if (!input.document) return failure(ApproverCondition::MALFORMED, input.attempt);
    return process(*input.document, input.kind);
  } catch (...) {
    return classify_guarded(std::current_exception(), input.attempt);
  }
}

std::optional<ApproverConfirmation> ApproverSession::pending_confirmation() {
  std::lock_guard lock(ceremony_lock_);
  if (!row_ || !confirmation_ || invalidated() || mismatch_requested_.load()) return std::nullopt;
  try {
    const ApproverRow stored = ports_.secrets->read(row_->account_id, row_->session_id);
    if (stored.phase != ApproverState::COMPARE || stored.commit || !same_row(stored, *row_)) return std::nullopt;
    if (pacing_remaining() <= 0) return std::nullopt;
    const std::optional<custody::CustodyRecord> record = ports_.custody.read_record(row_->account_id);
    if (!record || record->key_id() != row_->kid) return std::nullopt;
    return confirmation_;
  } catch (...) {
    return std::nullopt;
  }
}

// ---- cancellation ----

ApproverUpdate ApproverSession::cancel() {
  std::lock_guard lock(ceremony_lock_);
  if (row_ && row_->phase == ApproverState::POSTED) {
    polling_stopped_ = true;
    return plain();
  }
  return receive({"cancel", nullptr, std::nullopt, 0});
}

bool ApproverSession::request_mismatch() {
  std::lock_guard lock(dispatch_lock_);
  if (transfer_claimed_) return false;
  mismatch_requested_.store(true);
  invalidate_tokens();
  return true;
}

ApproverUpdate ApproverSession::mismatch() {
  std::lock_guard lock(ceremony_lock_);
  if (!request_mismatch()) return local(ApproverLocalCondition::TOO_LATE, ApproverDisposition::REFUSE_AND_RETAIN);
  return receive({"mismatch", nullptr, std::nullopt, 0});
}

void ApproverSession::request_local_cleanup() {
  delete_attempted_.store(true);
  invalidated_.store(true);
  invalidate_tokens();
}

void ApproverSession::invalidate_tokens() {
  std::string account;
  {
    std::lock_guard lock(account_mutex_);
    account = account_;
  }
  if (ports_.gate_issuer && !account.empty()) ports_.gate_issuer->invalidate(account);
}

void ApproverSession::request_invalidation() {
  invalidated_.store(true);
  invalidate_tokens();
}

ApproverUpdate ApproverSession::invalidate() {
  invalidated_.store(true);
  invalidate_tokens();
  std::unique_lock lock(ceremony_lock_, std::try_to_lock);
  if (!lock.owns_lock()) return ApproverUpdate{};
  return cancel();
}

std::ostream& operator<<(std::ostream& out, const ApproverSession&) { return out << "<ApproverSession redacted>"; }

}  // namespace elvarin::pairing
