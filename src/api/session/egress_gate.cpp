// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/egress_gate.h"

#include <utility>
#include <vector>

#include "core/error.h"

namespace elvarin::api {

// An admitted transmission's abort, with the number of revocations running
// it right now.
struct EgressGate::Transmission::Sender {
  Abort abort;
  // Guarded by the gate's mutex_. Two overlapping revocations make it 2, and the scope's
  // destructor waits until it is back to 0.
  std::size_t running = 0;
};

// The source is left with a null gate, which its destructor skips, so a slot is given back exactly
// once however often the scope is moved.
EgressGate::Reader::Reader(Reader&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), generation_(other.generation_) {}

EgressGate::Reader::~Reader() {
  if (gate_ != nullptr) gate_->leave_reader();
}

EgressGate::Transmission::Transmission(Transmission&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      granted_(other.granted_),
      held_(std::move(other.held_)),
      sender_(std::move(other.sender_)),
      token_(other.token_) {}

EgressGate::Transmission::~Transmission() {
  if (gate_ != nullptr) gate_->end_transmission(*this);
}

EgressGate::Writer::Writer(Writer&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)),
      result_(other.result_),
      active_(other.active_),
      revoking_(other.revoking_) {}

EgressGate::Writer::~Writer() {
  if (gate_ != nullptr) gate_->leave_writer(active_, revoking_);
}

// The caller must hold mutex_. Nested slots count separately: one thread with 2 slots and another
// with 1 give 3.
std::size_t EgressGate::total_readers() const {
  std::size_t total = 0;
  for (const auto& [thread, slots] : readers_) total += slots;
  return total;
}

EgressGate::Reader EgressGate::reader() {
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  // A thread that already holds a slot goes past a waiting writer. Otherwise the writer would wait
  // for that slot while its holder waited for the writer.
  auto may_enter = [&] { return readers_.count(me) != 0 || !writer_present(); };
  if (!may_enter()) {
    ++waiting_readers_;
    changed_.wait(lock, may_enter);
    --waiting_readers_;
  }
  ++readers_[me];
  // The generation is read under the same hold of mutex_ that took the slot, so no revocation can
  // fall between the two.
  return Reader(this, generation_);
}

void EgressGate::leave_reader() noexcept {
  std::lock_guard lock(mutex_);
  const auto it = readers_.find(std::this_thread::get_id());
  // The entry must go at zero, since reader() and writer() test whether the thread has an entry,
  // not its value. The lookup uses the current thread, hence the rule that a scope ends on the
  // thread that took it.
  if (it != readers_.end() && --it->second == 0) readers_.erase(it);
  changed_.notify_all();
}

EgressGate::Transmission EgressGate::transmission(Generation admitted, Abort abort) {
  std::unique_lock lock(mutex_);
  // An equal generation is not enough: a nested reader can be admitted after revoke() moved the
  // generation, while the revoking writer is still waiting or active. The writer count refuses
  // that one too.
  const bool granted = admitted == generation_ && revoking_writers_ == 0;
  if (!granted || !abort) {
    // The scope takes the lock itself, so no revocation can move the generation until it ends. The
    // mutex is not recursive, so the same thread must not call the gate meanwhile.
    return Transmission(this, granted, std::move(lock), nullptr, 0);
  }
  auto sender = std::make_shared<Transmission::Sender>();
  sender->abort = std::move(abort);
  const std::uint64_t token = next_token_++;
  senders_.emplace(token, sender);
  return Transmission(this, true, std::unique_lock<std::mutex>(), std::move(sender), token);
}

void EgressGate::end_transmission(Transmission& transmission) noexcept {
  if (transmission.held_.owns_lock()) {
    transmission.held_.unlock();
    return;
  }
  if (!transmission.sender_) return;
  std::unique_lock lock(mutex_);
  // Erasing comes before the wait, so a later revoke() cannot find this sender and only runs
  // already counted are waited for.
  senders_.erase(transmission.token_);
  // The sender may own the socket the abort shuts down: let a run already
  // started finish before the scope's resources go.
  changed_.wait(lock, [&] { return transmission.sender_->running == 0; });
}

void EgressGate::revoke() noexcept {
  std::vector<std::shared_ptr<Transmission::Sender>> aborts;
  {
    std::lock_guard lock(mutex_);
    // The generation moves under the same lock that collects the senders. A transmission is
    // therefore either in this batch or tested against the new generation.
    ++generation_;
    aborts.reserve(senders_.size());
    for (const auto& [token, sender] : senders_) {
      ++sender->running;
      aborts.push_back(sender);
    }
  }
  for (const auto& sender : aborts) {
    try {
      sender->abort();
    } catch (...) {
      // An abort that fails still leaves the admission revoked.
    }
  }
  std::lock_guard lock(mutex_);
  // Counts drop only after the whole batch has run, so an ending transmission may also wait for
  // the aborts of others. The shared pointers in `aborts` keep each sender alive until then.
  for (const auto& sender : aborts) --sender->running;
  changed_.notify_all();
}

EgressGate::Writer EgressGate::writer(Timeout timeout, bool revoking) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) {
    const auto bound =
        *timeout < std::chrono::duration<double>::zero() ? std::chrono::duration<double>::zero() : *timeout;
    // Rounds up, so the wait never ends before the bound. A timeout of -1 becomes zero and the
    // deadline is now.
    deadline = std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(bound);
  }
  {
    std::lock_guard lock(mutex_);
    if (!timeout && readers_.count(std::this_thread::get_id()) != 0) {
      // It would wait for its own reader slot forever.
      throw core::RuntimeError("An unlimited egress writer cannot be entered inside a reader.");
    }
    // Counting in before the wait is what keeps new readers out. The revoking count rises before
    // revoke() runs, so no transmission is granted in between.
    ++waiting_writers_;
    if (revoking) ++revoking_writers_;
  }
  if (revoking) revoke();

  bool timed_out = false;
  std::unique_lock lock(mutex_);
  while (true) {
    const bool writers = active_writers_ > 0;
    // Tested before the deadline, so a free gate is entered without a timeout even when the bound
    // is zero.
    if (total_readers() == 0 && !writers) break;
    // Once set, this stays true, even if the readers leave while a non-revoking writer goes on
    // waiting for another writer.
    if (!timed_out && deadline && std::chrono::steady_clock::now() >= *deadline) timed_out = true;
    if (timed_out) {
      // Past the bound a revoking writer stops waiting; a non-revoking one
      // still waits for active writers, but no longer for readers.
      if (revoking || !writers) break;
      changed_.wait(lock);
    } else if (deadline) {
      changed_.wait_until(lock, *deadline);
    } else {
      changed_.wait(lock);
    }
  }
  // Active goes up and waiting goes down under one hold of mutex_, so writer_present() never reads
  // false between them. The count can exceed 1, because a timed-out revoking writer enters beside
  // an active one.
  ++active_writers_;
  --waiting_writers_;
  changed_.notify_all();
  return Writer(this, EgressWriter{timed_out}, true, revoking);
}

void EgressGate::leave_writer(bool active, bool revoking) noexcept {
  std::lock_guard lock(mutex_);
  if (active) --active_writers_;
  if (revoking) --revoking_writers_;
  changed_.notify_all();
}

EgressGate::Generation EgressGate::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::size_t EgressGate::reader_slots() const {
  std::lock_guard lock(mutex_);
  return total_readers();
}

std::size_t EgressGate::waiting_readers() const {
  std::lock_guard lock(mutex_);
  return waiting_readers_;
}

std::size_t EgressGate::waiting_writers() const {
  std::lock_guard lock(mutex_);
  return waiting_writers_;
}

std::size_t EgressGate::active_writers() const {
  std::lock_guard lock(mutex_);
  return active_writers_;
}

std::size_t EgressGate::registered_aborts() const {
  std::lock_guard lock(mutex_);
  return senders_.size();
}

}  // namespace elvarin::api
