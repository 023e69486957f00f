// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_repair_owner.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "net_port/transport_error.h"

namespace elvarin::sealing {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a run: the owner stopped being current.
class RepairCancelled : public core::Error {
 public:
  RepairCancelled() : core::Error("Sealing repair cancelled.") {}
  std::string_view type_token() const noexcept override { return "RepairCancelled"; }
};

bool is_terminal(const SealingRepairResult& result) {
  if (result.status == RepairStatus::INVALID_REQUEST || result.status == RepairStatus::ORGANISATION_CONTENT_BLOCKED) {
    return true;
  }
  if (result.reason == RepairReason::EMPTY_REMAINING) return true;
  if (result.error_code == "client_upgrade_required") return true;
  return std::any_of(result.terminal_outcomes.begin(), result.terminal_outcomes.end(),
                     [](const TerminalOutcomeCount& row) { return row.outcome == "unsealable"; });
}

// The worker client behind the owner's currency test: every call is tested
// before and after, whatever its outcome, and an HTTP transport failure
// becomes RepairTransportUnavailable.
class FencedClient final : public SealingTransitionClient {
 public:
  FencedClient(std::shared_ptr<SealingTransitionClient> inner, std::function<void()> test)
      : inner_(std::move(inner)), test_(std::move(test)) {}

  std::uint64_t credential_boundary() override { return inner_->credential_boundary(); }
  core::json::Value fetch_content_mode(std::uint64_t boundary) override {
    return fenced([&] { return inner_->fetch_content_mode(boundary); });
  }
  core::json::Value start_sealing(std::uint64_t boundary) override {
    return fenced([&] { return inner_->start_sealing(boundary); });
  }
  core::json::Value seal_account(std::uint64_t boundary) override {
    return fenced([&] { return inner_->seal_account(boundary); });
  }
  void mark_sealed_v2_ready(std::uint64_t boundary) override {
    fenced([&] {
      inner_->mark_sealed_v2_ready(boundary);
      return 0;
    });
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects, std::uint64_t boundary) override {
    return fenced([&] { return inner_->seal_objects(objects, boundary); });
  }
  void close() override { inner_->close(); }

 private:
  template <class Call>
  auto fenced(const Call& call) -> decltype(call()) {
    test_();
    try {
      auto answer = call();
      test_();
      return answer;
    } catch (const net::TransportError&) {
      test_();
      throw RepairTransportUnavailable();
    } catch (...) {
      test_();
      throw;
    }
  }

  std::shared_ptr<SealingTransitionClient> inner_;
  std::function<void()> test_;
};

// The fenced client as a repair run's transport, without transition guards.
class DirectRepairClient final : public SealingRepairClient {
 public:
  explicit DirectRepairClient(std::shared_ptr<SealingTransitionClient> client) : client_(std::move(client)) {}
  void seal_account(std::optional<std::uint64_t> boundary) override {
    client_->seal_account(boundary.value_or(client_->credential_boundary()));
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                        std::optional<std::uint64_t> boundary) override {
    return client_->seal_objects(objects, boundary.value_or(client_->credential_boundary()));
  }

 private:
  std::shared_ptr<SealingTransitionClient> client_;
};

}  // namespace

std::string_view to_token(RepairOwnerState state) noexcept {
  switch (state) {
    case RepairOwnerState::IDLE:
      return "idle";
    case RepairOwnerState::RUNNING:
      return "running";
    case RepairOwnerState::WAITING_FOR_NETWORK:
      return "waiting_for_network";
    case RepairOwnerState::PAUSED:
      return "paused";
    case RepairOwnerState::TERMINAL_UNSUPPORTED:
      return "terminal_unsupported";
    case RepairOwnerState::SEALED:
      return "sealed";
  }
  return "paused";
}

std::shared_ptr<SealingRepairOwner> SealingRepairOwner::create(std::string account_id, std::uint64_t generation,
                                                               SealingRepairServices services) {
  if (!services.current_session || !services.credential_boundary || !services.client_factory) {
    throw core::TypeError("A repair owner needs its session services.");
  }
  return std::shared_ptr<SealingRepairOwner>(
      new SealingRepairOwner(std::move(account_id), generation, std::move(services)));
}

SealingRepairOwner::SealingRepairOwner(std::string account_id, std::uint64_t generation, SealingRepairServices services)
    : account_id_(std::move(account_id)), generation_(generation), services_(std::move(services)) {
  try {
    boundary_ = services_.credential_boundary();
  } catch (...) {
    boundary_.reset();  // an unreadable boundary: the owner is never current
  }
}

