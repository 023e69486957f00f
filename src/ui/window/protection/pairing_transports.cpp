// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/pairing_transports.h"

#include <utility>

#include "core/error.h"
#include "pairing/production/production_pairing.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::ui {

namespace np = elvarin::pairing;

namespace {

// Two transports wrap one composition's backend, and both refuse with this text when their fences
// say so. The ordinary one compares the credential boundary before and after the backend call, so
// a reply that arrives after a change is dropped instead of returned. The cancellation one admits
// only DELETE and has its own conditions. The relay client at the end sends its stop through the
// cancellation transport, while its base class keeps the ordinary one.
constexpr const char* kAccountChanged = "Pairing account changed.";

// An empty probe counts as false, but a probe that throws counts as true, so a failing clean-up
// check blocks the request.
bool flagged(const std::function<bool()>& probe) {
  if (!probe) return false;
  try {
    return probe();
  } catch (...) {
    return true;
  }
}

}  // namespace

ApproverTransport::ApproverTransport(std::shared_ptr<np::ProductionPairing> backend,
                                     std::shared_ptr<ApproverTransportFences> fences)
    : backend_(std::move(backend)), fences_(std::move(fences)) {}

std::optional<std::int64_t> ApproverTransport::transport_boundary() const {
  if (!backend_->current()) return std::nullopt;
  return backend_->credential_boundary();
}

void ApproverTransport::check(std::optional<std::int64_t> expected) const {
  backend_->require_current();
  if (fences_->local_only.load() || transport_boundary() != expected)
    throw np::PairingBoundaryChangedError(kAccountChanged);
}

api::Response ApproverTransport::request(std::string_view method, std::string_view path,
                                         const api::RequestOptions& options) {
  // The caller's boundary wins; without one, the value read now serves both checks. A caller that
  // passes 7 while the backend is bound to 8 is refused before anything is sent.
  const std::optional<std::int64_t> expected =
      options.credential_boundary ? std::optional<std::int64_t>(static_cast<std::int64_t>(*options.credential_boundary))
                                  : transport_boundary();
  check(expected);
  api::Response response = backend_->request(method, path, options);
  // The fences are read afresh here, so a retirement during the request is caught although the
  // first check passed.
  check(expected);
  return response;
}

void ApproverTransport::refresh(bool pairing_refresh) {
  const std::optional<std::int64_t> expected = transport_boundary();
  check(expected);
  backend_->refresh(pairing_refresh);
  check(expected);
}

std::int64_t ApproverTransport::credential_boundary() {
  const std::optional<std::int64_t> boundary = transport_boundary();
  if (!boundary) throw np::PairingBoundaryChangedError(kAccountChanged);
  return *boundary;
}

ApproverCancellationTransport::ApproverCancellationTransport(std::shared_ptr<np::ProductionPairing> backend,
                                                             std::shared_ptr<ApproverTransportFences> fences)
    : backend_(std::move(backend)), fences_(std::move(fences)) {}

void ApproverCancellationTransport::check(std::string_view method) const {
  if (method != "DELETE" || fences_->local_only.load() || flagged(fences_->cleanup_pending))
    throw core::ValueError(kAccountChanged);
}

api::Response ApproverCancellationTransport::request(std::string_view method, std::string_view path,
                                                     const api::RequestOptions& options) {
  check(method);
  api::RequestOptions pinned = options;
  pinned.allow_refresh = false;
  // Replaces any boundary the caller put in the options with the backend's own.
  pinned.credential_boundary = static_cast<std::uint64_t>(backend_->credential_boundary());
  // The backend's own stop fence (host boundary as captured, not revoked)
  // runs before anything is sent.
  try {
    api::Response response = backend_->request(method, path, pinned);
    check(method);
    return response;
  } catch (const np::PairingBoundaryChangedError&) {
    // Only the boundary error is turned into ValueError, the type this transport's own check
    // throws; other errors pass through unchanged.
    throw core::ValueError(kAccountChanged);
  }
}

void ApproverCancellationTransport::refresh(bool) { throw core::ValueError(kAccountChanged); }

std::int64_t ApproverCancellationTransport::credential_boundary() { return backend_->credential_boundary(); }

ApproverRelay::ApproverRelay(std::shared_ptr<np::AuthenticatedTransport> transport,
                             std::shared_ptr<np::AuthenticatedTransport> cancellation)
    : np::ApproverRelayClient(std::move(transport)), cancellation_(std::move(cancellation)) {}

void ApproverRelay::stop_participation(std::string_view session_id) { cancellation_.stop_participation(session_id); }

}  // namespace elvarin::ui
