// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/pairing/local_adoption.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "pairing/approver/approver_lock_order.h"
#include "pairing/approver/approver_records.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/gate_token.h"
#include "pairing/relay/relay_client.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// What the ceremony needs of A's custody for the pairing account.
struct ApproverCustody {
  // The account's record, read for the recovery purpose; none when absent.
  std::function<std::optional<custody::CustodyRecord>(const std::string& account_id)> read_record;
  // The store accepts the account as active and no erase is pending.
  std::function<bool(const std::string& account_id)> admits;
  // Compare-and-replace of the record (custody errors pass through).
  std::function<void(const custody::CustodyRecord& expected, const custody::CustodyRecord& replacement)> replace;
};
// The port over a real store; `active_account` names the signed-in account.
ApproverCustody custody_port(std::shared_ptr<custody::CustodyStore> store,
                             std::function<std::optional<std::string>()> active_account);

// The custody operation leases (acquire gives a lease or nothing).
struct ApproverOperationGuard {
  std::function<std::optional<std::uint64_t>(const std::string& account_id, std::string_view operation)> acquire;
  std::function<void(const std::string& account_id, std::uint64_t lease)> release;
};
// The process-wide custody operation guard.
ApproverOperationGuard process_operation_guard();

struct ApproverSessionPorts {
  std::shared_ptr<ApproverRelayClient> relay;
  std::shared_ptr<ApproverSecrets> secrets;
  ApproverCustody custody;
  // The registry's identity of the account's current key; raises when the
  // registry names another account or key.
  std::function<ApproverPublicIdentity(const std::string& account_id, const std::string& kid)> public_identity;
  // Default: an empty authority.
  std::function<crypto::pairing::LocalAuthority()> authority_provider;
  std::function<double()> wall_clock;       // Unix seconds; default: the system's
  std::function<double()> monotonic_clock;  // seconds; default: the system's
  // Default: the system's secure random source.
  std::function<security::SecureBytes(std::size_t size)> random_bytes;
  // None refuses every confirmation.
  std::shared_ptr<ApproverGateIssuer> gate_issuer;
  // Default: the process-wide guard.
  std::optional<ApproverOperationGuard> operation_guard;
  // The signed-in session's credential fence, or none.
  std::function<std::optional<std::int64_t>()> credential_boundary;
  // "after_refresh", "after_adopt", "after_posted" during confirm.
  std::function<void(std::string_view stage)> checkpoint_hook;
};

// The approving device's ceremony for one account and one relay session:
// joins by the discovered snapshot, posts A's parameters, checks N's
// opening against its commitment, shows the fingerprint, and after a gated
// confirmation adopts the merged checkpoints, stores the send intent, posts
// the transfer exactly once and reconciles N's acknowledgement for a day.
// Every state change is stored before the network call that depends on it;
// every relay snapshot is checked against the bound identity.
//
// No operation raises; every outcome is an ApproverUpdate. Nothing is
// logged and no update carries a key, payload or identifier value.
//
// Thread: synchronous, on the controller's serial worker, under a
// re-entrant ceremony lock; request_mismatch, request_local_cleanup and
// invalidate may come from any thread and never wait for it.
// Lock order: the ceremony lock, custody's lock, the issuer's lock; the
// dispatch lock (which decides a mismatch against the transfer claim)
// before the issuer's. confirm holds the ceremony lock across its network
// calls; a mismatch request never waits for it.
class ApproverSession {
 public:
  static constexpr double kCeremonySeconds = 300;
  static constexpr double kFailedPollWait = 1.0;
  static constexpr double kMissingAckHint = 5.0;

  explicit ApproverSession(ApproverSessionPorts ports);
  ~ApproverSession();
  ApproverSession(const ApproverSession&) = delete;
  ApproverSession& operator=(const ApproverSession&) = delete;

