// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pairing/discovery/deny_outcome.h"
#include "pairing/discovery/discovery_ports.h"
#include "pairing/relay/relay_client.h"

namespace elvarin::pairing {

// Finds out, on a device holding full custody, whether a new device of the
// same account waits in the relay (one boolean for the banner), and stops
// all of the account's waiting requests at once (deny-all). Lists run 60 to
// 90 s apart (jittered), later after failures; every relay call is a job
// on the pairing worker whose settlement comes back through `deliver` and
// is applied only while its flight, account, fence and exposure still hold.
// Nothing of a relay document leaves it.
//
// Thread: the GUI thread for construction, every public call and every
// settlement. The worker's checks read a locked mirror of the fields that
// fence a job (account, fence, epoch, foreground, lock, auth stop, deny).
class PendingPairingCoordinator {
 public:
  using PendingChanged = std::function<void(bool pending)>;
  using DenialFinished = std::function<void(const DenyOutcome& outcome)>;

  // Starts dormant: background and locked, until the owner says otherwise.
  PendingPairingCoordinator(std::optional<std::string> account, DiscoveryPorts ports, PendingChanged pending_changed,
                            DenialFinished denial_finished);
  ~PendingPairingCoordinator();
  PendingPairingCoordinator(const PendingPairingCoordinator&) = delete;
  PendingPairingCoordinator& operator=(const PendingPairingCoordinator&) = delete;

  void set_account(std::optional<std::string> account);
  void update(std::optional<bool> foreground = std::nullopt, std::optional<bool> locked = std::nullopt);
  void application_active(bool active) { update(active, std::nullopt); }
  void session_locked(bool locked = true) { update(std::nullopt, locked); }
  // Sets aside the requests waiting now; a new one shows the banner again.
  void not_now();
  void deny_all();
  void poll();
  bool has_pending() const noexcept { return pending_; }

 private:
  struct Token {
    std::optional<std::string> account;
    CredentialFence fence;
    std::uint64_t epoch = 0;
    bool operator==(const Token&) const = default;
  };
  struct Settlement {
    bool discarded = false;  // the worker dropped the job unrun
    bool answered = false;   // the operation ran and returned
    PendingSessions sessions;
    std::exception_ptr error;
  };
  using Operation = std::function<PendingSessions(PairingRelayClient& relay)>;
  using Settled = void (PendingPairingCoordinator::*)(Settlement& settlement);
  struct Mirror;
  class JobRun;

  Token token() const { return {account_, generation_, epoch_}; }
  bool current(const Token& token) const;
  bool exposed() const;
  void sync_mirror();
  void publish(bool pending);
  void reconcile();
  void cancel_wake();
  void start_list();
  void request(Operation operation, Settled settled, bool discovery);
  void settle(std::uint64_t flight, const Token& token, std::uint64_t account_epoch, Settled settled,
              Settlement& settlement);
  void listed(Settlement& settlement);
  void refreshed(Settlement& settlement);
  void deleted(Settlement& settlement);
  void delete_next();
  void book_failure(const std::exception_ptr& error, bool stop_authentication = true);
  void complete(const DenyOutcome& outcome);
  void abort(const std::optional<Token>& token = std::nullopt);
  void finish_early(DenyOutcome outcome);
  double now() const { return ports_.clock(); }

  DiscoveryPorts ports_;
  PendingChanged pending_changed_;
  DenialFinished denial_finished_;
  std::shared_ptr<Mirror> mirror_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::optional<std::string> account_;
  CredentialFence generation_;
  bool foreground_ = false;
  bool locked_ = true;
  bool auth_stopped_ = false;
  std::uint64_t epoch_ = 0;
  std::uint64_t account_epoch_ = 0;
  std::shared_ptr<WakeHandle> wake_;
  std::uint64_t wake_id_ = 0;
  std::optional<std::uint64_t> flight_;
  std::uint64_t next_flight_ = 0;
  bool denying_ = false;
  std::optional<Token> denial_token_;
  double deadline_ = 0.0;
  double retry_deadline_ = 0.0;
  double deny_retry_deadline_ = 0.0;
  int failures_ = 0;
  bool pending_ = false;
  std::set<std::string> pending_ids_;
  std::set<std::string> suppressed_;

  // The running deny-all's walk.
  PendingSessions rows_;
  std::size_t next_row_ = 0;
  DenyOutcome tally_;
};

}  // namespace elvarin::pairing
