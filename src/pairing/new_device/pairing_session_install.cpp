// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Verifying the retained transfer, acknowledging first, then staging and
// promoting custody.
#include <openssl/crypto.h>

#include <algorithm>

#include "core/sha256.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/local_adoption.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"
#include "crypto/pairing/transfer.h"
#include "crypto/recovery_blob.h"
#include "custody/custody_error.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/installation_status.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/key_vault_error.h"

namespace elvarin::pairing::new_device {
namespace cp = crypto::pairing;
namespace {

constexpr std::size_t kHashAt = 23;
constexpr std::size_t kTranscriptAt = 55;
constexpr std::int64_t kMaxKeyEpoch = 2147483647;

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

enum class Step { OTHER, RELAY_AUTH, APPROVAL };

TransferRefusal refusal_of(cp::PairingFailure code, Step step) {
  switch (code) {
    case cp::PairingFailure::TOO_LARGE:
      return TransferRefusal::PAYLOAD_TOO_LARGE;
    case cp::PairingFailure::CHECKPOINT_CAPACITY:
      return TransferRefusal::CAPACITY_EXCEEDED;
    case cp::PairingFailure::DECRYPT_FAILED:
      return TransferRefusal::DECRYPT_FAILED;
    case cp::PairingFailure::IDENTITY_MISMATCH:
      return TransferRefusal::KEY_MISMATCH;
    case cp::PairingFailure::DIGEST_MISMATCH:
      return TransferRefusal::CHECKPOINT_MISMATCH;
    case cp::PairingFailure::SIGNATURE_INVALID:
      return step == Step::RELAY_AUTH ? TransferRefusal::RELAY_AUTH_INVALID
                                      : TransferRefusal::APPROVAL_SIGNATURE_INVALID;
    default:
      return TransferRefusal::MALFORMED_BODY;
  }
}

std::string_view text_of(std::span<const std::byte> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The received key is the account's registered one: the session's key id,
// and the public key of the received private key, byte for byte. The
// approver's own claim of UK.pub is not enough.
bool is_registered_key(const PairedRevision::RegisteredKey& registered, std::string_view account_id,
                       std::string_view kid, const cp::CustodyUnit& unit) {
  if (registered.account_id != account_id || registered.key_id != kid || !core::is_uuid7(kid)) return false;
  const crypto::X25519PublicKey derived = crypto::x25519_public_key(unit.uk_private());
  return same_bytes(derived, registered.public_key);
}

}  // namespace

void PairingSession::verify_retained() {
  require(record_->fields().retained_transfer.has_value());
  admission_check();
  if (phase_ != PairingPhase::VERIFYING) {
    PairingSessionRecordFields next = current_fields();
    next.phase = RowPhase::VERIFYING;
    save(std::move(next));
    admission_check();
  }
  const PairingSessionRecordFields& f = record_->fields();
  const PairingRetainedTransfer retained = *f.retained_transfer;
  const std::span<const std::byte> confirmed = f.confirmed->bytes();
  require(confirmed.size() > kTranscriptAt);
  const cp::Bytes h(confirmed.begin() + kHashAt, confirmed.begin() + kTranscriptAt);
  const cp::Bytes t(confirmed.begin() + kTranscriptAt, confirmed.end());
  const std::string kid = f.kid;

  Step step = Step::OTHER;
  std::optional<cp::CustodyUnit> unit;
  try {
    cp::body_cap("transfer", text_of(retained.payload));
    const cp::ReceivedTransfer received = cp::decode_transfer(text_of(retained.payload), kid);
    if (retained.kid != kid || received.kid != kid) throw TransferRefusalError(TransferRefusal::KID_MISMATCH);
    if (!same_bytes(retained.h, h) || !same_bytes(received.digest, h)) {
      throw TransferRefusalError(TransferRefusal::TRANSCRIPT_MISMATCH);
    }
    if (!same_bytes(retained.auth, received.auth)) throw TransferRefusalError(TransferRefusal::RELAY_AUTH_INVALID);
    const cp::TranscriptFields fields = cp::decode_transcript(t);
    step = Step::RELAY_AUTH;
    cp::verify_signature(fields.uak_pub, cp::relay_auth_message(*account_id_, kid, *session_id_, h), received.auth);
    step = Step::OTHER;
    admission_check();
    step = Step::APPROVAL;
    unit.emplace(cp::verify_transfer(received, t, record_->fields().e_n_private.bytes()));
  } catch (const cp::PairingError& error) {
    throw TransferRefusalError(refusal_of(error.code(), step));
  }
  admission_check();
  install(*unit);
}

void PairingSession::install(const cp::CustodyUnit& unit) {
  if (!installation_allowed_()) {
    invalidate();
    return;
  }
  std::optional<PairingCatalogueRow> row = ports_.secrets->read_row(*account_id_, *session_id_);
  require(row.has_value());
  if (row->ack_delivered && !row->committed_at) repair_commit_evidence(*row);
  if (row->committed_at) {
    settle_installed();
    return;
  }
  const std::span<const std::byte> confirmed = record_->fields().confirmed->bytes();
  const cp::Bytes h(confirmed.begin() + kHashAt, confirmed.begin() + kTranscriptAt);

  const auto live = cp::decode_checkpoint(ports_.live_checkpoint());
  const cp::LocalResult merged =
      cp::local_remerge(unit.checkpoints(), live, ports_.authority(), std::span(unit.checkpoints()));
  const cp::Bytes checkpoint = cp::encode_checkpoint(merged.checkpoints);

  std::optional<PairingAckEnvelope> envelope = ports_.secrets->ack_envelope(*account_id_, *session_id_);
  if (!envelope) {
    security::SecureBytes seed = security::SecureBytes::copy_of(unit.uak_seed());
    const auto ack = crypto::ed25519_sign(seed.bytes(), cp::signature_message("ack", h, *session_id_));
    seed.wipe();
    PairingAckEnvelope built;
    built.account_id = *account_id_;
    built.session_id = *session_id_;
    built.H = h;
    built.ack.assign(ack.begin(), ack.end());
    built.expected_generation = record_->fields().retained_transfer->observed_generation;
    built.created_at = wall_seconds();
    ports_.secrets->write_ack_envelope(built);
    envelope = std::move(built);
  }
  if (!row->ack_delivered) {
    const std::optional<std::string> digest = post_acknowledgement(*envelope);
    if (!digest) return;
    row = ports_.secrets->record_ack_delivery(*account_id_, *session_id_, *digest);
  }
  stage_and_commit(unit, checkpoint, *row, core::sha256_hex(std::span<const std::byte>(envelope->ack)));
}

std::optional<std::string> PairingSession::post_acknowledgement(const PairingAckEnvelope& envelope) {
  if (ports_.monotonic_clock() < next_ack_at_) return std::nullopt;
  if (!pre_post_polled_) {
    const RelaySession polled = ports_.relay->poll_session(*session_id_, previous_ ? &*previous_ : nullptr);
    accept_after_gate(polled);
    pre_post_polled_ = true;
    if (ended()) return std::nullopt;
    // A relay expiry still lets the acknowledgement go ahead within retention.
    if (is_terminal(polled.state) && polled.state != RelayState::EXPIRED) {
      end_from_relay(polled);
      return std::nullopt;
    }
  }
  const std::int64_t boundary = ports_.relay->pre_refresh();
  ports_.secrets->record_ack_attempt(*account_id_, *session_id_);
  RelayReceipt receipt;
  try {
    receipt = ports_.relay->post_ack(*session_id_, envelope.ack, envelope.expected_generation, boundary,
                                     previous_ ? &*previous_ : nullptr);
  } catch (const PairingBoundaryChangedError&) {
    throw;
  } catch (const PairingRelayProtocolError&) {
    // Sent, and perhaps applied: only the reply is unusable. The other
    // device may already show the receipt, so nothing is ended or deleted;
    // the receipt is reconciled from the relay's snapshots, never resent.
    retryable_ = RetryableState::RECEIPT_UNCONFIRMED;
    return std::nullopt;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (mapped(failure).retryable) schedule_next_ack(failure);
    throw;
  }
  const std::string expected = core::sha256_hex(std::span<const std::byte>(envelope.ack));
  if (!same_bytes(std::as_bytes(std::span(receipt.receipt_digest)), std::as_bytes(std::span(expected)))) {
    throw PairingRelayProtocolError("The relay's receipt does not match the acknowledgement.");
  }
  failed_acks_ = 0;
  next_ack_at_ = 0;
  return receipt.receipt_digest;
}

void PairingSession::schedule_next_ack(const std::exception_ptr& failure) {
  failed_acks_ = std::min(failed_acks_ + 1, 1 << 20);
  next_ack_at_ = ports_.monotonic_clock() + paced_delay(ports_.backoff, failed_acks_, failure);
}

void PairingSession::stage_and_commit(const cp::CustodyUnit& unit, const cp::Bytes& checkpoint, PairingCatalogueRow row,
                                      const std::string& receipt_digest) {
  if (row.staging_session_id) {
    if (!discard_staging()) {
      // A promotion may be pending: never stage over it.
      commit(checkpoint);
      return;
    }
    row.staging_session_id.reset();
    ports_.secrets->write_row(row);
  }
  std::optional<PairedRevision> revision;
  try {
    revision = ports_.recovery_revision();
  } catch (const PairingSecretsError&) {
    throw;
  } catch (const custody::CustodyError&) {
    throw;
  } catch (const security::KeyVaultError&) {
    throw;
  } catch (...) {
    // The key status is unreachable for now; everything kept is kept.
    throw PairingRelayUnavailableError("pairing_relay_unavailable", 503);
  }
  row.staging_session_id = *session_id_;
  ports_.secrets->write_row(row);

  custody::CustodyRecordFields fields;
  fields.account_id = *account_id_;
  fields.state = custody::CustodyState::UK_ONLY;
  fields.uk_private = security::SecureBytes::copy_of(unit.uk_private());
  fields.uak_seed = security::SecureBytes::copy_of(unit.uak_seed());
  if (revision) {
    fields.captured_rrev = revision->rrev();
    fields.captured_blob_digest = revision->blob_digest();
  }
  if (revision && revision->registered_key() &&
      is_registered_key(*revision->registered_key(), *account_id_, record_->fields().kid, unit)) {
    // Without this identity the device holds a key it cannot show to be
    // the account's current one.
    fields.key_id = record_->fields().kid;
    const std::optional<std::int64_t> epoch = revision->registered_key()->key_epoch;
    if (epoch && *epoch >= 0 && *epoch <= kMaxKeyEpoch) fields.key_epoch = epoch;
    fields.custody_unit = crypto::encode_custody_unit(unit.uk_private(), unit.uak_seed());
  }
  fields.captured_at = wall_seconds();
  fields.checkpoint = checkpoint;
  fields.installation = custody::InstallationStatus::staged(*session_id_);
  fields.ack_outbox = custody::AckOutbox(*session_id_, receipt_digest);
  fields.tombstone = false;
  ports_.custody->stage_install(custody::CustodyRecord::make(std::move(fields)), *session_id_);
  commit(checkpoint);
}

void PairingSession::commit(const cp::Bytes& checkpoint) {
  if (!installation_allowed_()) {
    invalidate();
    return;
  }
  custody::PromoteOptions options;
  options.expected_checkpoint = checkpoint;
  custody::PromotionResult result = ports_.custody->promote_staged_install(*account_id_, *session_id_, options);
  const custody::CustodyRecord* live = std::get_if<custody::CustodyRecord>(&result);
  if (live == nullptr) fail(PairingSecretsFailure::UNKNOWN_COMMIT);
  ports_.secrets->record_commit(*account_id_, *live);
  settle_installed();
}

void PairingSession::settle_installed() {
  phase_ = PairingPhase::INSTALLED;
  installed_ = true;
  failed_acks_ = 0;
  next_ack_at_ = 0;
  retryable_.reset();
  try {
    PairingTombstone tombstone;
    tombstone.account_id = *account_id_;
    tombstone.session_id = *session_id_;
    tombstone.terminal_or_installed = StoredOutcome::INSTALLED;
    tombstone.written_at = wall_seconds();
    ports_.secrets->write_tombstone(tombstone);
    ports_.secrets->begin_secret_deletion(*account_id_, *session_id_);
    ports_.secrets->delete_secrets(*account_id_, *session_id_);
  } catch (...) {
    retryable_ = RetryableState::CLEANUP_PENDING;
  }
  forget_transient();
}

void PairingSession::repair_commit_evidence(PairingCatalogueRow& row) {
  std::optional<custody::CustodyRecord> live;
  try {
    live = ports_.custody->read_record(*account_id_, custody::CustodyPurpose::RECOVERY);
  } catch (const custody::CustodyError& error) {
    if (error.code() == custody::CustodyFailure::RECORD_CHANGED) return;
    throw;
  }
  const std::optional<PairingCatalogueRow> repaired =
      ports_.secrets->repair_commit_evidence(*account_id_, live ? &*live : nullptr);
  if (repaired && repaired->session_id == *session_id_ && repaired->committed_at) row = *repaired;
}

PairingView PairingSession::advance_after_receipt() {
  retryable_.reset();
  return advance();
}

PairingView PairingSession::reconcile_receipt() {
  if (terminal_ || !record_ || blocked_) return snapshot();
  try {
    const std::optional<PairingCatalogueRow> row = ports_.secrets->read_row(*account_id_, *session_id_);
    require(row.has_value());
    if (row->phase == RowPhase::CORRUPT || row->phase == RowPhase::EXPIRED || row->phase == RowPhase::TERMINAL ||
        row->secrets_deleted) {
      finish(row->phase == RowPhase::EXPIRED ? PairingTerminal::EXPIRED : PairingTerminal::CANCELLED);
      return snapshot();
    }
    const std::optional<PairingAckEnvelope> envelope = ports_.secrets->ack_envelope(*account_id_, *session_id_);
    const double retention_end = PairingSessionSecrets::retention_end(*row, envelope);
    if (!row->committed_at && wall_seconds() >= retention_end) {
      finish(PairingTerminal::EXPIRED);
      return snapshot();
    }
    if (row->ack_delivered || row->committed_at) return advance_after_receipt();
    require(envelope.has_value() && row->ack_attempt_count >= 1);
    const RelaySession polled = ports_.relay->poll_session(*session_id_, previous_ ? &*previous_ : nullptr);
    validate_binding(polled);
    if (polled.receipt_digest) {
      const std::string expected = core::sha256_hex(std::span<const std::byte>(envelope->ack));
      const bool matches =
          polled.generation >= envelope->expected_generation && polled.acknowledged_at.has_value() &&
          same_bytes(std::as_bytes(std::span(*polled.receipt_digest)), std::as_bytes(std::span(expected)));
      if (!matches) throw PairingRelayProtocolError("The relay's receipt does not match the acknowledgement.");
      ports_.secrets->record_ack_delivery(*account_id_, *session_id_, expected);
      return advance_after_receipt();
    }
    if (is_terminal(polled.state)) {
      end_from_relay(polled);
    } else if (wall_seconds() >= retention_end) {
      finish(PairingTerminal::EXPIRED);
    } else {
      retryable_ = RetryableState::RECEIPT_UNCONFIRMED;
    }
  } catch (...) {
    handle(std::current_exception(), false);
  }
  return snapshot();
}

}  // namespace elvarin::pairing::new_device
