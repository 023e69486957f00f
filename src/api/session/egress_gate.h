// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace elvarin::api {

// The admission bound of every writer that changes the session.
inline constexpr std::chrono::duration<double> EGRESS_WRITER_TIMEOUT_SECONDS{2.0};

// The outcome of entering the gate as a writer.
struct EgressWriter {
  bool timed_out = false;
  bool granted() const noexcept { return !timed_out; }
};

// The writer-preferring gate that plaintext-field requests pass through, so
// that a session change or a content-mode change can stop them, even at the
// last socket write.
//
// Readers are field-carrying requests: one slot from admission until the
// answer's head arrives. A waiting or active writer keeps new readers out,
// but a thread that already holds a slot may nest readers. Every revoking
// writer moves the generation, which invalidates every admission taken
// before, and runs the aborts registered by transmissions in flight.
//
// Lock order (of the whole client): the step-up lock, the refresh lock, this
// gate, then the coordinator's state lock. Never enter a scope of this gate
// while holding the state lock, and never enter an unlimited writer from
// inside a reader scope on the same thread (it would wait for itself).
//
// Thread: any thread. Every field is guarded by one mutex and condition.
// Scopes are move-only objects released by their destructor, failure
// included; each must be released on the thread that took it.
class EgressGate {
 public:
  using Generation = std::uint64_t;
  // Shuts a socket down and closes its stream. May run on a revoking
  // writer's thread while the sending thread is blocked in that socket;
  // must not throw into the gate (failures are ignored) and must never call
  // a content-mode provider.
  using Abort = std::function<void()>;
  // Unlimited when absent; a negative bound counts as zero.
  using Timeout = std::optional<std::chrono::duration<double>>;

  class Reader {
   public:
    Reader(Reader&& other) noexcept;
    Reader& operator=(Reader&&) = delete;
    ~Reader();
    Generation generation() const noexcept { return generation_; }

   private:
    friend class EgressGate;
    Reader(EgressGate* gate, Generation generation) : gate_(gate), generation_(generation) {}
    EgressGate* gate_;
    Generation generation_;
  };

  // Whether one dispatch or socket operation may proceed. When it is not
  // granted, or when no abort was given, the gate's condition stays held
  // for the whole scope (the dispatch-time test and in-memory transports);
  // otherwise the scope runs without it and a revocation meanwhile runs the
  // abort. After the scope has ended its abort is never started again, and
  // the destructor waits for a run already in progress.
  class Transmission {
   public:
    Transmission(Transmission&& other) noexcept;
    Transmission& operator=(Transmission&&) = delete;
    ~Transmission();
    bool granted() const noexcept { return granted_; }

   private:
    friend class EgressGate;
    struct Sender;
    Transmission(EgressGate* gate, bool granted, std::unique_lock<std::mutex> held, std::shared_ptr<Sender> sender,
                 std::uint64_t token)
        : gate_(gate), granted_(granted), held_(std::move(held)), sender_(std::move(sender)), token_(token) {}
    EgressGate* gate_;
    bool granted_;
    std::unique_lock<std::mutex> held_;
    std::shared_ptr<Sender> sender_;
    std::uint64_t token_;
  };

  class Writer {
   public:
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&&) = delete;
    ~Writer();
    const EgressWriter& result() const noexcept { return result_; }
    bool timed_out() const noexcept { return result_.timed_out; }

   private:
    friend class EgressGate;
    Writer(EgressGate* gate, EgressWriter result, bool active, bool revoking)
        : gate_(gate), result_(result), active_(active), revoking_(revoking) {}
    EgressGate* gate_;
    EgressWriter result_;
    bool active_;
    bool revoking_;
  };

  EgressGate() = default;
  EgressGate(const EgressGate&) = delete;
  EgressGate& operator=(const EgressGate&) = delete;

  // Enters as reader and notes the generation of the admission.
  Reader reader();
  // Tests an admission taken at `admitted`: granted only while the
  // generation is unchanged and no revoking writer is waiting or active.
  Transmission transmission(Generation admitted, Abort abort = {});
  // Invalidates every admission and runs the registered aborts (outside the
  // gate's condition). Never throws.
  void revoke() noexcept;
  // Enters as writer. Waits while readers or active writers are present, up
  // to the timeout: a revoking writer then proceeds anyway; a non-revoking
  // one proceeds past readers but keeps waiting, without limit, for active
  // writers. A timed-out writer's caller still proceeds. An unlimited
  // writer entered on a thread that holds a reader slot fails at once with
  // core::RuntimeError instead of waiting for itself.
  Writer writer(Timeout timeout, bool revoke = true);

  // Observations for callers that report and for tests.
  Generation generation() const;
  std::size_t reader_slots() const;
  // Threads blocked in reader() behind a writer.
  std::size_t waiting_readers() const;
  std::size_t waiting_writers() const;
  std::size_t active_writers() const;
  std::size_t registered_aborts() const;

 private:
  void leave_reader() noexcept;
  void end_transmission(Transmission& transmission) noexcept;
  void leave_writer(bool active, bool revoking) noexcept;
  bool writer_present() const { return waiting_writers_ + active_writers_ > 0; }
  std::size_t total_readers() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, std::size_t> readers_;
  std::size_t waiting_readers_ = 0;
  std::size_t waiting_writers_ = 0;
  std::size_t active_writers_ = 0;
  std::size_t revoking_writers_ = 0;
  Generation generation_ = 0;
  std::uint64_t next_token_ = 0;
  std::map<std::uint64_t, std::shared_ptr<Transmission::Sender>> senders_;
};

}  // namespace elvarin::api
