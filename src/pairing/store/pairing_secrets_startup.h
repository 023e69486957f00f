// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pairing/store/pairing_records.h"

namespace elvarin::custody {
class CustodyStartup;
class CustodyStore;
}  // namespace elvarin::custody

namespace elvarin::pairing {

class PairingSessionSecrets;

// Two local hooks for the custody start-up coordinator, run after a ready
// reconciliation: "pairing_ephemeral" cleans every account's pairing rows
// without reopening any session (repairs commit evidence, clears staging a
// session owned, tombstones and deletes what has ended, drains deletion
// intents, prunes retention), and "pairing_ack_outbox" makes one delivery
// attempt per committed but unconfirmed ack of the active account.
//
// Both raise PairingSecretsError codes or the two vault suspensions.
// Stateless between calls; whatever a failed run wrote stays written and
// the next run starts from the beginning.
class PairingSecretsStartup {
 public:
  // True exactly when the relay confirmed delivery.
  using Sender = std::function<bool(const PairingAckEnvelope& envelope)>;
  using Delete = std::function<void(const std::string& account_id, const std::string& session_id)>;

  static constexpr std::string_view kEphemeralHook = "pairing_ephemeral";
  static constexpr std::string_view kAckOutboxHook = "pairing_ack_outbox";

  // Without `remove`, the store's delete_secrets.
  PairingSecretsStartup(std::shared_ptr<PairingSessionSecrets> store, std::shared_ptr<custody::CustodyStore> custody,
                        Sender sender = {}, Delete remove = {});

  // Registers "pairing_ephemeral", then "pairing_ack_outbox". The hooks
  // call this object: it must outlive the coordinator (install_pairing_startup
  // shares ownership instead).
  void register_on(custody::CustodyStartup& startup);

  void pairing_ephemeral(const std::optional<std::string>& active_account_id);
  int flush_ack_outbox(const std::optional<std::string>& active_account_id);

 private:
  std::shared_ptr<PairingSessionSecrets> store_;
  std::shared_ptr<custody::CustodyStore> custody_;
  Sender sender_;
  Delete remove_;
};

}  // namespace elvarin::pairing
