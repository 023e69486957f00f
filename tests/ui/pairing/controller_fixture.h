// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/uuid7.h"
#include "pairing/controller/markers.h"
#include "pairing/relay/relay_refusal.h"
#include "pairing/store/pairing_session_secrets.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "ui/pairing/pairing_controller.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing {

namespace np = ::elvarin::pairing;
namespace nd = ::elvarin::pairing::new_device;
using nd::PairingPhase;
using nd::PairingTerminal;
using nd::PairingView;

// The pacing timer, fired by hand; it remembers every interval it started
// with.
class FakeTimer final : public PairingTimer {
 public:
  explicit FakeTimer(std::function<void()> slot) : slot_(std::move(slot)) {}
  void start(std::chrono::milliseconds interval) override {
    intervals.push_back(static_cast<int>(interval.count()));
    active_ = true;
  }
  void stop() override { active_ = false; }
  bool active() const override { return active_; }
  // Fires when armed; false when it was not.
  bool fire() {
    if (!active_) return false;
    active_ = false;
    slot_();
    return true;
  }

  std::vector<int> intervals;

 private:
  std::function<void()> slot_;
  bool active_ = false;
};

// A new-device ceremony that answers each operation from a script. Called
// on the controller's worker; a held operation waits until the test lets
// it go, so a step can be kept in flight.
class FakeCeremony final : public NewDeviceCeremony {
 public:
  PairingView create(const std::string&, const std::string& kid) override {
    {
      std::lock_guard lock(mutex_);
      kid_ = kid;
      if (!session_id_) session_id_ = core::uuid7();
    }
    return answer("create");
  }
  PairingView resume(const std::string&, const std::string& session_id) override {
    {
      std::lock_guard lock(mutex_);
      session_id_ = session_id;
    }
    return answer("resume");
  }
  PairingView advance() override { return answer("advance"); }
  PairingView reconcile_receipt() override { return answer("reconcile_receipt"); }
  PairingView confirm(bool matches) override { return answer(matches ? "confirm" : "reject"); }
  PairingView cancel() override { return answer("cancel"); }
  void request_cancel() noexcept override { cancel_requested = true; }
  void invalidate() override { record("invalidate"); }
  void release_transient() noexcept override { record("release_transient"); }
  std::optional<std::string> session_id() const override {
    std::lock_guard lock(mutex_);
    return session_id_;
  }
  bool blocked() const override { return blocked_flag; }
  void set_installation_allowed(std::function<bool()> allowed) override {
    std::lock_guard lock(mutex_);
    allowed_ = std::move(allowed);
  }

  // What the next calls of `op` answer, in order, in place of what was
  // left; the last one repeats.
  void script(const std::string& op, std::vector<PairingView> views) {
    std::lock_guard lock(mutex_);
    scripts_[op].assign(views.begin(), views.end());
  }
  // Runs once, before the next `op` answers, on the worker.
  void on(const std::string& op, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_[op] = std::move(action);
  }
  // The next call of `op` waits until release().
  void hold(const std::string& op) {
    std::lock_guard lock(mutex_);
    held_ = op;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_.reset();
    changed_.notify_all();
  }
  // Whether a held call is waiting now.
  bool waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& op) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), op));
  }
  bool installation_allowed() const {
    std::function<bool()> allowed;
    {
      std::lock_guard lock(mutex_);
      allowed = allowed_;
    }
    return allowed && allowed();
  }

  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> blocked_flag{false};

 private:
  void record(const std::string& op) {
    std::lock_guard lock(mutex_);
    calls_.push_back(op);
  }
  PairingView answer(const std::string& op) {
    std::function<void()> action;
    {
      std::unique_lock lock(mutex_);
      calls_.push_back(op);
      if (held_ == op) {
        waiting_ = true;
        changed_.wait_for(lock, std::chrono::seconds(20), [this, &op] { return held_ != op; });
        waiting_ = false;
      }
      if (const auto found = actions_.find(op); found != actions_.end()) {
        action = std::move(found->second);
        actions_.erase(found);
      }
    }
    if (action) action();
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[op];
    if (queue.empty()) return last_;
    last_ = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return last_;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<PairingView>> scripts_;
  std::map<std::string, std::function<void()>> actions_;
  std::optional<std::string> held_;
  bool waiting_ = false;
  std::vector<std::string> calls_;
  std::optional<std::string> session_id_;
  std::string kid_;
  std::function<bool()> allowed_;
  PairingView last_;
};

// The relay port under the controller's wrapper: it counts what reaches
// it and raises what the test scripts.
class FakeRelay final : public np::PairingRelayClient {
 public:
  FakeRelay() : np::PairingRelayClient(std::make_shared<NoTransport>()) {}

