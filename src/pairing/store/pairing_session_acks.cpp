// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Acknowledge first, install second: the immutable ack envelope, its
// attempts and delivery in the row, and the commit evidence copied from
// the installed custody record.
#include <algorithm>
#include <utility>

#include "core/sha256.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/reconciliation.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_record_text.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

std::string file_name(std::string_view session_id, std::string_view suffix) {
  return std::string(session_id).append(suffix);
}

std::string ack_name(std::string_view account_id, std::string_view session_id) {
  return PairingSessionSecrets::entry_name(account_id, session_id) + ".ack";
}

std::string ack_digest(const PairingAckEnvelope& envelope) { return core::sha256_hex(std::span(envelope.ack)); }

// The installed session a custody record names, when it names one.
std::optional<std::string> installed_session(const custody::CustodyRecord& record) {
  const auto& installation = record.installation();
  if (!installation || installation->kind() != custody::InstallationKind::INSTALLED) return std::nullopt;
  if (!record.ack_outbox() || record.ambiguity_marker()) return std::nullopt;
  return installation->session_id();
}

}  // namespace

std::optional<PairingSessionSecrets::StoredAck> PairingSessionSecrets::read_ack(
    std::string_view account_id, std::string_view session_id,
    const std::optional<PairingContainerReference>& expected) {
  const std::string name = ack_name(account_id, session_id);
  const std::optional<security::SecureBytes> manifest_text = vault_->get_secret(name);
  if (!manifest_text) {
    require(!expected);
    return std::nullopt;
  }
  const ContainerManifest manifest = decode_manifest(manifest_text->text());
  if (expected) require(manifest.reference == *expected);
  const FolderFd folder = require_account(account_id, false);
  const std::optional<std::string> bytes =
      files_.read(folder, file_name(session_id, kAckSuffix), static_cast<std::size_t>(manifest.reference.length) + 1);
  require(bytes.has_value());
  const security::SecureBytes plaintext =
      open_container(*bytes, kAckMagic, manifest.reference, manifest.key.bytes(), name);
  PairingAckEnvelope envelope = decode_ack_plaintext(plaintext.text());
  require(envelope.account_id == account_id && envelope.session_id == session_id);
  return StoredAck{std::move(envelope), manifest.reference};
}

PairingCatalogueRow PairingSessionSecrets::write_ack_envelope(const PairingAckEnvelope& envelope) {
  return safe([&] {
    envelope.validate();
    if (intent(envelope.account_id, envelope.session_id)) fail(PairingSecretsFailure::DELETED);
    std::optional<PairingCatalogueRow> current = row(envelope.account_id, envelope.session_id);
    require(current && !current->secrets_deleted);
    // An envelope the row never recorded was never sent (an attempt needs
    // the row's record): a crash before the row left it, and a new one
    // replaces it.
    const std::optional<StoredAck> stored =
        current->envelope_present ? read_ack(envelope.account_id, envelope.session_id, std::nullopt) : std::nullopt;
    if (stored) {
      // A retry may carry attempts; the ack itself can never be replaced.
      PairingAckEnvelope bare = envelope;
      bare.attempt_count = 0;
      bare.last_attempt.reset();
      require(bare == stored->envelope);
    } else {
      require(envelope.attempt_count == 0 && !envelope.last_attempt);
      const std::string name = ack_name(envelope.account_id, envelope.session_id);
      const security::SecureBytes key = security::random_secret(32);
      const SealedContainer sealed = [&] {
        const security::SecureBytes plaintext = encode_ack_plaintext(envelope);
        return seal_container(kAckMagic, key.bytes(), name, plaintext.bytes());
      }();
      const FolderFd folder = require_account(envelope.account_id, true);
      files_.publish(folder, file_name(envelope.session_id, kAckSuffix), sealed.bytes, "ack_container");
      set_value(name, encode_manifest(key.bytes(), sealed.reference).text());
      files_.crash_point("ack_manifest");
    }
    const std::optional<security::SecureBytes> manifest_text =
        vault_->get_secret(ack_name(envelope.account_id, envelope.session_id));
    require(manifest_text.has_value());
    current->envelope_present = true;
    current->ack_created_at = envelope.created_at;
    current->ack_reference = decode_manifest(manifest_text->text()).reference;
    write_row_durable(*current);
    return *current;
  });
}

