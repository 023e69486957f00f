// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pairing/discovery/pending_pairing_coordinator.h"
#include "pairing/relay/relay_wire.h"
#include "pairing/relay/scripted_transport.h"

namespace elvarin::pairing::testing {

using relay_testing::FakeClocks;
using relay_testing::ScriptedTransport;

// The client port over one scripted transport; the fence is the test's.
class ScriptedClientPort : public DiscoveryClientPort {
 public:
  // Ownership is shared, so a test can keep its own pointer to the transport and read what was
  // sent after the port is in use.
  explicit ScriptedClientPort(std::shared_ptr<AuthenticatedTransport> transport) : transport_(std::move(transport)) {}

  CredentialFence credential_boundary() override {
    const std::lock_guard guard(lock_);
    return fence_;
  }
  // Stands for a change of credentials: work that remembered the earlier fence can now see that it
  // differs.
  void move_fence() {
    const std::lock_guard guard(lock_);
    ++fence_.boundary;
  }
  std::unique_ptr<AuthenticatedTransport> clone_for_thread() override {
    ++clones;
    return std::make_unique<Forwarding>(transport_);
  }
  int clones = 0;

 private:
  // The port must hand out a unique_ptr, yet all clones have to draw on one script; this thin
  // wrapper gives each caller its own object over the shared transport.
  class Forwarding : public AuthenticatedTransport {
   public:
    explicit Forwarding(std::shared_ptr<AuthenticatedTransport> to) : to_(std::move(to)) {}
    api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& o) override {
      return to_->request(method, path, o);
    }
    void refresh(bool pairing_refresh) override { to_->refresh(pairing_refresh); }
    // This value comes from the transport and not from the port's fence_, so move_fence does not
    // change it.
    std::int64_t credential_boundary() override { return to_->credential_boundary(); }

   private:
    std::shared_ptr<AuthenticatedTransport> to_;
  };

  std::shared_ptr<AuthenticatedTransport> transport_;
  std::mutex lock_;
  CredentialFence fence_{1, 7};
};

// Answers from a queue, each once; GET on an empty queue lists nothing,
// anything else succeeds with no body.
class QueueTransport : public ScriptedTransport {
 public:
  using Answer = ScriptedTransport::Answer;
  void then(Answer answer) { queue_.push_back(std::move(answer)); }
  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override {
    // The request is recorded before it is answered, so one whose answer throws still shows up in
    // sent.
    sent.push_back({std::string(method), std::string(path), options});
    if (queue_.empty()) {
      if (method == "GET") return api::Response{200, {}, R"({"sessions":[]})", std::nullopt};
      return api::Response{204, {}, "", std::nullopt};
    }
    // The answer leaves the queue before it runs, so it is spent even if it throws, and it may
    // queue further answers.
    auto answer = std::move(queue_.front());
    queue_.pop_front();
    return answer();
  }

 private:
  std::deque<Answer> queue_;
};

// A worker, a timer and a GUI loop the test turns by hand, over a clock
// that moves only when told.
class DiscoveryHarness {
 public:
  // A wake is live while it is not cancelled and fire is set. Both cancelled and fired wakes stay
  // in wakes, so tests can look back at them.
  struct Wake : WakeHandle {
    double due = 0;
    std::function<void()> fire;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };

  // Jobs dropped unrun settle through `deliver`, so they go first.
  ~DiscoveryHarness() { jobs.clear(); }

  // The callbacks capture this harness, so it must outlive whatever holds the ports.
  DiscoveryPorts ports(std::shared_ptr<DiscoveryClientPort> client) {
    DiscoveryPorts p;
    p.client = std::move(client);
    p.readiness = [this](const std::string& account) {
      // The question is noted before the simulated failure, so tests can count failed attempts
      // too.
      readiness_asked.push_back(account);
      if (readiness_failure) throw std::runtime_error("readiness");
      return readiness;
    };
    p.submit = [this](DiscoveryPorts::Job job) {
      if (submit_raises) throw std::runtime_error("worker gone");
      jobs.push_back(std::move(job));
    };
    p.schedule = [this](double delay, std::function<void()> fire) {
      auto wake = std::make_shared<Wake>();
      // The due time is absolute: a delay of 180 asked for at 1000 is due at 1180.
      wake->due = now + delay;
      wake->fire = std::move(fire);
      wakes.push_back(wake);
      return wake;
    };
    p.deliver = [this](std::function<void()> callback) {
      const std::lock_guard guard(delivery_lock);
      deliveries.push_back(std::move(callback));
    };
    p.clock = [this] { return now; };
    p.wall_clock = [this] { return wall; };
    p.jitter = [this] { return jitter; };
    p.logger = [this](std::string_view event, std::span<const core::diagnostics::LogField>) {
      logged.emplace_back(event);
    };
    return p;
  }