  np::RelayReceipt post_ack(std::string_view session_id, std::span<const std::byte>, std::int64_t generation,
                            std::optional<std::int64_t>, const np::RelaySession*) override {
    ++acks;
    if (ack_failure) std::rethrow_exception(ack_failure);
    return np::RelayReceipt{std::string(session_id), std::string(64, 'a'), generation, {}};
  }
  void stop_participation(std::string_view) override { ++deletions; }

  std::atomic<int> acks{0};
  std::atomic<int> deletions{0};
  std::exception_ptr ack_failure;

 private:
  class NoTransport final : public np::AuthenticatedTransport {
   public:
    api::Response request(std::string_view, std::string_view, const api::RequestOptions&) override {
      throw core::RuntimeError("no transport");
    }
    void refresh(bool) override {}
    std::int64_t credential_boundary() override { return 0; }
  };
};

inline PairingView view(PairingPhase phase, double remaining = 120, std::optional<std::string> code = std::nullopt,
                        std::optional<std::string> fingerprint = std::nullopt) {
  PairingView v;
  v.phase = phase;
  v.remaining_seconds = remaining;
  v.code_to_show = std::move(code);
  v.fingerprint = std::move(fingerprint);
  return v;
}

inline PairingView terminal(PairingTerminal reason, bool relay_cancelled = false) {
  PairingView v = view(PairingPhase::TERMINAL, 0);
  v.terminal_reason = reason;
  v.relay_cancelled = relay_cancelled;
  return v;
}

// Every controller signal, in order, as "name" or "name:value".
class SignalLog {
 public:
  explicit SignalLog(PairingController& controller) {
    QObject::connect(&controller, &PairingController::state_changed,
                     [this](const QString& name) { add("state:" + name.toStdString()); });
    QObject::connect(&controller, &PairingController::code_ready,
                     [this](const QString& code) { add("code:" + code.toStdString()); });
    QObject::connect(&controller, &PairingController::fingerprint_ready,
                     [this](const QString& fingerprint) { add("fingerprint:" + fingerprint.toStdString()); });
    QObject::connect(&controller, &PairingController::installed, [this] { add("installed"); });
    QObject::connect(&controller, &PairingController::failed,
                     [this](const QString& reason) { add("failed:" + reason.toStdString()); });
    QObject::connect(&controller, &PairingController::decision_pending_changed,
                     [this](bool pending) { add(pending ? "decision:true" : "decision:false"); });
    QObject::connect(&controller, &PairingController::poll_completed, [this] { add("poll_completed"); });
    QObject::connect(&controller, &PairingController::receipt_fenced, [this] { add("receipt_fenced"); });
    QObject::connect(&controller, &PairingController::remaining_changed, [this](std::optional<double> seconds) {
      add(seconds ? "remaining:" + std::to_string(static_cast<long long>(*seconds)) : "remaining:none");
    });
  }
  void add(std::string entry) { entries.push_back(std::move(entry)); }
  // The entries without the countdown and the decision flag.
  std::vector<std::string> main() const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      if (e.rfind("remaining:", 0) == 0 || e.rfind("decision:", 0) == 0 || e == "poll_completed") continue;
      out.push_back(e);
    }
    return out;
  }
  bool has(const std::string& entry) const { return std::find(entries.begin(), entries.end(), entry) != entries.end(); }
  std::size_t count(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
  }
  void clear() { entries.clear(); }

  std::vector<std::string> entries;
};

// Waits (bounded) until `done` holds, letting queued results arrive.
inline bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
  return done();
}

// A controller over fake ports: a scripted ceremony, a fake guard, the
// real new-device store on an in-memory vault, a settable boundary and
// credential, and a hand-fired timer.
class ControllerTest : public ::testing::Test {
 public:
  void SetUp() override {
    ui_app();
    account = core::uuid7();
  }
  void TearDown() override {
    controller.reset();
    wait_until([this] { return worker_done(); });
  }

  std::shared_ptr<np::PairingSessionSecrets> store() {
    if (!store_) {
      np::PairingSessionSecrets::Options o;
      o.pairing_root = temp.path() / "pairing";
      o.wall_clock = [] { return 1.7e9; };
      o.monotonic_clock = [] { return 50.0; };
      store_ = std::make_shared<np::PairingSessionSecrets>(vault, std::move(o));
    }
    return store_;
  }

