// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net_port/http_message.h"
#include "pairing/relay/relay_protocol.h"
#include "pairing/relay/relay_refusal.h"
#include "pairing/relay/relay_timing.h"
#include "pairing/relay/relay_transport.h"

namespace elvarin::pairing {

// The ceiling of every relay answer's body. The largest legitimate answer
// (three pending sessions with full slots) stays far below it, so a relay
// that streams more is cut off early instead of at the global cap.
inline constexpr std::size_t RELAY_RESPONSE_MAX_BYTES = 1024 * 1024;

// The clocks and the sleep the client paces its polls with; empty members
// are the system's (sleep blocks the calling thread; seconds throughout).
struct RelayClientClocks {
  std::function<void(double seconds)> sleep;
  std::function<WallTime()> wall_clock;
  std::function<double()> monotonic_clock;
};

// What a bounded poll found, with the deadline after every shortening.
struct PollResult {
  RelaySession session;
  PairingDeadline deadline;
};

using SnapshotPredicate = std::function<bool(const RelaySession&)>;

// The typed transport of the pairing relay for the new device and every
// shared operation; it cannot post a transfer. Each call validates its
// arguments before anything is sent, sends one request, checks the answer
// and turns a refused call into a PairingRelayRefusal kind. Payloads are
// opaque; nothing is logged and no message carries a payload, digest,
// token or identifier. Stateless between calls; its blocking sleeps keep it
// off the GUI thread. The operations are virtual so that a wrapper can
// forward them and hold one back.
class PairingRelayClient {
 public:
  explicit PairingRelayClient(std::shared_ptr<AuthenticatedTransport> transport, RelayClientClocks clocks = {});
  virtual ~PairingRelayClient();
  PairingRelayClient(const PairingRelayClient&) = delete;
  PairingRelayClient& operator=(const PairingRelayClient&) = delete;

  // The answer must keep the submitted session, account, key and commitment.
  virtual RelaySession create_session(std::string_view session_id, std::string_view account_id, std::string_view kid,
                                      std::span<const std::byte> c_N, std::span<const std::byte> code_digest,
                                      WallTime expires_at);
  // By the code digest alone; the caller compares the account.
  virtual RelaySession discover_session(std::span<const std::byte> code_digest);
  virtual PendingSessions pending_sessions();
  virtual RelaySession poll_session(std::string_view session_id, const RelaySession* previous = nullptr);
  // Polls until `accept` holds, within the deadline and the back-off. Every
  // failure leaving it carries the most-shortened deadline (deadline_of).
  virtual PollResult poll_until(std::string_view session_id, const PairingDeadline& deadline,
                                const SnapshotPredicate& accept, const RelaySession* previous = nullptr,
                                const PollBackoff& backoff = PollBackoff());
  virtual RelaySession post_approver_params(std::string_view session_id, std::span<const std::byte> payload,
                                            std::int64_t expected_generation, const RelaySession* previous = nullptr);
  virtual RelaySession post_open(std::string_view session_id, std::span<const std::byte> payload,
                                 std::int64_t expected_generation, const RelaySession* previous = nullptr);
  // Single attempt under the pinned boundary: no refresh, no replay; a 401
  // is PairingAuthRequiredError.
  virtual RelayReceipt post_ack(std::string_view session_id, std::span<const std::byte> ack,
                                std::int64_t expected_generation, std::optional<std::int64_t> credential_boundary,
                                const RelaySession* previous = nullptr);
  // One token refresh before an irreversible post; the boundary to pin.
  virtual std::int64_t pre_refresh();
  virtual std::int64_t credential_boundary();
  // Ends this device's participation only: no local write, no custody change.
  virtual void stop_participation(std::string_view session_id);

 protected:
  core::json::Value single_attempt_json(std::string_view path, core::json::Value body, net::HttpHeaders headers,
                                        std::optional<std::int64_t> credential_boundary, std::string_view operation);
  // Raises the refusal a single-attempt post ends with.
  [[noreturn]] virtual void raise_single_attempt_refusal(const PairingRelayRefusal& refusal) const;

 private:
  core::json::Value request_json(std::string_view method, std::string_view path, api::RequestOptions options,
                                 std::string_view operation);
  RelaySession post_opaque(std::string_view route, std::string_view operation, std::string_view session_id,
                           std::span<const std::byte> payload, std::size_t maximum, std::int64_t expected_generation,
                           const RelaySession* previous);
  void wait_before_next_poll(const PairingDeadline& deadline, const PollBackoff& backoff, int attempt,
                             std::optional<double> hint);
  WallTime wall_now() const { return clocks_.wall_clock(); }
  double monotonic_now() const { return clocks_.monotonic_clock(); }

  std::shared_ptr<AuthenticatedTransport> transport_;
  RelayClientClocks clocks_;
};

// The approving device's client: the shared operations and the one
// irreversible send. "pairing_transfer_exists" on it is TransferSentError,
// "pairing_idempotency_conflict" IdempotencyConflictError.
class ApproverRelayClient : public PairingRelayClient {
 public:
  using PairingRelayClient::PairingRelayClient;
  using TransferSentError = pairing::TransferSentError;
  using IdempotencyConflictError = pairing::IdempotencyConflictError;

  // Single attempt under the pinned boundary with the send intent's
  // version-7 idempotency key; never retried here.
  RelaySession post_transfer(std::string_view session_id, std::span<const std::byte> payload,
                             std::int64_t expected_generation, std::span<const std::byte> auth, std::string_view kid,
                             std::span<const std::byte> H, std::string_view idempotency_key,
                             std::optional<std::int64_t> credential_boundary);

 protected:
  [[noreturn]] void raise_single_attempt_refusal(const PairingRelayRefusal& refusal) const override;
};

}  // namespace elvarin::pairing