RepairOwnerState SealingRepairOwner::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

SealingProgress SealingRepairOwner::progress() const {
  std::lock_guard guard(lock_);
  return progress_;
}

std::optional<SealingRepairResult> SealingRepairOwner::last_result() const {
  std::lock_guard guard(lock_);
  return last_result_;
}

bool SealingRepairOwner::current() const {
  if (cancelled_.load() || !boundary_) return false;
  try {
    const std::optional<RepairSession> session = services_.current_session();
    if (!session || session->first != account_id_ || session->second != generation_) return false;
    return services_.credential_boundary() == *boundary_;
  } catch (...) {
    return false;  // a window that cannot answer holds no session
  }
}

void SealingRepairOwner::test() const {
  if (!current()) throw RepairCancelled();
}

void SealingRepairOwner::cancel() {
  {
    std::lock_guard guard(cancel_mutex_);
    cancelled_.store(true);
  }
  cancel_signal_.notify_all();
  std::lock_guard guard(lock_);
  state_ = RepairOwnerState::PAUSED;
  background_done_.notify_all();
}

void SealingRepairOwner::publish(RepairOwnerState state) {
  {
    std::lock_guard guard(lock_);
    test();
    state_ = state;
  }
  if (!services_.on_state) return;
  try {
    services_.on_state(state);
  } catch (...) {
    // the window's notification is advisory; the state stands
  }
}

void SealingRepairOwner::wait(api::Seconds delay, const std::function<bool()>& interrupted) {
  if (services_.wait) {
    services_.wait(delay, interrupted);
    return;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
  while (!interrupted()) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    const auto step = std::min<Clock::duration>(std::chrono::seconds(1), deadline - now);
    std::unique_lock guard(cancel_mutex_);
    cancel_signal_.wait_for(guard, step, [this] { return cancelled_.load(); });
  }
}

void SealingRepairOwner::sleep(api::Seconds delay) {
  wait(delay, [this] { return cancelled_.load(); });
  test();
}

bool SealingRepairOwner::start() {
  std::lock_guard guard(lock_);
  if (!current()) return false;
  resume_requested_ = true;
  if (background_active_) return false;
  background_active_ = true;
  try {
    background_thread_ = core::BoundedThread("sealing-repair", [self = shared_from_this()] { self->background(); });
  } catch (const std::system_error&) {
    background_active_ = false;
    return false;
  }
  return true;
}

void SealingRepairOwner::background() {
  while (true) {
    {
      std::lock_guard guard(lock_);
      if (!resume_requested_) {
        background_active_ = false;
        background_done_.notify_all();
        return;
      }
      resume_requested_ = false;
    }
    run_flight(true);
  }
}

bool SealingRepairOwner::network_available() {
  if (state() != RepairOwnerState::WAITING_FOR_NETWORK) return false;
  return start();
}

RepairOwnerState SealingRepairOwner::run() { return run_flight(false); }

RepairOwnerState SealingRepairOwner::run_flight(bool wait_for_flight) {
  std::unique_lock flight(flight_, std::defer_lock);
  if (wait_for_flight) {
    flight.lock();
  } else if (!flight.try_lock()) {
    return state();
  }
  std::shared_ptr<SealingTransitionClient> worker;
  try {
    test();
    const RepairOwnerState now = state();
    if (now == RepairOwnerState::SEALED || now == RepairOwnerState::TERMINAL_UNSUPPORTED) return now;
    publish(RepairOwnerState::RUNNING);
    worker = services_.client_factory();
    test();
    auto fenced = std::make_shared<FencedClient>(worker, [self = shared_from_this()] { self->test(); });
    std::unique_ptr<SealingRepairClient> transport = services_.transport_factory
                                                         ? services_.transport_factory(fenced)
                                                         : std::make_unique<DirectRepairClient>(fenced);
    test();
    slices(*transport);
  } catch (const RepairCancelled&) {
    cancel();
  } catch (...) {
    if (current()) {
      try {
        publish(RepairOwnerState::PAUSED);
      } catch (...) {
        cancel();  // it stopped being current while publishing
      }
    } else {
      cancel();
    }
  }
  if (worker) {
    try {
      worker->close();
    } catch (...) {
      // closing a worker's connections cannot change the run's end
    }
  }
  const RepairOwnerState noted = state();
  flight.unlock();
  schedule_probe();
  return noted;
}