std::optional<PairingAckEnvelope> PairingSessionSecrets::ack_envelope(std::string_view account_id,
                                                                      std::string_view session_id) {
  return safe([&] { return ack_envelope_inner(account_id, session_id); });
}

std::optional<PairingAckEnvelope> PairingSessionSecrets::ack_envelope_inner(std::string_view account_id,
                                                                            std::string_view session_id) {
  const std::optional<PairingCatalogueRow> current = row(account_id, session_id);
  if (!current || !current->envelope_present) return std::nullopt;
  require(current->ack_reference.has_value());
  std::optional<StoredAck> stored = read_ack(account_id, session_id, current->ack_reference);
  require(stored.has_value());
  stored->envelope.attempt_count = current->ack_attempt_count;
  stored->envelope.last_attempt = current->ack_last_attempt;
  return std::move(stored->envelope);
}

PairingCatalogueRow PairingSessionSecrets::record_ack_attempt(std::string_view account_id,
                                                              std::string_view session_id) {
  return safe([&] {
    std::optional<PairingCatalogueRow> current = row(account_id, session_id);
    require(current && current->envelope_present && !current->secrets_deleted);
    if (current->ack_delivered) return *current;
    current->ack_attempt_count += 1;
    current->ack_last_attempt = wall_clock_();
    write_row_durable(*current);
    return *current;
  });
}

PairingCatalogueRow PairingSessionSecrets::record_ack_delivery(std::string_view account_id, std::string_view session_id,
                                                               std::string_view expected_digest) {
  return safe([&] {
    if (intent(account_id, session_id)) fail(PairingSecretsFailure::DELETED);
    std::optional<PairingCatalogueRow> current = row(account_id, session_id);
    // A late acceptance never overrides a local ending, a tombstone or a commit.
    require(current && !current->secrets_deleted && is_live_phase(current->phase) && !current->tombstone_present &&
            !current->committed_at && current->envelope_present && current->ack_reference);
    const std::optional<StoredAck> stored = read_ack(account_id, session_id, current->ack_reference);
    require(stored.has_value());
    require_digest(expected_digest);
    require(equal_in_constant_time(expected_digest, ack_digest(stored->envelope)));
    if (current->ack_delivered) return *current;
    current->ack_delivered = true;
    current->ack_attempt_count += 1;
    current->ack_last_attempt = wall_clock_();
    write_row_durable(*current);
    return *current;
  });
}

std::vector<PairingAckEnvelope> PairingSessionSecrets::pending_ack_envelopes(std::string_view account_id) {
  return safe([&] {
    require_identifier(account_id);
    std::vector<PairingAckEnvelope> due;
    for (const PairingCatalogueRow& entry : catalogue_inner()) {
      if (entry.account_id != account_id || entry.phase == RowPhase::CORRUPT || !entry.envelope_present ||
          entry.ack_delivered || entry.retention_pruning || !entry.committed_at)
        continue;
      std::optional<PairingAckEnvelope> envelope;
      try {
        envelope = ack_envelope_inner(entry.account_id, entry.session_id);
        require(envelope && entry.receipt_digest &&
                equal_in_constant_time(*entry.receipt_digest, ack_digest(*envelope)));
      } catch (...) {
        if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
        mark_corrupt(entry.account_id, entry.session_id);
        continue;
      }
      if (wall_clock_() < retention_end(entry, envelope)) due.push_back(std::move(*envelope));
    }
    return due;
  });
}

