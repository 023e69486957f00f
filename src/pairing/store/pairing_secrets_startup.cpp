// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_secrets_startup.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "custody/custody_record.h"
#include "custody/custody_startup.h"
#include "custody/custody_store.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing {
namespace {

using Pair = std::pair<std::string, std::string>;

std::optional<std::string_view> view_of(const std::optional<std::string>& account) {
  return account ? std::optional<std::string_view>(*account) : std::nullopt;
}

}  // namespace

PairingSecretsStartup::PairingSecretsStartup(std::shared_ptr<PairingSessionSecrets> store,
                                             std::shared_ptr<custody::CustodyStore> custody, Sender sender,
                                             Delete remove)
    : store_(std::move(store)), custody_(std::move(custody)), sender_(std::move(sender)), remove_(std::move(remove)) {
  if (!remove_) {
    remove_ = [store = store_](const std::string& account_id, const std::string& session_id) {
      store->delete_secrets(account_id, session_id);
    };
  }
}

void PairingSecretsStartup::register_on(custody::CustodyStartup& startup) {
  startup.register_hook(std::string(kEphemeralHook),
                        [this](const std::optional<std::string>& account) { pairing_ephemeral(account); });
  startup.register_hook(std::string(kAckOutboxHook),
                        [this](const std::optional<std::string>& account) { flush_ack_outbox(account); });
}

void PairingSecretsStartup::pairing_ephemeral(const std::optional<std::string>& active) {
  safe([&] {
    PairingSessionSecrets& store = *store_;
    custody::Reconciliation reconciliation = custody_->reconcile_staged_installs(view_of(active));
    if (!reconciliation.ready()) fail(PairingSecretsFailure::UNKNOWN_COMMIT);

    std::set<std::string> accounts;
    for (const PairingCatalogueRow& entry : store.catalogue()) accounts.insert(entry.account_id);
    for (const custody::ReconciledInstall& outcome : reconciliation.outcomes) accounts.insert(outcome.account_id);
    if (active) accounts.insert(*active);
    for (const std::string& account_id : accounts) {
      const std::optional<custody::CustodyRecord> live =
          custody_->read_record(account_id, custody::CustodyPurpose::RECOVERY);
      store.repair_commit_evidence(account_id, live ? &*live : nullptr);
    }

    std::set<Pair> staged;
    for (const custody::ReconciledInstall& outcome : reconciliation.outcomes) {
      if (outcome.outcome == custody::InstallOutcome::STAGED && outcome.session_id)
        staged.emplace(outcome.account_id, *outcome.session_id);
    }
    std::vector<PairingCatalogueRow> rows = store.catalogue();
    std::stable_sort(rows.begin(), rows.end(), [&](const PairingCatalogueRow& a, const PairingCatalogueRow& b) {
      const bool a_staged = staged.count({a.account_id, a.session_id}) > 0;
      const bool b_staged = staged.count({b.account_id, b.session_id}) > 0;
      if (a_staged != b_staged) return a_staged;
      return std::tie(a.account_id, a.session_id) < std::tie(b.account_id, b.session_id);
    });

    bool failed = false;
    for (PairingCatalogueRow entry : rows) {
      const std::string& account_id = entry.account_id;
      const std::string& session_id = entry.session_id;
      try {
        // An ack in flight or receipted without commit is the live session's.
        if ((entry.ack_delivered || entry.ack_attempt_count > 0) && !entry.committed_at && !entry.tombstone_present &&
            is_live_phase(entry.phase) && store.wall_now() < PairingSessionSecrets::retention_end(entry))
          continue;
        if (entry.staging_session_id) {
          const bool owns = staged.count({account_id, session_id}) > 0;
          if (owns && !entry.committed_at &&
              (!entry.tombstone_present || entry.terminal_or_installed == PairingOutcome::INSTALLED)) {
            entry = store.write_tombstone(
                PairingTombstone{account_id, session_id, PairingOutcome::REJECTED, store.wall_now()});
          }
          if (!store.clear_session_staging(account_id, session_id, *custody_, reconciliation)) {
            failed = true;
            continue;
          }
          if (owns) {
            reconciliation = custody_->reconcile_staged_installs(view_of(active));
            if (!reconciliation.ready()) fail(PairingSecretsFailure::UNKNOWN_COMMIT);
          }
          entry = store.read_row(account_id, session_id).value_or(entry);
        }
        const bool ended = entry.secrets_deleted || entry.tombstone_present || entry.phase == RowPhase::EXPIRED ||
                           entry.phase == RowPhase::TERMINAL || entry.phase == RowPhase::CORRUPT ||
                           entry.committed_at.has_value();
        if (!ended) continue;
        if (!entry.tombstone_present && !entry.retention_pruning) {
          // A placeholder the listing made up becomes durable first.
          if (entry.phase == RowPhase::CORRUPT || !store.has_row_file(account_id, session_id))
            safe([&] { store.write_row_durable(entry); });
          const PairingOutcome outcome = entry.committed_at
                                             ? PairingOutcome::INSTALLED
                                             : outcome_of(entry.phase).value_or(PairingOutcome::TERMINAL);
          store.write_tombstone(PairingTombstone{account_id, session_id, outcome, store.wall_now()});
        }
        remove_(account_id, session_id);
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (is_code(failure, PairingSecretsFailure::UNKNOWN_COMMIT)) throw;
        if (is_code(failure, PairingSecretsFailure::CORRUPT)) {
          try {
            safe([&] { store.mark_corrupt(account_id, session_id); });
            continue;
          } catch (...) {
          }
        }
        failed = true;
      }
    }

    if (!store.drain_deletion_intents().empty()) failed = true;
    store.prune_retention();
    if (failed) fail(PairingSecretsFailure::STORAGE_FAILURE);
  });
}

int PairingSecretsStartup::flush_ack_outbox(const std::optional<std::string>& active) {
  return safe([&] {
    if (!active || !sender_) return 0;
    const custody::Reconciliation reconciliation = custody_->reconcile_staged_installs(*active);
    if (!reconciliation.ready()) return 0;
    PairingSessionSecrets& store = *store_;
    int delivered = 0;
    for (const PairingAckEnvelope& envelope : store.pending_ack_envelopes(*active)) {
      std::optional<PairingCatalogueRow> current = store.row(envelope.account_id, envelope.session_id);
      require(current.has_value());
      // Counted durably before the ack leaves the device.
      current->ack_attempt_count += 1;
      current->ack_last_attempt = store.wall_now();
      store.write_row_durable(*current);
      bool accepted = false;
      try {
        accepted = sender_(envelope);
      } catch (...) {
        accepted = false;
      }
      if (!accepted) continue;
      current->ack_delivered = true;
      store.write_row_durable(*current);
      ++delivered;
    }
    return delivered;
  });
}

}  // namespace elvarin::pairing
