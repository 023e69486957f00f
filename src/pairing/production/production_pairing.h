// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/local_adoption.h"
#include "pairing/new_device/new_device_vocabulary.h"
#include "pairing/production/pairing_custody_store.h"
#include "pairing/production/pairing_fence.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_transport.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/key_vault.h"

namespace elvarin::api {
class ElvarinAPIError;
class ElvarinClient;
}  // namespace elvarin::api

namespace elvarin::custody {
class CustodyStartupLifecycle;
}

namespace elvarin::pairing::new_device {
class PairingSession;
}

namespace elvarin::pairing {

// What one pairing composition is bound to.
struct ProductionPairingBinding {
  std::string account;  // the account of record
  // The window's client: only ever cloned, never sent through.
  std::shared_ptr<const api::ElvarinClient> client;
  PairingFence::Probe boundary;  // the host's boundary probe
  // Lends the custody vault it already opened; may be null.
  std::shared_ptr<const custody::CustodyStartupLifecycle> lifecycle;
  // Handed unchanged to every new-device session (required).
  std::function<std::optional<new_device::PairedRevision>()> revision_provider;
  // Seams. Defaults: create_custody_vault, and the per-user data folder
  // "Elvarin.Custody" (its "pairing" and "checkpoints" subfolders).
  std::function<std::shared_ptr<security::KeyVault>()> open_vault;
  std::optional<std::filesystem::path> custody_folder;
};

// The live ports a pairing composition hands to the pairing controller,
// bound to one account, one backend client, the host boundary and the
// client's credential boundary at construction. It is the relay client's
// authenticated transport: every request runs on a fresh clone of the
// client pinned to the bound credential boundary and is fenced before,
// after cloning and after the answer. Its custody store fences every
// install by the same boundary. The stores open on first use; building
// the object only reads the two boundary values.
//
//   state               relay calls  stop (DELETE)  installs  erase_custody
//   current             allowed      allowed        allowed   runs
//   invalidated         refused      allowed        refused   runs
//   revoked             refused      refused        refused   runs
//   host boundary moved refused      refused        refused   nothing
//
// Every fence failure is PairingBoundaryChangedError "The account boundary
// changed."; backend refusals and network failures pass unchanged.
//
// Thread: built on the GUI thread; invalidate and revoke from the GUI
// thread; everything else on the pairing worker (one call at a time per
// request, as the relay client makes them). The lazy store construction
// holds a re-entrant lock of its own, so two first uses build one pair.
// No clone is shared: each request, refresh and key lookup opens its own.
class ProductionPairing final : public AuthenticatedTransport {
 public:
  struct Resources {
    std::shared_ptr<PairingSessionSecrets> secrets;
    std::shared_ptr<PairingCustodyStore> custody;
  };

  // core::ValueError "Production pairing needs an account, a client, a
  // boundary and a revision provider." when one is missing. No vault, file
  // or network work.
  explicit ProductionPairing(ProductionPairingBinding binding);
  ~ProductionPairing() override;
  ProductionPairing(const ProductionPairing&) = delete;
  ProductionPairing& operator=(const ProductionPairing&) = delete;

  const std::string& account() const noexcept { return account_; }

  // ---- fences ----
  bool current() const noexcept { return fence_->current(); }
  void invalidate() noexcept { fence_->invalidate(); }
  void revoke() noexcept { fence_->revoke(); }
  void require_current() const { fence_->require_current(); }
  // The bound credential boundary, never read again.
  std::int64_t credential_boundary() override;

  // ---- the relay client's transport ----
  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override;
  // One pairing token refresh on a clone; the flag given is ignored.
  void refresh(bool pairing_refresh) override;

  // ---- the controller's ports ----
  // GET /v1/keys/user of the bound account, the body unchanged.
  core::json::Value key_lookup(std::string_view account);
  std::unique_ptr<new_device::PairingSession> session_factory(std::shared_ptr<PairingRelayClient> relay,
                                                              PollBackoff backoff);
  // Erases the account's custody while the host boundary holds, whatever
  // the flags; after a host change it does nothing.
  void erase_custody();

  // The encoded checkpoint list of the account's live custody record, or
  // the empty list's encoding when there is none; fenced.
  crypto::pairing::Bytes live_checkpoint();
  // The organisations of the live checkpoint pinned at their authority versions.
  crypto::pairing::LocalAuthority local_authority();

