// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller_resume_scan.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "custody/custody_operation_guard.h"
#include "pairing/controller/markers.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_guard_source.h"

namespace elvarin::ui {
namespace {

using pairing::PairingCatalogueRow;
using pairing::RowPhase;

bool before_comparison(RowPhase phase) noexcept {
  return phase == RowPhase::CREATED || phase == RowPhase::AWAITING_APPROVER || phase == RowPhase::OPENED ||
         phase == RowPhase::COMPARE;
}

bool ack_evidence(const PairingCatalogueRow& row) noexcept { return row.ack_attempt_count > 0 || row.ack_delivered; }

// The session ids of the account's row files, in folder order.
std::vector<std::string> stored_sessions(const pairing::PairingSessionSecrets& store, const std::string& account_id) {
  std::vector<std::string> sessions;
  const std::optional<core::FolderFd> folder = store.account(account_id);
  if (!folder) return sessions;
  constexpr std::string_view suffix = pairing::PairingSessionSecrets::kRowSuffix;
  for (const core::FolderFd::Entry& entry : folder->entries()) {
    if (!entry.name.ends_with(suffix)) continue;
    std::string stem = entry.name.substr(0, entry.name.size() - suffix.size());
    if (pairing::is_identifier(stem)) sessions.push_back(std::move(stem));
  }
  std::sort(sessions.begin(), sessions.end());
  return sessions;
}

}  // namespace

bool guard_counts_active(const std::shared_ptr<pairing::PairingSessionSecrets>& store, const std::string& account_id,
                         const std::string& session_id) {
  pairing::PairingGuardSource source(store);
  return custody::CustodyOperationGuard::active_pairing_row(source, account_id,
                                                            source.read_row(account_id, session_id));
}

NewDeviceScan scan_new_device_sessions(const std::shared_ptr<pairing::PairingSessionSecrets>& store,
                                       const std::string& account_id,
                                       const std::function<void(const std::string& session_id)>& end_locally) {
  NewDeviceScan found;
  std::vector<PairingCatalogueRow> resumable;
  for (const std::string& session_id : stored_sessions(*store, account_id)) {
    const std::optional<PairingCatalogueRow> row = store->read_row(account_id, session_id);
    if (!row) continue;
    const bool owned = pairing::controller_owned(account_id, session_id, store.get());
    const bool revoked = owned && pairing::session_revoked(*store, account_id, session_id);
    const bool committed = row->committed_at.has_value();
    const bool baseline = owned && pairing::baseline_queued(*store, account_id, session_id);
    if (committed && (revoked || baseline)) continue;
    if (!revoked && before_comparison(row->phase) && guard_counts_active(store, account_id, session_id)) {
      found.cancellations.push_back(session_id);
      continue;
    }
    const bool before_ack = !ack_evidence(*row) && !committed && row->phase != RowPhase::VERIFYING;
    if (revoked || store->intent(account_id, session_id) || before_ack) {
      end_locally(session_id);
      continue;
    }
    const bool ended =
        row->phase == RowPhase::CORRUPT || row->phase == RowPhase::EXPIRED || row->phase == RowPhase::TERMINAL;
    if (owned && !ended && (ack_evidence(*row) || committed || row->phase == RowPhase::VERIFYING))
      resumable.push_back(*row);
  }
  std::stable_sort(resumable.begin(), resumable.end(), [](const PairingCatalogueRow& a, const PairingCatalogueRow& b) {
    if (a.committed_at.has_value() != b.committed_at.has_value()) return a.committed_at.has_value();
    return a.created_at < b.created_at;
  });
  for (const PairingCatalogueRow& row : resumable) found.candidates.push_back(row.session_id);
  return found;
}

}  // namespace elvarin::ui
