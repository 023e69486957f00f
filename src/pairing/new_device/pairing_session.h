// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/local_adoption.h"
#include "pairing/new_device/new_device_vocabulary.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_protocol.h"
#include "pairing/relay/relay_timing.h"
#include "pairing/store/pairing_catalogue_row.h"
#include "pairing/store/pairing_records.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {
class CustodyStore;
}

namespace elvarin::pairing {
class PairingSessionSecrets;
}

namespace elvarin::pairing::new_device {

// What the session is built over. Every member is required except the
// back-off.
struct PairingSessionPorts {
  std::shared_ptr<PairingRelayClient> relay;
  std::shared_ptr<PairingSessionSecrets> secrets;
  std::shared_ptr<custody::CustodyStore> custody;
  std::function<WallTime()> wall_clock;
  std::function<double()> monotonic_clock;
  std::function<crypto::pairing::LocalAuthority()> authority;
  // The encoded checkpoint list of the account's live custody record (an
  // empty list when there is none).
  std::function<crypto::pairing::Bytes()> live_checkpoint;
  // n cryptographically secure random bytes.
  std::function<security::SecureBytes(std::size_t n)> random_bytes;
  // None, a revision, or a raise.
  std::function<std::optional<PairedRevision>()> recovery_revision;
  PollBackoff backoff = PollBackoff();
};

// The new device's side of one pairing ceremony for one account. Every
// step that matters is made durable in the new-device store before the
// next network call, so a restart resumes without repeating an
// irreversible request. Each public call does one bounded step of work,
// never sleeps, never raises, and answers the snapshot to show.
//
// Thread: no locks. The owner calls every operation from one worker, one
// at a time; only request_cancel may be called from another thread.
class PairingSession {
 public:
  // core::ValueError "Pairing session ports are incomplete." when a
  // required port is missing.
  explicit PairingSession(PairingSessionPorts ports);
  ~PairingSession();
  PairingSession(const PairingSession&) = delete;
  PairingSession& operator=(const PairingSession&) = delete;

  PairingView create(std::string_view account_id, std::string_view kid,
                     std::optional<crypto::pairing::Bytes> live_checkpoint = std::nullopt);
  PairingView resume(std::string_view account_id, std::string_view session_id);
  // A snapshot passed in is treated as if it had just been polled.
  PairingView advance(const std::optional<RelaySession>& snapshot = std::nullopt);
  // The one local decision at the gate; only a boolean is a decision.
  PairingView confirm(bool matches);
  template <class B>
  requires(!std::same_as<B, bool>) PairingView confirm(B)
  = delete;
  PairingView cancel();
  // Any thread: the next advance or confirm acts on it.
  void request_cancel() noexcept { cancel_requested_.store(true); }
  // Ends the ceremony as cancelled at an account or custody boundary; a
  // failure of the row read or the staging discard reaches the caller.
  void invalidate();
  // Drops the in-memory secrets and keeps every durable state.
  void release_transient() noexcept;
  // After an acknowledgement attempt whose result was not seen: reads the
  // relay's retained receipt; never posts.
  PairingView reconcile_receipt();

  const std::optional<std::string>& session_id() const noexcept { return session_id_; }
  PairingOutcome outcome() const noexcept { return {terminal_, phase_, installed_}; }
  std::optional<RetryableState> retryable_state() const noexcept { return retryable_; }
  // Suspended by a vault refusal or an unknown custody commit.
  bool blocked() const noexcept { return blocked_; }
  // The owner's say on whether the install may go ahead.
  void set_installation_allowed(std::function<bool()> allowed) { installation_allowed_ = std::move(allowed); }
  PairingView snapshot() const;

 private:
  // Ceremony steps.
  void create_steps(std::string_view account_id, std::string_view kid,
                    std::optional<crypto::pairing::Bytes> live_checkpoint);
  void resume_steps(std::string_view account_id, std::string_view session_id);
  void advance_steps(const std::optional<RelaySession>& snapshot, bool& polled, int& attempts);
  void confirm_steps(bool matches);
  void open_once();
  void accept_before_gate(const RelaySession& snapshot);
  void accept_after_gate(const RelaySession& snapshot);
  void pin_params(const RelaySession& snapshot);
  void end_from_relay(const RelaySession& snapshot);
  void validate_binding(const RelaySession& snapshot) const;
  crypto::pairing::Bytes rebuild_transcript();
  bool prepare_comparison();
  void validate_confirmation();
  crypto::pairing::Bytes opening_body() const;

  // Transfer, verification and install.
  void poll_for_transfer(bool& polled, int& attempts);
  void retain_transfer(const RelaySession& snapshot);
  void admission_check();
  void verify_retained();
  void install(const crypto::pairing::CustodyUnit& unit);
  std::optional<std::string> post_acknowledgement(const PairingAckEnvelope& envelope);
  // The install goes on once a receipt is known.
  PairingView advance_after_receipt();
  void stage_and_commit(const crypto::pairing::CustodyUnit& unit, const crypto::pairing::Bytes& checkpoint,
                        PairingCatalogueRow row, const std::string& receipt_digest);
  void commit(const crypto::pairing::Bytes& checkpoint);
  void settle_installed();
  void repair_commit_evidence(PairingCatalogueRow& row);
  void schedule_next_ack(const std::exception_ptr& failure);
  bool discard_staging();
  bool committed_to_install();
  PairingDeadline retention_deadline(const PairingRetainedTransfer& transfer) const;

  // Shared machinery.
  void handle(std::exception_ptr failure, bool creating);
  void finish(PairingTerminal terminal, bool relay_cancelled = false);
  void retry_cleanup();
  void forget_transient() noexcept;
  void save(PairingSessionRecordFields fields);
  PairingSessionRecordFields current_fields() const;
  void carry_deadline(const PairingDeadline& candidate);
  void shorten_by(const RelaySession& snapshot);
  void require_active() const;
  void schedule_next_poll(const std::exception_ptr& failure, int attempts);
  bool live() const noexcept { return !terminal_ && !blocked_; }
  bool ended() const noexcept { return terminal_.has_value() && !blocked_; }
  double wall_seconds() const;

  PairingSessionPorts ports_;
  std::optional<PairingSessionRecord> record_;
  std::optional<PairingDeadline> deadline_;
  std::optional<RelaySession> previous_;
  PairingPhase phase_ = PairingPhase::CREATED;
  std::optional<PairingTerminal> terminal_;
  bool blocked_ = false;
  std::atomic<bool> cancel_requested_{false};
  bool relay_cancelled_ = false;
  std::function<bool()> installation_allowed_ = [] { return true; };
  std::optional<std::string> account_id_;
  std::optional<std::string> session_id_;
  std::optional<RetryableState> retryable_;
  std::optional<crypto::pairing::PreparedFingerprint> prepared_;
  bool params_pinned_ = false;
  bool installed_ = false;
  double next_poll_at_ = 0;
  int failed_polls_ = 0;
  int failed_acks_ = 0;
  double next_ack_at_ = 0;
  bool pre_post_polled_ = false;
};

}  // namespace elvarin::pairing::new_device
