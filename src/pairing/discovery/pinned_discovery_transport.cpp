// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/pinned_discovery_transport.h"

#include <utility>

#include "api_errors/api_error.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

constexpr const char* kBoundaryChanged = "The account boundary changed.";

[[noreturn]] void boundary_changed_from(std::exception_ptr cause) {
  PairingBoundaryChangedError error(kBoundaryChanged);
  error.set_cause(std::move(cause));
  throw error;
}

}  // namespace

PinnedDiscoveryTransport::PinnedDiscoveryTransport(std::shared_ptr<DiscoveryClientPort> client, CredentialFence fence,
                                                   std::function<bool()> current)
    : client_(std::move(client)), fence_(fence), current_(std::move(current)) {}

bool PinnedDiscoveryTransport::moved() const { return !current_() || client_->credential_boundary() != fence_; }

void PinnedDiscoveryTransport::require_current() const {
  if (moved()) throw PairingBoundaryChangedError(kBoundaryChanged);
}

api::Response PinnedDiscoveryTransport::request(std::string_view method, std::string_view path,
                                                const api::RequestOptions& options) {
  require_current();
  auto clone = client_->clone_for_thread();
  require_current();
  auto pinned = options;
  pinned.allow_refresh = method == "GET";
  pinned.credential_boundary = static_cast<std::uint64_t>(fence_.boundary);
  api::Response response;
  try {
    response = clone->request(method, path, pinned);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() == 401 && moved()) boundary_changed_from(std::current_exception());
    throw;
  }
  require_current();
  return response;
}

void PinnedDiscoveryTransport::refresh(bool pairing_refresh) {
  require_current();
  auto clone = client_->clone_for_thread();
  require_current();
  try {
    clone->refresh(pairing_refresh);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() == 401 && moved()) boundary_changed_from(std::current_exception());
    throw;
  }
  require_current();
}

std::int64_t PinnedDiscoveryTransport::credential_boundary() {
  require_current();
  return fence_.boundary;
}

}  // namespace elvarin::pairing