void SealingRepairOwner::slices(SealingRepairClient& transport) {
  int stalls = 0;
  std::optional<std::int64_t> floor;
  const core::MonotonicClock* clock = services_.clock;
  while (true) {
    test();
    std::optional<std::int64_t> baseline;
    bool baseline_taken = false;
    const std::int64_t items_at_start = progress().items_sealed;

    SealingRepairOptions options;
    options.credential_boundary = [this]() -> std::optional<std::uint64_t> {
      return current() ? boundary_ : std::nullopt;
    };
    options.clock = clock;
    options.sleep = [this](api::Seconds delay) { sleep(delay); };
    const auto report = [this](const SealingProgress& progress) {
      progress_ = progress;
      if (!services_.on_progress) return;
      try {
        services_.on_progress(progress);
      } catch (...) {
        // progress reports are advisory
      }
    };
    options.on_pass = [&](std::int64_t sealed, std::optional<std::int64_t> remaining) {
      std::lock_guard guard(lock_);
      test();
      if (!baseline_taken) {
        baseline = remaining;
        baseline_taken = true;
      }
      report({items_at_start + sealed, remaining});
      test();
    };

    std::optional<SealingRepairResult> result;
    bool offline = false;
    bool online_failure = false;
    bool transport_failure = false;
    bool already_sealed = false;
    try {
      result = SealingRepair(transport, options).run();
      test();
      already_sealed = result->reason == RepairReason::TERMINAL_BATCH && !is_terminal(*result);
      if (result->status == RepairStatus::UNRESOLVED && !is_terminal(*result) && result->error_code != "offline") {
        SealingRepairOptions enumeration_options = options;
        enumeration_options.on_pass = [&](std::int64_t, std::optional<std::int64_t> remaining) {
          std::lock_guard guard(lock_);
          test();
          report({progress_.items_sealed, remaining});
          test();
        };
        const SealingRepairResult enumeration = SealingRepair(transport, enumeration_options).run(true);
        test();
        if (enumeration.status == RepairStatus::UNRESOLVED && enumeration.reason == RepairReason::PASS_LIMIT) {
          result->remaining_total = enumeration.remaining_total;
          result->remaining_enumerated = enumeration.remaining_enumerated;
        } else {
          result = enumeration;
        }
      }
    } catch (const core::OSError& failure) {
      test();
      result.reset();
      offline = failure.message() == "offline";
      online_failure = !offline;
      transport_failure = dynamic_cast<const RepairTransportUnavailable*>(&failure) != nullptr;
    } catch (const net::TransportError&) {
      test();
      result.reset();
      online_failure = true;
      transport_failure = true;
    }
    if (result && result->error_code == "offline") offline = true;
    {
      std::lock_guard guard(lock_);
      last_result_ = result;
    }

    if (offline) return publish(RepairOwnerState::WAITING_FOR_NETWORK);
    if (result) {
      if (result->status == RepairStatus::ACCOUNT_CHANGED) throw RepairCancelled();
      if (result->status == RepairStatus::COMPLETE) {
        {
          std::lock_guard guard(lock_);
          report({progress_.items_sealed, 0});
        }
        return publish(RepairOwnerState::SEALED);
      }
      if (is_terminal(*result)) return publish(RepairOwnerState::TERMINAL_UNSUPPORTED);
      if (result->status == RepairStatus::GATE_CLOSED || result->status == RepairStatus::NOT_STARTED) {
        return publish(RepairOwnerState::PAUSED);
      }
    }

    const std::optional<std::int64_t> remaining = result ? result->remaining_total : std::nullopt;
    if (!floor && baseline && *baseline >= 0) floor = baseline;
    const bool known = remaining && *remaining >= 0;
    const bool decreased = !online_failure && known && floor && *remaining < *floor;
    if (known) floor = floor ? std::min(*floor, *remaining) : *remaining;
    if (decreased) {
      stalls = 0;
      continue;
    }
    if (already_sealed && !online_failure) return publish(RepairOwnerState::TERMINAL_UNSUPPORTED);
    ++stalls;
    if (online_failure || stalls < kRepairStallLimit) sleep(api::Seconds(std::min(60.0, std::ldexp(1.0, stalls))));
    if (stalls >= kRepairStallLimit) {
      return publish(transport_failure ? RepairOwnerState::WAITING_FOR_NETWORK : RepairOwnerState::PAUSED);
    }
  }
}

