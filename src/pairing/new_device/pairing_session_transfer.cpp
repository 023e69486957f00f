// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The transfer: polling for it and retaining it byte for byte.
#include <openssl/crypto.h>

#include <algorithm>

#include "crypto/pairing/bodies.h"
#include "custody/custody_error.h"
#include "custody/custody_store.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing::new_device {
namespace {

constexpr double kRetentionSeconds = 86400;

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool same_transfer(const PairingRetainedTransfer& kept, const TransferMessage& served) {
  // Every comparison runs, so the time taken tells nothing about which differs.
  const bool payload = same_bytes(kept.payload, served.payload);
  const bool h = same_bytes(kept.h, served.H);
  const bool kid = same_bytes(std::as_bytes(std::span(kept.kid)), std::as_bytes(std::span(served.kid)));
  const bool auth = same_bytes(kept.auth, served.auth);
  return payload && h && kid && auth;
}

}  // namespace

bool PairingSession::committed_to_install() {
  // Only a verifying session can have an acknowledgement in flight.
  if (phase_ != PairingPhase::VERIFYING || !account_id_ || !session_id_) return false;
  const std::optional<PairingCatalogueRow> row = ports_.secrets->read_row(*account_id_, *session_id_);
  if (!row || row->committed_at) return false;
  if (!row->ack_delivered && row->ack_attempt_count < 1) return false;
  return wall_seconds() < PairingSessionSecrets::retention_end(*row);
}

PairingDeadline PairingSession::retention_deadline(const PairingRetainedTransfer& transfer) const {
  const auto [retained_wall, retained_monotonic] = transfer.retained_at;
  const double anchor = transfer.posted_at.value_or(retained_wall);
  const double wall = anchor + kRetentionSeconds;
  return PairingDeadline(wall_time(wall), retained_monotonic + (wall - retained_wall));
}

void PairingSession::poll_for_transfer(bool& polled, int& attempts) {
  polled = true;
  attempts = ports_.backoff.max_attempts();
  const auto accept = [this](const RelaySession& candidate) {
    validate_binding(candidate);
    previous_ = candidate;
    return candidate.transfer.has_value() || is_terminal(candidate.state);
  };
  const RelaySession* previous = previous_ ? &*previous_ : nullptr;
  PollResult result = ports_.relay->poll_until(*session_id_, *deadline_, accept, previous, ports_.backoff);
  accept_after_gate(result.session);
  if (!ended()) carry_deadline(result.deadline);
}

void PairingSession::accept_after_gate(const RelaySession& snapshot) {
  validate_binding(snapshot);
  if (snapshot.transfer) {
    retain_transfer(snapshot);
    if (ended()) return;
  }
  previous_ = snapshot;
  // Once a transfer is kept, only the pre-post poll looks at the relay state.
  if (!record_->fields().retained_transfer && is_terminal(snapshot.state)) end_from_relay(snapshot);
}

void PairingSession::retain_transfer(const RelaySession& snapshot) {
  const TransferMessage& served = *snapshot.transfer;
  if (const auto& kept = record_->fields().retained_transfer) {
    if (same_transfer(*kept, served)) return;
    throw TransferRefusalError(TransferRefusal::DUPLICATE_CONFLICTING_TRANSFER);
  }
  const bool before_gate = phase_ == PairingPhase::COMPARE;
  if (before_gate) {
    const PairingSessionRecord stored = ports_.secrets->read(*account_id_, *session_id_);
    require(stored == *record_);
  } else {
    admission_check();
  }
  crypto::pairing::body_cap(
      "transfer", std::string_view(reinterpret_cast<const char*>(served.payload.data()), served.payload.size()));
  const double wall = wall_seconds();
  const double monotonic = ports_.monotonic_clock();

  std::optional<double> earliest;
  for (const auto& served_at : {served.posted_at, snapshot.transfer_posted_at}) {
    if (!served_at) continue;
    const double at = unix_seconds(*served_at);
    earliest = earliest ? std::min(*earliest, at) : at;
  }
  PairingRetainedTransfer transfer;
  transfer.payload = served.payload;
  transfer.h = served.H;
  transfer.kid = served.kid;
  transfer.auth = served.auth;
  transfer.retained_at = {wall, monotonic};
  transfer.observed_generation = snapshot.generation;
  if (!earliest) {
    transfer.posted_at_provenance = PostedAtProvenance::LOCAL;
  } else if (*earliest + kRetentionSeconds <= wall) {
    transfer.posted_at_provenance = PostedAtProvenance::RELAY_DROPPED;
  } else {
    transfer.posted_at = std::min(*earliest, wall);
    transfer.posted_at_provenance = *earliest > wall ? PostedAtProvenance::RELAY_CLAMPED : PostedAtProvenance::RELAY;
  }

  PairingSessionRecordFields next = current_fields();
  next.retained_transfer = transfer;
  std::optional<PairingDeadline> retention;
  if (!before_gate) {
    retention = retention_deadline(transfer);
    std::tie(next.deadline_wall, next.deadline_monotonic) = deadline_fields(*retention);
  }
  save(std::move(next));
  if (retention) deadline_ = retention;
}

bool PairingSession::discard_staging() {
  try {
    ports_.custody->discard_staged_install(*account_id_);
  } catch (const custody::CustodyError& error) {
    // An ambiguity or a pending promotion: custody's reconciliation decides.
    if (error.code() == custody::CustodyFailure::RECORD_CHANGED) return false;
    throw;
  }
  return true;
}

void PairingSession::admission_check() {
  const PairingSessionRecord stored = ports_.secrets->read(*account_id_, *session_id_);
  if (stored.phase() != RowPhase::AWAITING_TRANSFER && stored.phase() != RowPhase::VERIFYING) {
    throw TransferRefusalError(TransferRefusal::CONFIRMATION_REVOKED);
  }
  require(stored == *record_);
  validate_confirmation();
}

}  // namespace elvarin::pairing::new_device