  ApproverUpdate begin(const std::string& account_id, const RelaySession& discovered);
  ApproverUpdate advance(std::int64_t attempt = 0);
  ApproverUpdate receive(const ApproverInput& input);
  std::optional<ApproverConfirmation> pending_confirmation();
  ApproverUpdate confirm(const ApproverConfirmation& confirmation, const GateTokenHandle& token);
  ApproverUpdate cancel();
  bool request_mismatch();
  ApproverUpdate mismatch();
  void request_local_cleanup();
  // The invalidation flag and the gate tokens only, without the ceremony
  // lock: a running step stops before its next relay call.
  void request_invalidation();
  ApproverUpdate invalidate();
  ApproverUpdate resume(const std::string& account_id, const std::string& session_id);
  ApproverUpdate reconcile(std::int64_t attempt = 0);
  std::optional<std::int64_t> display_remaining_seconds();

  // The poll back-off: five attempts, at most five seconds.
  static const PollBackoff& backoff();

 private:
  struct Failure;
  struct Termination;

  // Updates and endings.
  ApproverUpdate plain();
  ApproverUpdate with_condition(ApproverUpdate update, ApproverCondition condition);
  ApproverUpdate local(ApproverLocalCondition condition, ApproverDisposition disposition);
  ApproverUpdate terminate(ApproverState phase, ApproverReason reason,
                           std::optional<ApproverCondition> condition = std::nullopt);
  ApproverUpdate terminate_with(ApproverState phase, std::string_view reason,
                                std::optional<ApproverCondition> condition);
  ApproverUpdate failure(ApproverCondition condition, std::int64_t attempt);
  ApproverUpdate classify(const std::exception_ptr& error, std::int64_t attempt);
  ApproverUpdate classify_guarded(const std::exception_ptr& error, std::int64_t attempt);
  ApproverUpdate end_posted(std::string_view reason);
  void delete_once();

  // Pre-posted steps.
  ApproverUpdate process(const RelaySession& snapshot, std::string_view kind);
  void post_params();
  void reach_compare(const RelaySession& snapshot, const custody::CustodyRecord& record);
  void invalidate_tokens();
  std::vector<std::byte> pin_uak(const custody::CustodyRecord& record, const ApproverPublicIdentity& identity);
  custody::CustodyRecord require_custody();
  void save_row(ApproverRow row);
  void shorten_deadline(const RelaySession& snapshot);
  bool deadline_passed();
  double pacing_remaining();

  // Confirmation and receipt.
  ApproverUpdate confirm_locked(const ApproverConfirmation& confirmation, const GateTokenHandle& token);
  bool admitted(std::optional<std::int64_t> boundary);
  ApproverUpdate admission_refused();
  void adopt(const custody::CustodyRecord& prepared, const std::vector<crypto::pairing::Checkpoint>& merged,
             std::optional<std::int64_t> pinned);
  bool claim(std::optional<std::int64_t> pinned);
  ApproverUpdate finish_send(const std::exception_ptr& error);
  ApproverUpdate receipt(const RelaySession& snapshot);

  double wall_now() const;
  double monotonic_now() const;
  bool invalidated() const noexcept { return invalidated_.load(); }

  ApproverSessionPorts ports_;
  RankedRecursiveMutex ceremony_lock_{ApproverLockRank::CEREMONY};
  std::mutex dispatch_lock_;
  bool transfer_claimed_ = false;  // guarded by dispatch_lock_
  std::atomic<bool> invalidated_{false};
  std::atomic<bool> mismatch_requested_{false};
  std::atomic<bool> delete_attempted_{false};

  std::mutex account_mutex_;
  std::string account_;  // guarded by account_mutex_: read without the ceremony lock
  std::optional<ApproverRow> row_;
  std::shared_ptr<const RelaySession> last_;
  std::optional<ApproverConfirmation> confirmation_;
  std::optional<PairingDeadline> deadline_;
  std::optional<double> display_expiry_;
  std::optional<std::int64_t> boundary_;
  std::optional<GateBinding> binding_;
  bool polling_stopped_ = false;
  bool resumed_ = false;
  double next_poll_ = 0;
};

std::ostream& operator<<(std::ostream& out, const ApproverSession& session);

}  // namespace elvarin::pairing
