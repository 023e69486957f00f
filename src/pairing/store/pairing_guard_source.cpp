// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_guard_source.h"

#include <utility>

#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"

namespace elvarin::pairing {

std::optional<std::filesystem::path> PairingGuardSource::pairing_folder(const std::string& account_id) {
  require_identifier(account_id);
  return store_->root() / account_id;
}

custody::PairingRow PairingGuardSource::read_row(const std::string& account_id, const std::string& session_id) {
  const std::optional<PairingCatalogueRow> row = safe([&] { return store_->row(account_id, session_id); });
  // A listed row that is gone is not permission either.
  if (!row) fail(PairingSecretsFailure::MISSING);
  custody::PairingRow view;
  view.session_id = row->session_id;
  view.committed_at = row->committed_at;
  view.secrets_deleted = row->secrets_deleted;
  view.tombstone = row->tombstone_present;
  view.phase = std::string(to_token(row->phase));
  view.receipt_ack_attempted = row->ack_delivered || row->ack_attempt_count > 0;
  view.retention_end = PairingSessionSecrets::retention_end(*row);
  view.wall_deadline = row->deadline_wall;
  view.monotonic_deadline = row->deadline_monotonic;
  return view;
}

bool PairingGuardSource::deletion_intent(const std::string& account_id, const std::string& session_id) {
  return safe([&] { return store_->intent(account_id, session_id); });
}

custody::PairingSecretsFactory pairing_guard_factory(
    std::function<std::shared_ptr<PairingSessionSecrets>()> make_store) {
  return [make_store = std::move(make_store)]() -> std::shared_ptr<custody::PairingSecretsSource> {
    return std::make_shared<PairingGuardSource>(make_store());
  };
}

}  // namespace elvarin::pairing
