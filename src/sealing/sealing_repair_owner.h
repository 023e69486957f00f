// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/bounded_thread.h"
#include "core/clock.h"
#include "core/error.h"
#include "sealing/sealing_repair.h"
#include "sealing/sealing_transition.h"

namespace elvarin::sealing {

enum class RepairOwnerState {
  IDLE,                  // "idle": never run
  RUNNING,               // "running"
  WAITING_FOR_NETWORK,   // "waiting_for_network"
  PAUSED,                // "paused": stopped without a verdict, or cancelled
  TERMINAL_UNSUPPORTED,  // "terminal_unsupported"
  SEALED,                // "sealed"
};

std::string_view to_token(RepairOwnerState state) noexcept;

struct SealingProgress {
  std::int64_t items_sealed = 0;  // across the owner's slices
  std::optional<std::int64_t> remaining_total;
  friend bool operator==(const SealingProgress&, const SealingProgress&) = default;
};

// A transport failure of the HTTP client carried as an I/O error with an
// empty message, so adapters that only know I/O errors see it as one.
class RepairTransportUnavailable : public core::OSError {
 public:
  RepairTransportUnavailable() : core::OSError("", 0) {}
  std::string_view type_token() const noexcept override { return "RepairTransportUnavailable"; }
};

// (account id, protection generation).
using RepairSession = std::pair<std::string, std::uint64_t>;

// Blocks for at most `delay`, ending early once `interrupted` answers true.
using RepairWait = std::function<void(api::Seconds delay, const std::function<bool()>& interrupted)>;

// What the window lends an owner. Each callable may be called from the
// owner's threads.
struct SealingRepairServices {
  // The session signed in now, or none (also while the window shuts down).
  std::function<std::optional<RepairSession>()> current_session;
  // The client's current credential boundary.
  std::function<std::uint64_t()> credential_boundary;
  // A new worker client; each run owns one and closes it.
  std::function<std::shared_ptr<SealingTransitionClient>()> client_factory;
  // The repair transport over the fenced worker client; the fenced client
  // itself when empty.
  std::function<std::unique_ptr<SealingRepairClient>(std::shared_ptr<SealingTransitionClient> fenced)>
      transport_factory;
  // Each published state; failures are ignored.
  std::function<void(RepairOwnerState)> on_state;
  // Each new progress; failures are ignored.
  std::function<void(const SealingProgress&)> on_progress;
  const core::MonotonicClock* clock = nullptr;  // the system clock when null
  // Replaces the cancellable sleep and the probe waits (tests).
  RepairWait wait;
};

// Background delays of the network probe's five attempts, in seconds.
inline constexpr double kRepairProbeDelays[] = {15.0, 30.0, 60.0, 120.0, 300.0};
inline constexpr int kRepairStallLimit = 3;

// Owns the sealing repair of one sign-in session (account, protection
// generation): one cancellable flight at a time of repair slices that go on
// while the server's remaining total falls, stop after three slices without
// progress, wait for the network after transport failures and resume in
// the background when it returns. Writes no diagnostics.
//
// Thread: run() on the caller's thread (the custody action worker); the
// daemon threads "sealing-repair" (background runs) and
// "sealing-network-probe" hold the owner by shared_ptr. Every sleep and
// probe wait ends at once on cancel(). Locks: the flight lock (one run at a
// time) before the re-entrant owner lock; on_state is called outside the
// owner lock. Made only by create().
class SealingRepairOwner : public std::enable_shared_from_this<SealingRepairOwner> {
 public:
  // core::TypeError "A repair owner needs its session services." without
  // current_session, credential_boundary or client_factory. Reads the
  // boundary once.
  static std::shared_ptr<SealingRepairOwner> create(std::string account_id, std::uint64_t generation,
                                                    SealingRepairServices services);
  SealingRepairOwner(const SealingRepairOwner&) = delete;
  SealingRepairOwner& operator=(const SealingRepairOwner&) = delete;

  const std::string& account_id() const noexcept { return account_id_; }
  std::uint64_t generation() const noexcept { return generation_; }
  RepairOwnerState state() const;
  SealingProgress progress() const;
  std::optional<SealingRepairResult> last_result() const;
  bool cancelled() const noexcept { return cancelled_.load(); }
  // Not cancelled, the same session signed in and the same boundary.
  bool current() const;

  // Sets the cancel flag and the state paused; no notification.
  void cancel();
  // A non-blocking background resume that concurrent callers share; true
  // when it started the runner.
  bool start();
  // start() while waiting for the network, else false.
  bool network_available();
  // One flight; returns the state at its end. A flight already running
  // is not waited for: its current state is returned at once.
  RepairOwnerState run();

  // Waits until the owner's threads have ended or `deadline` passes (real
  // time); true when none is left running.
  bool wait_for_threads(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct Slice;
  SealingRepairOwner(std::string account_id, std::uint64_t generation, SealingRepairServices services);

  RepairOwnerState run_flight(bool wait_for_flight);
  void slices(SealingRepairClient& transport);
  void test() const;
  void publish(RepairOwnerState state);
  void sleep(api::Seconds delay);
  void wait(api::Seconds delay, const std::function<bool()>& interrupted);
  void schedule_probe();
  void probe();
  void background();

  const std::string account_id_;
  const std::uint64_t generation_;
  SealingRepairServices services_;
  std::optional<std::uint64_t> boundary_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex cancel_mutex_;
  std::condition_variable cancel_signal_;

  std::mutex flight_;
  mutable std::recursive_mutex lock_;
  std::condition_variable_any background_done_;
  RepairOwnerState state_ = RepairOwnerState::IDLE;
  SealingProgress progress_;
  std::optional<SealingRepairResult> last_result_;
  core::BoundedThread background_thread_;
  bool resume_requested_ = false;
  bool background_active_ = false;
  core::BoundedThread probe_thread_;
  bool probe_active_ = false;
  std::uint64_t probe_epoch_ = 0;
  int probe_attempts_ = 0;
};

// The window's registry: every surface gets the same owner for the current
// sign-in session, and owners of other sessions are cancelled.
//
// Thread: any; one re-entrant lock, never held while waiting for threads.
class SealingRepairOwners {
 public:
  using Factory = std::function<std::shared_ptr<SealingRepairOwner>()>;

  // Cancels and drops every owner of another key, and this key's owner once
  // it is no longer current; makes one with `factory` when none is left.
  std::shared_ptr<SealingRepairOwner> get(const std::string& account_id, std::uint64_t generation,
                                          const Factory& factory);
  // Cancels every owner and empties the registry; their threads end on their own.
  void cancel_all();
  // As cancel_all(), then waits for the cancelled owners' threads until
  // `deadline`; true when all have ended. The accepted quit calls this.
  bool cancel_all(std::chrono::steady_clock::time_point deadline);
  // Cancels the owners of one account.
  void cancel_account(const std::string& account_id);
  void network_available();

 private:
  std::recursive_mutex lock_;
  std::map<RepairSession, std::shared_ptr<SealingRepairOwner>> owners_;
};

}  // namespace elvarin::sealing