  PairingControllerPorts ports() {
    PairingControllerPorts p;
    p.relay_client = relay;
    p.session_factory = [this](std::shared_ptr<np::PairingRelayClient> port, const np::PollBackoff& backoff) {
      std::lock_guard lock(factory_mutex);
      relays.push_back(std::dynamic_pointer_cast<SingleAttemptRelay>(port));
      backoffs.push_back(backoff);
      auto made = ceremony ? ceremony : std::make_shared<FakeCeremony>();
      ceremony.reset();
      ceremonies.push_back(made);
      return made;
    };
    p.key_lookup = [this](const std::string&) {
      std::lock_guard lock(factory_mutex);
      ++key_lookups;
      return bundle;
    };
    p.secrets = store();
    p.boundary = [this]() -> std::optional<std::int64_t> {
      if (boundary_fails) throw core::RuntimeError("boundary unreadable");
      return boundary.load();
    };
    p.guard = PairingOperationGuard{[this](const std::string&, std::string_view) -> std::optional<std::uint64_t> {
                                      if (lease_held) return std::nullopt;
                                      ++leases_taken;
                                      return static_cast<std::uint64_t>(leases_taken.load());
                                    },
                                    [this](const std::string&, std::uint64_t) { ++leases_released; },
                                    [this](const std::string&) { return activity.load(); }};
    p.on_installed = [this]() -> bool {
      ++installs_handed;
      if (install_raises) throw core::RuntimeError("host failed");
      return install_accepted;
    };
    p.on_invalidate = [this] {
      ++invalidations;
      if (on_invalidate_hook) on_invalidate_hook();
    };
    p.on_revoke = [this] { ++revokes; };
    p.cleanup_pending = [this] { return cleanup.load(); };
    p.credential_boundary = [this] { return credential; };
    p.account_id = account;
    p.timers = [this](std::function<void()> slot, QObject*) {
      auto made = std::make_unique<FakeTimer>(std::move(slot));
      timer = made.get();
      return made;
    };
    p.monotonic_clock = [this] { return monotonic.load(); };
    return p;
  }

  PairingController& make() {
    controller = std::make_unique<PairingController>(ports());
    log = std::make_unique<SignalLog>(*controller);
    return *controller;
  }

  // The ceremony the next run gets.
  FakeCeremony& next_ceremony() {
    std::lock_guard lock(factory_mutex);
    if (!ceremony) ceremony = std::make_shared<FakeCeremony>();
    return *ceremony;
  }

  // A new controller whose run has shown `code` and waits for the approver.
  FakeCeremony& started(const std::string& code) {
    FakeCeremony& c = next_ceremony();
    c.script("create", {view(PairingPhase::CREATED, 120, code)});
    make();
    EXPECT_TRUE(controller->start_new(account));
    settle();
    return c;
  }

  bool worker_done() const { return !controller || controller->worker()->jobs_in_flight() == 0; }
  void settle() {
    ASSERT_TRUE(wait_until([this] { return worker_done(); }));
  }
  // Fires the timer and waits for the step it submits.
  void tick() {
    ASSERT_TRUE(timer->fire());
    settle();
  }
  std::shared_ptr<SingleAttemptRelay> run_relay() {
    std::lock_guard lock(factory_mutex);
    return relays.empty() ? nullptr : relays.back();
  }
  std::string revocation() { return np::account_generation(*store(), account); }

  test_support::TempDir temp;
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>();
  std::string account;
  core::json::Value bundle = {{"key_id", "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02"}, {"uak_public_key", "dWFr"}};
  std::atomic<std::int64_t> boundary{7};
  std::atomic<bool> boundary_fails{false};
  std::optional<HostCredential> credential = HostCredential{1, 7};
  std::atomic<bool> lease_held{false};
  std::atomic<int> leases_taken{0};
  std::atomic<int> leases_released{0};
  std::atomic<custody::PairingActivity> activity{custody::PairingActivity::CLEAR};
  std::atomic<bool> cleanup{false};
  std::atomic<double> monotonic{1000.0};
  int installs_handed = 0;
  bool install_accepted = true;
  bool install_raises = false;
  int invalidations = 0;
  int revokes = 0;
  std::function<void()> on_invalidate_hook;
  int key_lookups = 0;

  std::mutex factory_mutex;
  std::shared_ptr<FakeCeremony> ceremony;
  std::vector<std::shared_ptr<FakeCeremony>> ceremonies;
  std::vector<std::shared_ptr<SingleAttemptRelay>> relays;
  std::vector<np::PollBackoff> backoffs;
  FakeTimer* timer = nullptr;
  std::unique_ptr<PairingController> controller;
  std::unique_ptr<SignalLog> log;

 private:
  std::shared_ptr<np::PairingSessionSecrets> store_;
};

}  // namespace elvarin::ui::testing
