// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/single_attempt_relay.h"

#include "core/error.h"
#include "net_port/transport_error.h"
#include "pairing/relay/relay_refusal.h"

namespace elvarin::ui {
namespace {

namespace np = ::elvarin::pairing;

// The base class wants a transport; the wrapper never sends through its
// own, since every operation goes to the wrapped port.
class ForwardedTransport final : public np::AuthenticatedTransport {
 public:
  api::Response request(std::string_view, std::string_view, const api::RequestOptions&) override {
    throw core::RuntimeError("Relay requests go through the wrapped port.");
  }
  void refresh(bool) override { throw core::RuntimeError("Relay requests go through the wrapped port."); }
  std::int64_t credential_boundary() override {
    throw core::RuntimeError("Relay requests go through the wrapped port.");
  }
};

[[noreturn]] void raise_unavailable() { throw np::PairingRelayUnavailableError("pairing_relay_unavailable", 503); }

}  // namespace

SingleAttemptRelay::SingleAttemptRelay(std::shared_ptr<np::PairingRelayClient> wrapped)
    : np::PairingRelayClient(std::make_shared<ForwardedTransport>()), wrapped_(std::move(wrapped)) {
  if (!wrapped_) throw core::ValueError("A relay client is required.");
}

np::RelaySession SingleAttemptRelay::create_session(std::string_view session_id, std::string_view account_id,
                                                    std::string_view kid, std::span<const std::byte> c_N,
                                                    std::span<const std::byte> code_digest, np::WallTime expires_at) {
  return wrapped_->create_session(session_id, account_id, kid, c_N, code_digest, expires_at);
}

np::RelaySession SingleAttemptRelay::discover_session(std::span<const std::byte> code_digest) {
  return wrapped_->discover_session(code_digest);
}

np::PendingSessions SingleAttemptRelay::pending_sessions() { return wrapped_->pending_sessions(); }

np::RelaySession SingleAttemptRelay::poll_session(std::string_view session_id, const np::RelaySession* previous) {
  return wrapped_->poll_session(session_id, previous);
}

np::PollResult SingleAttemptRelay::poll_until(std::string_view session_id, const np::PairingDeadline& deadline,
                                              const np::SnapshotPredicate& accept, const np::RelaySession* previous,
                                              const np::PollBackoff& backoff) {
  return wrapped_->poll_until(session_id, deadline, accept, previous, backoff);
}

np::RelaySession SingleAttemptRelay::post_approver_params(std::string_view session_id,
                                                          std::span<const std::byte> payload,
                                                          std::int64_t expected_generation,
                                                          const np::RelaySession* previous) {
  return wrapped_->post_approver_params(session_id, payload, expected_generation, previous);
}

np::RelaySession SingleAttemptRelay::post_open(std::string_view session_id, std::span<const std::byte> payload,
                                               std::int64_t expected_generation, const np::RelaySession* previous) {
  return wrapped_->post_open(session_id, payload, expected_generation, previous);
}

np::RelayReceipt SingleAttemptRelay::post_ack(std::string_view session_id, std::span<const std::byte> ack,
                                              std::int64_t expected_generation,
                                              std::optional<std::int64_t> credential_boundary,
                                              const np::RelaySession* previous) {
  if (ack_attempted_.exchange(true)) {
    receipt_unconfirmed_.store(true);
    raise_unavailable();
  }
  try {
    return wrapped_->post_ack(session_id, ack, expected_generation, credential_boundary, previous);
  } catch (const np::PairingRelayRefusal& refusal) {
    receipt_unconfirmed_.store(refusal.retryable());
    throw;
  } catch (const core::OSError&) {
    receipt_unconfirmed_.store(true);
    raise_unavailable();
  } catch (const net::TransportError&) {
    receipt_unconfirmed_.store(true);
    raise_unavailable();
  } catch (...) {
    receipt_unconfirmed_.store(true);
    throw;
  }
}

std::int64_t SingleAttemptRelay::pre_refresh() { return wrapped_->pre_refresh(); }

std::int64_t SingleAttemptRelay::credential_boundary() { return wrapped_->credential_boundary(); }

void SingleAttemptRelay::stop_participation(std::string_view session_id) {
  if (deleted_.exchange(true)) return;
  wrapped_->stop_participation(session_id);
}

}  // namespace elvarin::ui
