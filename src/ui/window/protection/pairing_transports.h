// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_transport.h"

namespace elvarin::pairing {
class ProductionPairing;
}

namespace elvarin::ui {

// What the approver's transports check besides the composition's own
// fence. Shared with every transport of one composition; any thread.
struct ApproverTransportFences {
  // Set when the controller retires for a sign-out (local only).
  std::atomic<bool> local_only{false};
  // The host's account clean-up is pending.
  std::function<bool()> cleanup_pending;
};

// The approver relay's authenticated transport: every request goes
// through the composition's backend (a fresh clone pinned to its bound
// boundary) and is refused before, and after, once the controller went
// local-only or the transport boundary moved.
class ApproverTransport final : public elvarin::pairing::AuthenticatedTransport {
 public:
  ApproverTransport(std::shared_ptr<elvarin::pairing::ProductionPairing> backend,
                    std::shared_ptr<ApproverTransportFences> fences);
  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override;
  void refresh(bool pairing_refresh) override;
  std::int64_t credential_boundary() override;

 private:
  // The backend's bound boundary while it is current, else none.
  std::optional<std::int64_t> transport_boundary() const;
  void check(std::optional<std::int64_t> expected) const;

  std::shared_ptr<elvarin::pairing::ProductionPairing> backend_;
  std::shared_ptr<ApproverTransportFences> fences_;
};

// Lets only a DELETE through, while the host boundary is as captured, no
// clean-up is pending and the controller is not local-only; never refreshes.
// It does not ask whether the backend is current, so a stop can still
// reach the relay after an invalidation.
class ApproverCancellationTransport final : public elvarin::pairing::AuthenticatedTransport {
 public:
  ApproverCancellationTransport(std::shared_ptr<elvarin::pairing::ProductionPairing> backend,
                                std::shared_ptr<ApproverTransportFences> fences);
  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override;
  void refresh(bool pairing_refresh) override;
  std::int64_t credential_boundary() override;

 private:
  void check(std::string_view method) const;

  std::shared_ptr<elvarin::pairing::ProductionPairing> backend_;
  std::shared_ptr<ApproverTransportFences> fences_;
};

// The approver's relay client, whose stop of participation goes through
// the cancellation transport.
class ApproverRelay final : public elvarin::pairing::ApproverRelayClient {
 public:
  ApproverRelay(std::shared_ptr<elvarin::pairing::AuthenticatedTransport> transport,
                std::shared_ptr<elvarin::pairing::AuthenticatedTransport> cancellation);
  void stop_participation(std::string_view session_id) override;

 private:
  elvarin::pairing::ApproverRelayClient cancellation_;
};

}  // namespace elvarin::ui
