// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/consent_aware_transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace elvarin::core::crash {

// Queues serialized crash envelopes and sends them one at a time from a background thread. The
// transport and that thread share this State: capture_envelope appends, run takes from the front,
// and flush waits on the same condition variable for the queue to drain. Once halted, new
// envelopes are refused and queued ones dropped.
struct ConsentAwareTransport::State {
  std::unique_ptr<CrashTransport> network;
  ReportFlags flags;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queue;  // guarded by mutex
  bool sending = false;           // guarded by mutex
  bool shut_down = false;         // guarded by mutex; the transport's own cancel flag

  bool halted() const { return shut_down || flags.halted(); }

  static void run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->shut_down || !state->queue.empty(); });
      if (state->shut_down) return;
      std::string envelope = std::move(state->queue.front());
      state->queue.pop_front();
      // Checked again just before sending, since a halt may come after queueing; the envelope
      // already taken is dropped with the rest.
      if (state->halted()) {
        state->queue.clear();
        state->changed.notify_all();
        continue;
      }
      state->sending = true;
      // Unlocked so that a slow send does not block capture or shutdown; sending tells flush that
      // this envelope is still under way.
      lock.unlock();
      try {
        state->network->send(envelope);
      } catch (...) {
        // A failed send loses the one report.
      }
      lock.lock();
      state->sending = false;
      state->changed.notify_all();
    }
  }
};

ConsentAwareTransport::ConsentAwareTransport(std::unique_ptr<CrashTransport> network, ReportFlags flags)
    : state_(std::make_shared<State>()) {
  state_->network = std::move(network);
  state_->flags = std::move(flags);
  // The detached thread holds its own reference to State, so State stays alive if a send outlasts
  // the transport.
  std::thread([state = state_] { State::run(state); }).detach();
}

ConsentAwareTransport::~ConsentAwareTransport() { shutdown(); }

void ConsentAwareTransport::capture_envelope(Envelope envelope) {
  std::string bytes = envelope.serialize();
  std::lock_guard lock(state_->mutex);
  if (state_->halted()) return;
  state_->queue.push_back(std::move(bytes));
  state_->changed.notify_all();
}

bool ConsentAwareTransport::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // A halt also ends the wait, so the queue and sending are tested again: a send still running
  // then gives false.
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->halted() || (state_->queue.empty() && !state_->sending); }) &&
         state_->queue.empty() && !state_->sending;
}

void ConsentAwareTransport::shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->shut_down = true;
  state_->queue.clear();
  state_->changed.notify_all();
}

}  // namespace elvarin::core::crash
