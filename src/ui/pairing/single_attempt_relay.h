// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <memory>

#include "pairing/relay/relay_client.h"

namespace elvarin::ui {

// N's relay port for one controller run: every call goes to the wrapped
// port, except that the acknowledgement is posted at most once and the
// relay deletion is sent at most once. A second acknowledgement, or any
// failure of the first, marks the receipt unconfirmed, so the controller
// reads the relay for it instead of posting again.
//
// Thread: the controller's worker calls it; the flags are atomics the GUI
// thread reads after a step settled.
class SingleAttemptRelay final : public elvarin::pairing::PairingRelayClient {
 public:
  explicit SingleAttemptRelay(std::shared_ptr<elvarin::pairing::PairingRelayClient> wrapped);

  elvarin::pairing::RelaySession create_session(std::string_view session_id, std::string_view account_id,
                                                std::string_view kid, std::span<const std::byte> c_N,
                                                std::span<const std::byte> code_digest,
                                                elvarin::pairing::WallTime expires_at) override;
  elvarin::pairing::RelaySession discover_session(std::span<const std::byte> code_digest) override;
  elvarin::pairing::PendingSessions pending_sessions() override;
  elvarin::pairing::RelaySession poll_session(std::string_view session_id,
                                              const elvarin::pairing::RelaySession* previous = nullptr) override;
  elvarin::pairing::PollResult poll_until(
      std::string_view session_id, const elvarin::pairing::PairingDeadline& deadline,
      const elvarin::pairing::SnapshotPredicate& accept, const elvarin::pairing::RelaySession* previous = nullptr,
      const elvarin::pairing::PollBackoff& backoff = elvarin::pairing::PollBackoff()) override;
  elvarin::pairing::RelaySession post_approver_params(
      std::string_view session_id, std::span<const std::byte> payload, std::int64_t expected_generation,
      const elvarin::pairing::RelaySession* previous = nullptr) override;
  elvarin::pairing::RelaySession post_open(std::string_view session_id, std::span<const std::byte> payload,
                                           std::int64_t expected_generation,
                                           const elvarin::pairing::RelaySession* previous = nullptr) override;
  // Once: a later call raises the 503 "pairing_relay_unavailable" refusal
  // without contacting the relay. A refusal of the one post marks the
  // receipt unconfirmed when it is retryable; a connection failure becomes
  // that 503 refusal; any failure but a final refusal marks it.
  elvarin::pairing::RelayReceipt post_ack(std::string_view session_id, std::span<const std::byte> ack,
                                          std::int64_t expected_generation,
                                          std::optional<std::int64_t> credential_boundary,
                                          const elvarin::pairing::RelaySession* previous = nullptr) override;
  std::int64_t pre_refresh() override;
  std::int64_t credential_boundary() override;
  // Sent at most once; later calls do nothing.
  void stop_participation(std::string_view session_id) override;

  bool ack_attempted() const noexcept { return ack_attempted_.load(); }
  bool receipt_unconfirmed() const noexcept { return receipt_unconfirmed_.load(); }
  bool deleted() const noexcept { return deleted_.load(); }
  // A resumed row that shows an attempt without delivery.
  void mark_attempted_unconfirmed() noexcept {
    ack_attempted_.store(true);
    receipt_unconfirmed_.store(true);
  }

 private:
  std::shared_ptr<elvarin::pairing::PairingRelayClient> wrapped_;
  std::atomic<bool> ack_attempted_{false};
  std::atomic<bool> receipt_unconfirmed_{false};
  std::atomic<bool> deleted_{false};
};

}  // namespace elvarin::ui