void SealingRepairOwner::schedule_probe() {
  std::lock_guard guard(lock_);
  if (state_ != RepairOwnerState::WAITING_FOR_NETWORK) {
    ++probe_epoch_;
    probe_attempts_ = 0;
    return;
  }
  const int attempts = static_cast<int>(std::size(kRepairProbeDelays));
  if (!current() || probe_active_ || probe_attempts_ >= attempts) return;
  probe_active_ = true;
  try {
    probe_thread_ = core::BoundedThread("sealing-network-probe", [self = shared_from_this()] { self->probe(); });
  } catch (const std::system_error&) {
    probe_active_ = false;
  }
}

void SealingRepairOwner::probe() {
  const int attempts = static_cast<int>(std::size(kRepairProbeDelays));
  std::uint64_t noted = 0;
  {
    std::lock_guard guard(lock_);
    noted = probe_epoch_;
  }
  while (true) {
    double delay = 0.0;
    {
      std::lock_guard guard(lock_);
      if (!current() || state_ != RepairOwnerState::WAITING_FOR_NETWORK || probe_attempts_ >= attempts) break;
      noted = probe_epoch_;
      delay = kRepairProbeDelays[probe_attempts_];
    }
    const auto interrupted = [this, noted] {
      std::lock_guard guard(lock_);
      return !current() || probe_epoch_ != noted;
    };
    wait(api::Seconds(delay), interrupted);
    if (interrupted()) {
      if (!current()) break;
      continue;
    }
    {
      std::lock_guard guard(lock_);
      if (probe_epoch_ != noted || state_ != RepairOwnerState::WAITING_FOR_NETWORK) continue;
      ++probe_attempts_;
    }
    start();
    std::unique_lock guard(lock_);
    while (background_active_ && current()) background_done_.wait_for(guard, std::chrono::milliseconds(100));
  }
  std::lock_guard guard(lock_);
  probe_active_ = false;
  // A run moved the epoch while this probe ran: look again.
  if (probe_epoch_ != noted) schedule_probe();
}

bool SealingRepairOwner::wait_for_threads(std::chrono::steady_clock::time_point deadline) const {
  std::vector<std::shared_ptr<const core::BoundedThread::Completion>> completions;
  {
    std::lock_guard guard(lock_);
    for (const core::BoundedThread* thread : {&background_thread_, &probe_thread_}) {
      if (auto completion = thread->completion()) completions.push_back(std::move(completion));
    }
  }
  bool all = true;
  for (const auto& completion : completions) all = completion->wait_until(deadline) && all;
  return all;
}

// --- registry ---

std::shared_ptr<SealingRepairOwner> SealingRepairOwners::get(const std::string& account_id, std::uint64_t generation,
                                                             const Factory& factory) {
  std::lock_guard guard(lock_);
  const RepairSession key{account_id, generation};
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->first != key || !it->second->current()) {
      it->second->cancel();
      it = owners_.erase(it);
    } else {
      ++it;
    }
  }
  auto& owner = owners_[key];
  if (!owner) owner = factory();
  return owner;
}

void SealingRepairOwners::cancel_all() {
  std::lock_guard guard(lock_);
  for (auto& [key, owner] : owners_) owner->cancel();
  owners_.clear();
}

bool SealingRepairOwners::cancel_all(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<SealingRepairOwner>> cancelled;
  {
    std::lock_guard guard(lock_);
    for (auto& [key, owner] : owners_) {
      owner->cancel();
      cancelled.push_back(owner);
    }
    owners_.clear();
  }
  bool all = true;
  for (const auto& owner : cancelled) all = owner->wait_for_threads(deadline) && all;
  return all;
}

void SealingRepairOwners::cancel_account(const std::string& account_id) {
  std::lock_guard guard(lock_);
  for (auto it = owners_.begin(); it != owners_.end();) {
    if (it->first.first == account_id) {
      it->second->cancel();
      it = owners_.erase(it);
    } else {
      ++it;
    }
  }
}

void SealingRepairOwners::network_available() {
  std::vector<std::shared_ptr<SealingRepairOwner>> owners;
  {
    std::lock_guard guard(lock_);
    for (auto& [key, owner] : owners_) owners.push_back(owner);
  }
  for (const auto& owner : owners) owner->network_available();
}

}  // namespace elvarin::sealing
