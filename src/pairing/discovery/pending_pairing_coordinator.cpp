// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/discovery/pending_pairing_coordinator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <utility>

#include "core/diagnostics/runtime_logging.h"
#include "core/error.h"
#include "pairing/discovery/pinned_discovery_transport.h"
#include "pairing/discovery/retry_plan.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

constexpr double kListIntervalSeconds = 60.0;
constexpr double kListJitterSeconds = 30.0;

bool is_boundary_change(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const PairingBoundaryChangedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void require_ports(const DiscoveryPorts& ports) {
  if (!ports.client || !ports.readiness || !ports.submit || !ports.schedule || !ports.deliver || !ports.clock ||
      !ports.wall_clock || !ports.jitter)
    throw core::ValueError("Pending pairing discovery needs every port.");
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const DenyOutcome& o) {
  return out << "DenyOutcome(cancelled=" << o.cancelled << ", failed=" << o.failed
             << ", already_transferred=" << o.already_transferred << ", discovery_failed=" << o.discovery_failed
             << ", blocked_by_retry_after=" << o.blocked_by_retry_after << ", aborted=" << o.aborted << ")";
}

// What the worker may read of the coordinator: written on the GUI thread
// under the lock, read on the worker under it. Advisory only: the
// settlement checks again before anything is applied.
struct PendingPairingCoordinator::Mirror {
  explicit Mirror(std::shared_ptr<DiscoveryClientPort> port) : client(std::move(port)) {}

  bool current(const Token& token) {
    const std::lock_guard guard(lock);
    return token == this->token && token.fence == client->credential_boundary();
  }
  bool exposed() {
    const std::lock_guard guard(lock);
    return token.account && !token.account->empty() && foreground && !locked && !auth_stopped &&
           token.fence == client->credential_boundary();
  }
  bool is_denying() {
    const std::lock_guard guard(lock);
    return denying;
  }

  const std::shared_ptr<DiscoveryClientPort> client;
  std::mutex lock;
  Token token;
  bool foreground = false;
  bool locked = true;
  bool auth_stopped = false;
  bool denying = false;
};

// One job on the worker. Settles exactly once through `deliver`: with its
// result when it ran, as discarded when the worker dropped it unrun, so
// the flight never stays taken.
class PendingPairingCoordinator::JobRun {
 public:
  using Body = std::function<void(Settlement&)>;
  using Send = std::function<void(std::shared_ptr<Settlement>)>;

  JobRun(Body body, Send send) : body_(std::move(body)), send_(std::move(send)) {}
  ~JobRun() {
    if (ran_) return;
    auto settlement = std::make_shared<Settlement>();
    settlement->discarded = true;
    try {
      send_(std::move(settlement));
    } catch (...) {
      // A deliver port that is gone leaves nothing to settle.
    }
  }
  JobRun(const JobRun&) = delete;
  JobRun& operator=(const JobRun&) = delete;

  void run() {
    ran_ = true;
    auto settlement = std::make_shared<Settlement>();
    body_(*settlement);
    try {
      send_(std::move(settlement));
    } catch (...) {
    }
  }

 private:
  Body body_;
  Send send_;
  bool ran_ = false;
};

PendingPairingCoordinator::PendingPairingCoordinator(std::optional<std::string> account, DiscoveryPorts ports,
                                                     PendingChanged pending_changed, DenialFinished denial_finished)
    : ports_(std::move(ports)),
      pending_changed_(std::move(pending_changed)),
      denial_finished_(std::move(denial_finished)) {
  require_ports(ports_);
  if (!ports_.logger) {
    ports_.logger = [](std::string_view event, std::span<const core::diagnostics::LogField> fields) {
      core::diagnostics::log_event(event, fields);
    };
  }
  mirror_ = std::make_shared<Mirror>(ports_.client);
  if (account && !account->empty()) account_ = std::move(account);
  generation_ = ports_.client->credential_boundary();
  sync_mirror();
}

PendingPairingCoordinator::~PendingPairingCoordinator() {
  alive_.reset();
  cancel_wake();
}

bool PendingPairingCoordinator::current(const Token& t) const {
  return t == token() && t.fence == ports_.client->credential_boundary();
}

bool PendingPairingCoordinator::exposed() const {
  return account_ && foreground_ && !locked_ && !auth_stopped_ && generation_ == ports_.client->credential_boundary();
}

void PendingPairingCoordinator::sync_mirror() {
  const std::lock_guard guard(mirror_->lock);
  mirror_->token = token();
  mirror_->foreground = foreground_;
  mirror_->locked = locked_;
  mirror_->auth_stopped = auth_stopped_;
  mirror_->denying = denying_;
}

void PendingPairingCoordinator::publish(bool pending) {
  if (pending == pending_) return;
  pending_ = pending;
  if (pending_changed_) pending_changed_(pending);
}

void PendingPairingCoordinator::set_account(std::optional<std::string> account) {
  if (account && account->empty()) account.reset();
  const auto fence = ports_.client->credential_boundary();
  if (account == account_ && fence == generation_) return;
  cancel_wake();
  abort();
  const bool account_changed = account != account_;
  account_ = std::move(account);
  generation_ = fence;
  ++epoch_;
  auth_stopped_ = false;
  suppressed_.clear();
  pending_ids_.clear();
  if (account_changed) {
    ++account_epoch_;
    deadline_ = retry_deadline_ = deny_retry_deadline_ = 0.0;
    failures_ = 0;
  }
  sync_mirror();
  publish(false);
  update();
}

void PendingPairingCoordinator::update(std::optional<bool> foreground, std::optional<bool> locked) {
  if (foreground) foreground_ = *foreground;
  if (locked) locked_ = *locked;
  if (!exposed()) {
    ++epoch_;
    abort();
    pending_ids_.clear();
    publish(false);
  }
  reconcile();
}

void PendingPairingCoordinator::not_now() {
  suppressed_.insert(pending_ids_.begin(), pending_ids_.end());
  publish(false);
}

void PendingPairingCoordinator::poll() {
  if (flight_ || denying_) return;
  if (!exposed() || now() < deadline_) {
    reconcile();
    return;
  }
  start_list();
}

void PendingPairingCoordinator::cancel_wake() {
  if (wake_) wake_->cancel();
  wake_.reset();
}

void PendingPairingCoordinator::reconcile() {
  cancel_wake();
  sync_mirror();
  if (!exposed()) {
    publish(false);
    return;
  }
  if (flight_ || denying_) return;
  const auto id = ++wake_id_;
  const auto bound = token();
  std::weak_ptr<int> alive = alive_;
  wake_ = ports_.schedule(std::max(0.0, deadline_ - now()), [this, alive, id, bound] {
    if (alive.expired() || id != wake_id_ || !wake_) return;
    wake_.reset();
    if (current(bound)) poll();
  });
}

void PendingPairingCoordinator::start_list() {
  double jitter = ports_.jitter();
  if (!std::isfinite(jitter) || jitter < 0 || jitter >= 1) jitter = 0;
  deadline_ = std::max(deadline_, now() + kListIntervalSeconds + kListJitterSeconds * jitter);
  request([](PairingRelayClient& relay) { return relay.pending_sessions(); }, &PendingPairingCoordinator::listed, true);
}

void PendingPairingCoordinator::request(Operation operation, Settled settled, bool discovery) {
  const auto bound = token();
  const auto account_epoch = account_epoch_;
  const auto flight = ++next_flight_;
  flight_ = flight;
  sync_mirror();

  auto mirror = mirror_;
  auto readiness = ports_.readiness;
  auto admitted = [mirror, readiness, account = bound.account.value_or("")] {
    if (!mirror->exposed()) return false;
    try {
      const auto answer = readiness(account);
      return answer.eligibility == PairingEligibility::ELIGIBLE && !answer.busy;
    } catch (...) {
      return false;
    }
  };
  JobRun::Body body = [mirror, admitted, operation = std::move(operation), bound, discovery](Settlement& settlement) {
    try {
      if (!mirror->current(bound) || !mirror->exposed()) return;
      const bool denying = mirror->is_denying();
      if (discovery && !denying && !admitted()) return;
      auto transport = std::make_shared<PinnedDiscoveryTransport>(
          mirror->client, bound.fence, [mirror, bound] { return mirror->current(bound) && mirror->exposed(); });
      PairingRelayClient relay(transport);
      settlement.sessions = operation(relay);
      settlement.answered = true;
      if (discovery && !denying && !admitted()) {
        settlement.answered = false;
        settlement.sessions.clear();
      }
    } catch (...) {
      settlement.error = std::current_exception();
    }
  };
  std::weak_ptr<int> alive = alive_;
  JobRun::Send send = [deliver = ports_.deliver, alive, this, flight, bound, account_epoch,
                       settled](std::shared_ptr<Settlement> settlement) {
    deliver([alive, this, flight, bound, account_epoch, settled, settlement] {
      if (alive.expired()) return;
      settle(flight, bound, account_epoch, settled, *settlement);
    });
  };
  auto run = std::make_shared<JobRun>(std::move(body), std::move(send));
  try {
    ports_.submit([run] { run->run(); });
  } catch (...) {
    if (flight_ == flight) flight_.reset();
    abort();
    reconcile();
  }
}

void PendingPairingCoordinator::settle(std::uint64_t flight, const Token& bound, std::uint64_t account_epoch,
                                       Settled settled, Settlement& settlement) {
  if (!flight_ || *flight_ != flight) return;
  flight_.reset();
  if (settlement.discarded) {
    abort();
    reconcile();
    return;
  }
  const bool boundary_changed = is_boundary_change(settlement.error);
  if (current(bound) && exposed()) {
    if (boundary_changed) {
      abort(bound);
      reconcile();
      return;
    }
    (this->*settled)(settlement);
    return;
  }
  if (settlement.error && !boundary_changed && bound.account == account_ && account_epoch == account_epoch_)
    book_failure(settlement.error, false);
  abort(bound);
  if (denying_ && exposed()) {
    if (now() < deny_retry_deadline_) {
      DenyOutcome blocked;
      blocked.blocked_by_retry_after = true;
      finish_early(blocked);
    } else {
      start_list();
    }
    return;
  }
  reconcile();
}

void PendingPairingCoordinator::listed(Settlement& settlement) {
  if (settlement.error) {
    book_failure(settlement.error);
    if (denying_) {
      DenyOutcome failed;
      failed.discovery_failed = true;
      complete(failed);
      return;
    }
    reconcile();
    return;
  }
  if (!settlement.answered) {
    abort();
    publish(false);
    reconcile();
    return;
  }
  failures_ = 0;
  if (denying_) {
    rows_ = std::move(settlement.sessions);
    request(
        [](PairingRelayClient& relay) {
          relay.pre_refresh();
          return PendingSessions{};
        },
        &PendingPairingCoordinator::refreshed, false);
    return;
  }
  const auto wall = ports_.wall_clock();
  pending_ids_.clear();
  for (const auto& row : settlement.sessions)
    if (row.account_id == account_ && row.state == RelayState::CREATED && row.expires_at > wall)
      pending_ids_.insert(row.session_id);
  publish(std::any_of(pending_ids_.begin(), pending_ids_.end(),
                      [this](const std::string& id) { return !suppressed_.contains(id); }));
  reconcile();
}

void PendingPairingCoordinator::book_failure(const std::exception_ptr& error, bool stop_authentication) {
  const auto plan = plan_retry(error, failures_);
  const double at = now();
  if (plan.unauthorized && !denying_ && stop_authentication) auth_stopped_ = true;
  if (plan.deny_window) deny_retry_deadline_ = std::max(deny_retry_deadline_, at + *plan.deny_window);
  failures_ = plan.failures;
  retry_deadline_ = std::max(retry_deadline_, at + plan.delay);
  deadline_ = std::max(deadline_, retry_deadline_);
}

}  // namespace elvarin::pairing