PairingCatalogueRow PairingSessionSecrets::record_commit(std::string_view account_id,
                                                         const custody::CustodyRecord& record) {
  return safe([&] {
    require_identifier(account_id);
    return record_commit_inner(std::string(account_id), record);
  });
}

PairingCatalogueRow PairingSessionSecrets::record_commit_inner(const std::string& account_id,
                                                               const custody::CustodyRecord& record) {
  const std::optional<std::string> named = installed_session(record);
  require(record.metadata().account_id == account_id && named && record.ack_outbox()->session_id() == *named);
  const std::string& session_id = *named;
  const double installed_at = record.installation()->at().value_or(0);
  const double now = wall_clock_();
  std::optional<PairingCatalogueRow> current = row(account_id, session_id);
  if (current && current->retention_pruning) return *current;
  const bool started = !current;
  if (started) {
    current = placeholder_row(account_id, session_id, RowPhase::INSTALLED);
    current->created_at = installed_at;
    current->retention_pruning = installed_at + kRetentionSeconds <= now;
  }
  if (const std::optional<StoredAck> stored = read_ack(account_id, session_id, std::nullopt)) {
    current->envelope_present = true;
    current->ack_created_at = stored->envelope.created_at;
    current->ack_reference = stored->reference;
    if (started) {
      current->retention_pruning =
          current->retention_pruning && std::max(installed_at, stored->envelope.created_at) + kRetentionSeconds <= now;
    }
  }
  const std::string& receipt = record.ack_outbox()->receipt_digest();
  if (current->committed_at) require(current->receipt_digest == receipt);
  current->phase = RowPhase::INSTALLED;
  current->committed_at = installed_at;
  current->receipt_digest = receipt;
  write_row_durable(*current);
  return *current;
}

std::optional<PairingCatalogueRow> PairingSessionSecrets::repair_commit_evidence(std::string_view account_id,
                                                                                 const custody::CustodyRecord* record) {
  return safe([&]() -> std::optional<PairingCatalogueRow> {
    if (!record) return std::nullopt;
    const std::optional<std::string> session_id = installed_session(*record);
    if (!session_id) return std::nullopt;
    require_identifier(account_id);
    require(record->metadata().account_id == account_id);
    bool had_row = false;
    try {
      const std::optional<PairingCatalogueRow> current = row(account_id, *session_id);
      had_row = current.has_value();
      if (current && current->phase == RowPhase::CORRUPT) return current;
      return record_commit_inner(std::string(account_id), *record);
    } catch (...) {
      if (!is_code(std::current_exception(), PairingSecretsFailure::CORRUPT)) throw;
    }
    std::optional<double> created_at;
    if (!had_row) created_at = record->installation()->at();
    return mark_corrupt(account_id, *session_id, created_at);
  });
}

PairingCatalogueRow PairingSessionSecrets::discard_ambiguous_staging(const PairingCatalogueRow& staged) {
  return safe([&] {
    PairingCatalogueRow cleared = staged;
    cleared.staging_session_id.reset();
    write_row_durable(cleared);
    return cleared;
  });
}

bool PairingSessionSecrets::clear_session_staging(std::string_view account_id, std::string_view session_id,
                                                  custody::CustodyStore& custody,
                                                  const custody::Reconciliation& reconciliation) {
  return safe([&] {
    std::optional<PairingCatalogueRow> current = row(account_id, session_id);
    if (!current || !current->staging_session_id) return true;
    require(*current->staging_session_id == session_id);
    for (const custody::ReconciledInstall& outcome : reconciliation.outcomes) {
      if (outcome.account_id != account_id) continue;
      if (outcome.outcome == custody::InstallOutcome::UNKNOWN_COMMIT) return false;
      if (outcome.outcome == custody::InstallOutcome::STAGED && outcome.session_id != session_id) return false;
    }
    custody.discard_staged_install(account_id);
    current->staging_session_id.reset();
    write_row_durable(*current);
    return true;
  });
}

}  // namespace elvarin::pairing