  // Runs queued jobs and their settlements until both are empty.
  void settle() {
    // The limit keeps jobs and callbacks that feed each other from hanging a test; at 100 rounds
    // it returns with work still queued.
    for (int round = 0; round < 100 && (!jobs.empty() || !deliveries.empty()); ++round) {
      while (!jobs.empty()) {
        // The job is taken out before it runs, because it may submit another and change the deque.
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
      }
      std::deque<std::function<void()>> ready;
      {
        const std::lock_guard guard(delivery_lock);
        // Callbacks run after the lock is released: one that delivers again would otherwise lock
        // the same mutex twice. What it adds waits for the next round.
        ready.swap(deliveries);
      }
      for (auto& callback : ready) callback();
    }
  }
  // The one live wake, if any.
  std::shared_ptr<Wake> armed() const {
    // If several wakes are live, the one scheduled last is returned; with none, the result is
    // null.
    std::shared_ptr<Wake> found;
    for (const auto& wake : wakes)
      if (!wake->cancelled && wake->fire) found = wake;
    return found;
  }
  // Fires the live wake when it is due, leaving its jobs queued.
  bool fire_due() {
    auto wake = armed();
    if (!wake || wake->due > now) return false;
    // The wake is spent before its function runs, so a wake scheduled from inside is the one
    // armed() finds next. A moved-from function has no guaranteed state, hence the explicit null.
    auto fire = std::move(wake->fire);
    wake->fire = nullptr;
    fire();
    return true;
  }
  // Moves the clock to `at`, firing the live wake when it is due, then settles.
  void advance(double at) {
    now = at;
    // Settling follows a fired wake only; with none due, queued work stays for settle(). Ten
    // rounds bound a wake that keeps rescheduling itself without delay.
    for (int round = 0; round < 10 && fire_due(); ++round) settle();
  }

  double now = 1000.0;
  // advance() leaves this clock alone. It starts 545 seconds before the 03:09:05 expiry that row()
  // writes, so listed rows are still valid.
  WallTime wall = parse_wall("2026-01-02T03:00:00Z");
  double jitter = 0.5;
  PairingReadiness readiness{PairingEligibility::ELIGIBLE, false};
  bool readiness_failure = false;
  bool submit_raises = false;
  std::vector<std::string> readiness_asked;
  // Members are destroyed in reverse order, so deliveries and its lock would go before jobs; that
  // is why the destructor empties jobs by hand.
  std::deque<DiscoveryPorts::Job> jobs;
  std::mutex delivery_lock;
  std::deque<std::function<void()>> deliveries;
  std::vector<std::shared_ptr<Wake>> wakes;
  std::vector<std::string> logged;

 private:
  static WallTime parse_wall(const std::string& text);
};

inline WallTime DiscoveryHarness::parse_wall(const std::string& text) {
  const core::json::Value value(text);
  return required_datetime(&value, "wall");
}

inline const std::string kDiscoveryAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
inline const std::string kForeignAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
inline const std::string kDiscoveryKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";

// The size counts bytes before encoding: encoded(32, 0x11) is the encoded form of 32 bytes of
// 0x11.
inline std::string encoded(std::size_t size, int value) {
  return encode_binary(Bytes(size, static_cast<std::byte>(value)));
}

// A listed row: created, of the account, not yet expired, unless changed.
inline core::json::Value row(std::string session, std::string state = "created") {
  return core::json::Value{{"v", 1},
                           {"state", std::move(state)},
                           {"session_id", std::move(session)},
                           {"account_id", kDiscoveryAccount},
                           {"kid", kDiscoveryKid},
                           {"commit", encoded(32, 0x11)},
                           {"expires_at", "2026-01-02T03:09:05Z"},
                           {"generation", 0}};
}

// Each transfer field has its own filler byte, and payload, h and auth differ in length as well,
// so a mix-up between them shows.
inline core::json::Value transfer_row(std::string session) {
  auto json = row(std::move(session), "transferred");
  json["transfer"] = core::json::Value{
      {"payload", encoded(100, 0x33)}, {"h", encoded(32, 0x44)}, {"kid", kDiscoveryKid}, {"auth", encoded(64, 0x55)}};
  return json;
}

inline core::json::Value listing(std::vector<core::json::Value> rows) {
  // Starting from an explicit array makes an empty listing serialise as [] and not as null.
  core::json::Value sessions = core::json::Value::array();
  for (auto& r : rows) sessions.push_back(std::move(r));
  return core::json::Value{{"sessions", std::move(sessions)}};
}

}  // namespace elvarin::pairing::testing
