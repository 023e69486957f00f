// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/production/production_pairing.h"

#include <limits>
#include <ostream>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/error.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_vault.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_timing.h"
#include "pairing/store/pairing_files.h"

namespace elvarin::pairing {
namespace {

constexpr std::string_view kPairingFolder = "pairing";
constexpr std::string_view kCheckpointsFolder = "checkpoints";

ProductionPairingBinding checked(ProductionPairingBinding binding) {
  if (binding.account.empty() || !binding.client || !binding.boundary || !binding.revision_provider) {
    throw core::ValueError("Production pairing needs an account, a client, a boundary and a revision provider.");
  }
  return binding;
}

}  // namespace

ProductionPairing::ProductionPairing(ProductionPairingBinding binding)
    : ProductionPairing(checked(std::move(binding)), 0) {}

ProductionPairing::ProductionPairing(ProductionPairingBinding binding, int)
    : account_(std::move(binding.account)),
      client_(std::move(binding.client)),
      fence_(std::make_shared<PairingFence>(std::move(binding.boundary))),
      bound_credential_boundary_(client_->credential_boundary()),
      lifecycle_(std::move(binding.lifecycle)),
      revision_provider_(std::move(binding.revision_provider)),
      open_vault_(binding.open_vault ? std::move(binding.open_vault) : [] { return custody::create_custody_vault(); }),
      custody_folder_(binding.custody_folder ? *binding.custody_folder : PairingFiles::default_root().parent_path()),
      root_(custody_folder_ / kPairingFolder) {}

ProductionPairing::~ProductionPairing() = default;

std::int64_t ProductionPairing::credential_boundary() {
  if (bound_credential_boundary_ > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  return static_cast<std::int64_t>(bound_credential_boundary_);
}

void ProductionPairing::fence_for(std::string_view method) const {
  if (method == "DELETE") {
    fence_->require_stop_allowed();
  } else {
    fence_->require_current();
  }
}

void ProductionPairing::refuse_if_moved(const api::ElvarinAPIError& error, std::string_view method) const {
  // The client's stale-session refusal of an answer that arrived after a
  // sign-out or switch is that boundary change, not the relay's word.
  if (error.status() != 401) return;
  const std::exception_ptr refusal = std::current_exception();
  try {
    fence_for(method);
    return;
  } catch (const PairingBoundaryChangedError&) {
  }
  PairingBoundaryChangedError changed("The account boundary changed.");
  changed.set_cause(refusal);
  throw changed;
}

api::ElvarinClient ProductionPairing::clone() const { return client_->clone_for_thread(); }

api::Response ProductionPairing::request(std::string_view method, std::string_view path,
                                         const api::RequestOptions& options) {
  if (options.credential_boundary && *options.credential_boundary != bound_credential_boundary_) {
    raise_boundary_changed();
  }
  fence_for(method);
  api::ElvarinClient worker = clone();
  fence_for(method);
  api::RequestOptions pinned = options;
  pinned.credential_boundary = bound_credential_boundary_;
  // Only a read may refresh and replay: a create, post or stop is sent once.
  pinned.allow_refresh = method == "GET";
  api::Response response;
  try {
    response = worker.request(method, path, pinned);
  } catch (const api::ElvarinAPIError& error) {
    refuse_if_moved(error, method);
    throw;
  }
  worker.close();
  // The relay may have applied it, but an answer from another boundary is
  // never delivered; the ceremonies reconcile from their durable evidence.
  fence_for(method);
  return response;
}

void ProductionPairing::refresh(bool /*pairing_refresh*/) {
  fence_->require_current();
  api::ElvarinClient worker = clone();
  fence_->require_current();
  try {
    worker.refresh({}, true);
  } catch (const api::ElvarinAPIError& error) {
    refuse_if_moved(error, "POST");
    throw;
  }
  worker.close();
  fence_->require_current();
}

core::json::Value ProductionPairing::key_lookup(std::string_view account) {
  fence_->require_current();
  if (account != account_) raise_boundary_changed();
  api::ElvarinClient worker = clone();
  core::json::Value body;
  {
    api::KeyClientPipeline pipeline(worker);
    body = api::KeyRoutes(pipeline).fetch_user_key(bound_credential_boundary_);
  }
  worker.close();
  fence_->require_current();
  return body;
}

void ProductionPairing::erase_custody() {
  if (!fence_->host_unchanged()) return;
  resources().custody->erase_custody(account_);
}

ProductionPairing::Resources ProductionPairing::resources() {
  const std::lock_guard guard(lock_);
  if (resources_.secrets) return resources_;
  std::shared_ptr<security::KeyVault> vault = lifecycle_ ? lifecycle_->vault_handle() : nullptr;
  if (!vault) vault = open_vault_();
  PairingSessionSecrets::Options secrets_options;
  secrets_options.pairing_root = root_;
  secrets_options.wall_clock = [] { return new_device::unix_seconds(wall_now()); };
  secrets_options.monotonic_clock = [] { return monotonic_now(); };
  custody::CustodyStore::Options custody_options;
  custody_options.checkpoints_folder = custody_folder_ / kCheckpointsFolder;
  Resources built;
  built.secrets = std::make_shared<PairingSessionSecrets>(vault, std::move(secrets_options));
  built.custody = std::make_shared<PairingCustodyStore>(vault, std::move(custody_options), account_, fence_);
  resources_ = std::move(built);
  return resources_;
}

std::ostream& operator<<(std::ostream& out, const ProductionPairing&) { return out << kRedactedProductionPairing; }

}  // namespace elvarin::pairing