  // ---- stores ----
  // Both stores over the one vault handle, built once under the lock; no fence.
  Resources resources();
  // The new device's pairing root, computed without opening anything.
  const std::filesystem::path& root() const noexcept { return root_; }

  // ---- the new-device store, forwarded (building the stores on first use) ----
  PairingCatalogueRow save(const PairingSessionRecord& record);
  PairingSessionRecord read(std::string_view account_id, std::string_view session_id);
  std::optional<PairingCatalogueRow> read_row(std::string_view account_id, std::string_view session_id);
  void write_row(const PairingCatalogueRow& row);
  PairingCatalogueRow new_row(const PairingSessionRecord& record);
  std::vector<PairingCatalogueRow> catalogue();
  bool in_flight(const PairingCatalogueRow& row);
  void begin_secret_deletion(std::string_view account_id, std::string_view session_id);
  void delete_secrets(std::string_view account_id, std::string_view session_id);
  std::vector<std::pair<std::string, std::string>> drain_deletion_intents();
  PairingCatalogueRow write_tombstone(const PairingTombstone& tombstone);
  std::vector<PairingTombstone> tombstones();
  std::vector<std::pair<std::string, std::string>> prune_retention();
  PairingCatalogueRow write_ack_envelope(const PairingAckEnvelope& envelope);
  std::optional<PairingAckEnvelope> ack_envelope(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow record_ack_attempt(std::string_view account_id, std::string_view session_id);
  PairingCatalogueRow record_ack_delivery(std::string_view account_id, std::string_view session_id,
                                          std::string_view expected_digest);
  std::vector<PairingAckEnvelope> pending_ack_envelopes(std::string_view account_id);
  PairingCatalogueRow record_commit(std::string_view account_id, const custody::CustodyRecord& record);
  std::optional<PairingCatalogueRow> repair_commit_evidence(std::string_view account_id,
                                                            const custody::CustodyRecord* record);
  PairingCatalogueRow discard_ambiguous_staging(const PairingCatalogueRow& row);
  bool clear_session_staging(std::string_view account_id, std::string_view session_id, custody::CustodyStore& custody,
                             const custody::Reconciliation& reconciliation);
  std::optional<core::FolderFd> account_folder(std::string_view account_id, bool create = false);
  std::filesystem::path path(std::string_view account_id, std::string_view session_id, std::string_view suffix);
  bool intent(std::string_view account_id, std::string_view session_id);
  std::optional<PairingCatalogueRow> row(std::string_view account_id, std::string_view session_id);
  bool has_row_file(std::string_view account_id, std::string_view session_id);

 private:
  ProductionPairing(ProductionPairingBinding binding, int checked);
  // The fence of one request: a stop needs only the host boundary.
  void fence_for(std::string_view method) const;
  // Inside a handler of `error`: raises PairingBoundaryChangedError (its
  // cause the refusal) for a 401 met after the fence moved.
  void refuse_if_moved(const api::ElvarinAPIError& error, std::string_view method) const;
  api::ElvarinClient clone() const;
  PairingSessionSecrets& secrets() { return *resources().secrets; }

  std::string account_;
  std::shared_ptr<const api::ElvarinClient> client_;
  std::shared_ptr<PairingFence> fence_;
  std::uint64_t bound_credential_boundary_;
  std::shared_ptr<const custody::CustodyStartupLifecycle> lifecycle_;
  std::function<std::optional<new_device::PairedRevision>()> revision_provider_;
  std::function<std::shared_ptr<security::KeyVault>()> open_vault_;
  std::filesystem::path custody_folder_;
  std::filesystem::path root_;

  std::recursive_mutex lock_;
  Resources resources_;
};

inline constexpr std::string_view kRedactedProductionPairing = "<ProductionPairing redacted>";

std::ostream& operator<<(std::ostream& out, const ProductionPairing& pairing);

}  // namespace elvarin::pairing

template <>
struct fmt::formatter<elvarin::pairing::ProductionPairing> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const elvarin::pairing::ProductionPairing& /*pairing*/, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(elvarin::pairing::kRedactedProductionPairing, context);
  }
};
