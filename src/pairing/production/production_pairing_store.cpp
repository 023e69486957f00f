// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The new-device store's operations, reached through the composition the
// controller holds as its secrets port.
#include "pairing/production/production_pairing.h"

namespace elvarin::pairing {

using Row = PairingCatalogueRow;
using Ids = std::vector<std::pair<std::string, std::string>>;

// Forwards each store operation to the one PairingSessionSecrets that the composition owns. Each
// call goes through secrets(), which asks resources() for the stores, so whichever method runs
// first builds both of them, even a plain query. No method here checks the fence or compares the
// given account with the bound one; arguments and results pass through as they are, and failures
// reach the caller unchanged.
Row ProductionPairing::save(const PairingSessionRecord& record) { return secrets().save(record); }
PairingSessionRecord ProductionPairing::read(std::string_view account_id, std::string_view session_id) {
  return secrets().read(account_id, session_id);
}
std::optional<Row> ProductionPairing::read_row(std::string_view account_id, std::string_view session_id) {
  return secrets().read_row(account_id, session_id);
}
// Unlike save and new_row this hands nothing back; the caller's row is passed on exactly as given.
void ProductionPairing::write_row(const Row& row) { secrets().write_row(row); }
Row ProductionPairing::new_row(const PairingSessionRecord& record) { return secrets().new_row(record); }
std::vector<Row> ProductionPairing::catalogue() { return secrets().catalogue(); }
bool ProductionPairing::in_flight(const Row& row) { return secrets().in_flight(row); }

// Forwarded apart from delete_secrets: neither call triggers the other here, so their order is up
// to the caller.
void ProductionPairing::begin_secret_deletion(std::string_view account_id, std::string_view session_id) {
  secrets().begin_secret_deletion(account_id, session_id);
}
void ProductionPairing::delete_secrets(std::string_view account_id, std::string_view session_id) {
  secrets().delete_secrets(account_id, session_id);
}
Ids ProductionPairing::drain_deletion_intents() { return secrets().drain_deletion_intents(); }
Row ProductionPairing::write_tombstone(const PairingTombstone& tombstone) {
  return secrets().write_tombstone(tombstone);
}
std::vector<PairingTombstone> ProductionPairing::tombstones() { return secrets().tombstones(); }
Ids ProductionPairing::prune_retention() { return secrets().prune_retention(); }

Row ProductionPairing::write_ack_envelope(const PairingAckEnvelope& envelope) {
  return secrets().write_ack_envelope(envelope);
}
std::optional<PairingAckEnvelope> ProductionPairing::ack_envelope(std::string_view account_id,
                                                                  std::string_view session_id) {
  return secrets().ack_envelope(account_id, session_id);
}
Row ProductionPairing::record_ack_attempt(std::string_view account_id, std::string_view session_id) {
  return secrets().record_ack_attempt(account_id, session_id);
}
// The digest is not compared here; it travels to the store with the two ids, so a mismatch has to
// be judged there.
Row ProductionPairing::record_ack_delivery(std::string_view account_id, std::string_view session_id,
                                           std::string_view expected_digest) {
  return secrets().record_ack_delivery(account_id, session_id, expected_digest);
}
std::vector<PairingAckEnvelope> ProductionPairing::pending_ack_envelopes(std::string_view account_id) {
  return secrets().pending_ack_envelopes(account_id);
}
Row ProductionPairing::record_commit(std::string_view account_id, const custody::CustodyRecord& record) {
  return secrets().record_commit(account_id, record);
}
// The record is a pointer because it may be absent; null is passed on as it is and must not be
// dereferenced here.
std::optional<Row> ProductionPairing::repair_commit_evidence(std::string_view account_id,
                                                             const custody::CustodyRecord* record) {
  return secrets().repair_commit_evidence(account_id, record);
}
Row ProductionPairing::discard_ambiguous_staging(const Row& row) { return secrets().discard_ambiguous_staging(row); }
// The custody store is the one the caller passes, not the one in resources(), so a caller must
// choose the store that its reconciliation describes.
bool ProductionPairing::clear_session_staging(std::string_view account_id, std::string_view session_id,
                                              custody::CustodyStore& custody,
                                              const custody::Reconciliation& reconciliation) {
  return secrets().clear_session_staging(account_id, session_id, custody, reconciliation);
}

// Forwards to the store's account(), under another name because account() on this class already
// returns the bound account id. Callers that leave out create pass false and must handle an empty
// result.
std::optional<core::FolderFd> ProductionPairing::account_folder(std::string_view account_id, bool create) {
  return secrets().account(account_id, create);
}
// Goes through secrets() like the rest, so even asking for a path builds the stores on first use,
// whereas root() opens nothing.
std::filesystem::path ProductionPairing::path(std::string_view account_id, std::string_view session_id,
                                              std::string_view suffix) {
  return secrets().path(account_id, session_id, suffix);
}
bool ProductionPairing::intent(std::string_view account_id, std::string_view session_id) {
  return secrets().intent(account_id, session_id);
}
// Kept apart from read_row: each calls the store method of its own name, so the two must not be
// merged on the strength of their equal signatures.
std::optional<Row> ProductionPairing::row(std::string_view account_id, std::string_view session_id) {
  return secrets().row(account_id, session_id);
}
bool ProductionPairing::has_row_file(std::string_view account_id, std::string_view session_id) {
  return secrets().has_row_file(account_id, session_id);
}

}  // namespace elvarin::pairing
