// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "custody/custody_fixtures.h"
#include "custody/custody_operation_guard.h"
#include "custody/custody_record.h"
#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/relay/scripted_transport.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/device_auth_verifier.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "ui/pairing/pairing_controller.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::pairing_testing {

namespace np = ::elvarin::pairing;
using namespace std::chrono_literals;

inline const std::string kAccount = custody::kAccount;
inline const std::string kSession = custody::kSession;
inline constexpr std::int64_t kBoundary = 7;

// Waits on the GUI thread, bounded, until `done` holds.
template <class Done>
bool wait_until(Done&& done) {
  for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
  return done();
}

// The controller's timers, fired by hand.
class FakeTimer final : public PairingTimer {
 public:
  explicit FakeTimer(std::function<void()> on_timeout) : on_timeout_(std::move(on_timeout)) {}
  void start(std::chrono::milliseconds interval) override {
    active_ = true;
    started.push_back(interval);
  }
  void stop() override { active_ = false; }
  bool active() const override { return active_; }
  void fire() {
    active_ = false;
    on_timeout_();
  }
  std::vector<std::chrono::milliseconds> started;

 private:
  std::function<void()> on_timeout_;
  bool active_ = false;
};

class PresentOwner final : public security::OwnerVerifier {
 public:
  security::DeviceAuthResult verify(std::int64_t, const security::CancelFlag*, security::DeviceAuthPurpose) override {
    return security::DeviceAuthResult(true);
  }
};

// A guard source with no pairing rows.
class NoRows final : public custody::PairingSecretsSource {
 public:
  std::optional<std::filesystem::path> pairing_folder(const std::string&) override { return std::nullopt; }
  custody::PairingRow read_row(const std::string&, const std::string&) override { return {}; }
  bool deletion_intent(const std::string&, const std::string&) override { return false; }
  double wall_now() override { return 0; }
  double monotonic_now() override { return 0; }
};

inline np::ApproverUpdate update_at(np::ApproverState state, std::optional<std::int64_t> remaining = 120) {
  np::ApproverUpdate update;
  update.state = state;
  update.remaining_seconds = remaining;
  return update;
}

inline np::ApproverConfirmation confirmation_of(std::string fingerprint = "ABCD-EFGH-JKMN-PQRS") {
  np::ApproverConfirmation confirmation;
  confirmation.transcript = {std::byte{1}, std::byte{2}};
  confirmation.displayed_fingerprint = std::move(fingerprint);
  return confirmation;
}

// An approver ceremony following the test's answers. Steps run on the
// controller's worker; `hold` makes the next one wait until `let_go`.
class FakeApproverCeremony final : public ApproverCeremony {
 public:
  using Answer = std::function<np::ApproverUpdate(const std::string& operation, std::int64_t attempt)>;

  np::ApproverUpdate begin(const std::string&, const np::RelaySession&) override { return step("begin", 0); }
  np::ApproverUpdate advance(std::int64_t attempt) override { return step("advance", attempt); }
  np::ApproverUpdate reconcile(std::int64_t attempt) override { return step("reconcile", attempt); }
  np::ApproverUpdate resume(const std::string&, const std::string& session_id) override {
    return step("resume:" + session_id, 0);
  }
  std::optional<np::ApproverConfirmation> pending_confirmation() override {
    std::lock_guard lock(mutex_);
    return confirmation;
  }
  np::ApproverUpdate confirm(const np::ApproverConfirmation&, const np::GateTokenHandle& token) override {
    {
      std::lock_guard lock(mutex_);
      confirmed_token = token;
    }
    return step("confirm", 0);
  }
  bool request_mismatch() override {
    record("request_mismatch");
    return mismatch_allowed.load();
  }
  np::ApproverUpdate mismatch() override { return step("mismatch", 0); }
  void request_local_cleanup() override { record("request_local_cleanup"); }
  void request_invalidation() override { record("request_invalidation"); }
  np::ApproverUpdate invalidate() override { return step("invalidate", 0); }

  void answer(Answer next) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(next);
  }
  void set_confirmation(std::optional<np::ApproverConfirmation> value) {
    std::lock_guard lock(mutex_);
    confirmation = std::move(value);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits (bounded) until a held step has started.
  bool holding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return waiting_; });
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::int64_t> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  std::size_t count(const std::string& operation) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), operation));
  }

  std::atomic<bool> mismatch_allowed{true};
  std::optional<np::ApproverConfirmation> confirmation;  // guarded by mutex_
  np::GateTokenHandle confirmed_token;                   // guarded by mutex_

 private:
  void record(const std::string& operation) {
    std::lock_guard lock(mutex_);
    calls_.push_back(operation);
  }
  np::ApproverUpdate step(const std::string& operation, std::int64_t attempt) {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      calls_.push_back(operation);
      attempts_.push_back(attempt);
      if (held_) {
        waiting_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return !held_; });
        waiting_ = false;
      }
      answer = answer_;
    }
    if (answer) return answer(operation, attempt);
    return update_at(np::ApproverState::DISCOVERED);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Answer answer_;
  bool held_ = false;
  bool waiting_ = false;
  std::vector<std::string> calls_;
  std::vector<std::int64_t> attempts_;
};

// A new-device ceremony that records what it was asked; steps answer a
// plain view in the phase the test sets.
class FakeNewDeviceCeremony final : public NewDeviceCeremony {
 public:
  using View = np::new_device::PairingView;
  View create(const std::string&, const std::string&) override { return step("create"); }
  View resume(const std::string&, const std::string& session_id) override {
    {
      std::lock_guard lock(mutex_);
      session_ = session_id;
    }
    return step("resume:" + session_id);
  }
  View advance() override { return step("advance"); }
  View reconcile_receipt() override { return step("reconcile_receipt"); }
  View confirm(bool) override { return step("confirm"); }
  View cancel() override { return step("cancel"); }
  void request_cancel() noexcept override {}
  void invalidate() override { step("invalidate"); }
  void release_transient() noexcept override { step("release_transient"); }
  std::optional<std::string> session_id() const override {
    std::lock_guard lock(mutex_);
    return session_;
  }
  bool blocked() const override { return false; }
  void set_installation_allowed(std::function<bool()>) override {}

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::atomic<np::new_device::PairingPhase> phase{np::new_device::PairingPhase::VERIFYING};

 private:
  View step(const std::string& operation) {
    std::lock_guard lock(mutex_);
    calls_.push_back(operation);
    View view;
    view.phase = phase.load();
    return view;
  }
  mutable std::mutex mutex_;
  std::optional<std::string> session_;
  std::vector<std::string> calls_;
};

// The order of what the controller told its listeners: approver events as
// "event:<name>=<value>", plain signals as "<name>=<value>".
class SignalLog {
 public:
  explicit SignalLog(PairingController& controller) {
    QObject::connect(&controller, &PairingController::approver_event,
                     [this](const RunIdentity& run, const QString& event, const QVariant& value) {
                       identities.push_back(run);
                       lines.push_back("event:" + event.toStdString() + "=" + text(event, value));
                     });
    QObject::connect(&controller, &PairingController::state_changed,
                     [this](const QString& name) { lines.push_back("state_changed=" + name.toStdString()); });
    QObject::connect(&controller, &PairingController::fingerprint_ready,
                     [this](const QString& f) { lines.push_back("fingerprint_ready=" + f.toStdString()); });
    QObject::connect(&controller, &PairingController::failed,
                     [this](const QString& reason) { lines.push_back("failed=" + reason.toStdString()); });
    QObject::connect(&controller, &PairingController::receipt_confirmed,
                     [this] { lines.push_back("receipt_confirmed="); });
    QObject::connect(&controller, &PairingController::approver_update, [this](const ApproverStatus& status) {
      statuses.push_back(status);
      lines.push_back("approver_update=" + std::string(to_token(status.condition)));
    });
  }
  bool contains(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines)
      if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
  }

  std::vector<std::string> lines;
  std::vector<RunIdentity> identities;
  std::vector<ApproverStatus> statuses;

 private:
  static std::string text(const QString& event, const QVariant& value) {
    if (event == QLatin1String("approver_update"))
      return std::string(to_token(value.value<ApproverStatus>().condition));
    return value.toString().toStdString();
  }
};

// One controller with the approver role over a scripted ceremony, A's real
// store on an in-memory vault, the real gate with a present owner, and
// clocks and timers the test moves.
class ApproverControllerTest : public ::testing::Test {
 public:
  void SetUp() override { ui_app(); }
  void TearDown() override {
    controller_.reset();
    QTest::qWait(5);
  }

  std::shared_ptr<np::ApproverSecrets> approver_store() {
    if (!approver_store_) {
      np::ApproverSecrets::Options options;
      options.pairing_root = temp_.path() / "Elvarin.Custody" / "pairing-approver";
      options.wall_clock = [this] { return wall_.load(); };
      approver_store_ = std::make_shared<np::ApproverSecrets>(vault_, options);
    }
    return approver_store_;
  }
  std::shared_ptr<np::PairingSessionSecrets> new_device_store() {
    if (!new_device_store_) {
      np::PairingSessionSecrets::Options options;
      options.pairing_root = temp_.path() / "Elvarin.Custody" / "pairing";
      options.wall_clock = [this] { return wall_.load(); };
      options.monotonic_clock = [this] { return monotonic_.load(); };
      new_device_store_ = std::make_shared<np::PairingSessionSecrets>(vault_, options);
    }
    return new_device_store_;
  }

  virtual PairingControllerPorts ports() {
    PairingControllerPorts p;
    p.relay_client = std::make_shared<np::PairingRelayClient>(transport_);
    p.session_factory = [this](std::shared_ptr<np::PairingRelayClient>, const np::PollBackoff&) {
      auto made = std::make_shared<FakeNewDeviceCeremony>();
      std::lock_guard lock(made_lock_);
      new_device_ceremonies_.push_back(made);
      return std::static_pointer_cast<NewDeviceCeremony>(made);
    };
    p.key_lookup = [](const std::string&) { return core::json::Value::object(); };
    p.secrets = new_device_store();
    p.boundary = [this]() -> std::optional<std::int64_t> {
      if (boundary_fails_) throw std::runtime_error("boundary");
      return boundary_.load();
    };
    p.guard = operation_guard_port(guard_);
    p.account_id = kAccount;
    p.cleanup_pending = [this] { return cleanup_pending_.load(); };
    p.on_invalidate = [this] { ++invalidations_; };
    p.approver_session_factory = [this](std::shared_ptr<np::ApproverRelayClient>, ApproverCeremonyPorts given) {
      auto made = std::make_shared<FakeApproverCeremony>();
      if (on_ceremony) on_ceremony(*made);
      std::lock_guard lock(made_lock_);
      given_ports_.push_back(given);
      ceremonies_.push_back(made);
      return std::static_pointer_cast<ApproverCeremony>(made);
    };
    p.approver_secrets = approver_store();
    p.approver_custody = [this](const std::string& account, custody::CustodyPurpose) {
      return custody_present_ ? std::optional<custody::CustodyRecord>(full_record(account)) : std::nullopt;
    };
    p.approver_relay_client = std::make_shared<np::ApproverRelayClient>(transport_);
    p.timers = [this](std::function<void()> on_timeout, QObject*) {
      auto timer = std::make_unique<FakeTimer>(std::move(on_timeout));
      timers_.push_back(timer.get());
      return std::unique_ptr<PairingTimer>(std::move(timer));
    };
    p.monotonic_clock = [this] { return monotonic_.load(); };
    return p;
  }

  static custody::CustodyRecord full_record(const std::string& account) {
    custody::CustodyRecordFields fields = custody::identity_fields();
    fields.account_id = account;
    return custody::CustodyRecord::make(std::move(fields));
  }

  std::shared_ptr<np::ApproverGate> make_gate() {
    np::ApproverGate::Ports gate_ports;
    gate_ports.owner_verifier = std::make_shared<PresentOwner>();
    gate_ports.custody_unlocked = [this](const std::string&) { return unlocked_.load(); };
    gate_ports.session_fresh = [](const std::string&) { return true; };
    gate_ports.has_uak = [this](const std::string&) { return has_uak_.load(); };
    gate_ports.credential_boundary = [this] { return std::optional<std::int64_t>(boundary_.load()); };
    gate_ports.app_lock_forced = [] { return std::optional<bool>(false); };
    return std::make_shared<np::ApproverGate>(gate_ports);
  }

  PairingController& controller() {
    if (!controller_) {
      controller_ = std::make_unique<PairingController>(ports());
      log_ = std::make_unique<SignalLog>(*controller_);
      if (register_gate_) {
        gate_ = make_gate();
        EXPECT_TRUE(controller_->register_approver_gate_issuer(gate_));
      }
    }
    return *controller_;
  }
  SignalLog& log() {
    controller();
    return *log_;
  }
  FakeTimer& pacing() { return *timers_.at(0); }
  FakeApproverCeremony& ceremony(std::size_t index = 0) {
    std::lock_guard lock(made_lock_);
    return *ceremonies_.at(index);
  }
  std::size_t approver_ceremonies() {
    std::lock_guard lock(made_lock_);
    return ceremonies_.size();
  }
  std::vector<std::shared_ptr<FakeNewDeviceCeremony>> new_device_made() {
    std::lock_guard lock(made_lock_);
    return new_device_ceremonies_;
  }

  // The approver readiness as the host's discovery asks it, on the worker.
  bool available() {
    std::optional<bool> answer;
    controller().worker()->submit([this]() -> std::any { return controller_->approver_available(kAccount); },
                                  [&](std::any value) { answer = std::any_cast<bool>(value); },
                                  [&](const QString&) { answer = false; });
    wait_until([&] { return answer.has_value(); });
    return answer.value_or(false);
  }
  np::PairingReadiness readiness(bool views_open = false) {
    std::optional<np::PairingReadiness> answer;
    controller().worker()->submit(
        [this, views_open]() -> std::any {
          return controller_->readiness(
              kAccount, [](const std::string&) { return true; },
              [](const std::string&) {
                return core::json::Value{{"uak_public_key", "key"}};
              },
              views_open);
        },
        [&](std::any value) { answer = std::any_cast<np::PairingReadiness>(value); }, [&](const QString&) {});
    wait_until([&] { return answer.has_value(); });
    return answer.value_or(np::PairingReadiness{});
  }

  // Starts a run and waits until its first step settled.
  bool start(RunIdentity identity = {}) {
    const bool started = controller().start_approver(kAccount, np::RelaySession{}, std::move(identity));
    settle();
    return started;
  }
  // Waits until nothing the controller queued is left on the worker.
  void settle() {
    wait_until([this] { return controller_->worker()->jobs_in_flight() == 0; });
  }
  // The pacing timer's step, settled.
  void tick() {
    pacing().fire();
    settle();
  }

  test_support::TempDir temp_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  custody::CustodyOperationGuard guard_{[] { return std::make_shared<NoRows>(); }};
  std::atomic<std::int64_t> boundary_{kBoundary};
  std::atomic<bool> boundary_fails_{false};
  std::atomic<bool> cleanup_pending_{false};
  std::atomic<bool> unlocked_{true};
  std::atomic<bool> has_uak_{true};
  std::atomic<bool> custody_present_{true};
  std::atomic<double> wall_{1767225600.0};
  std::atomic<double> monotonic_{1000.0};
  bool register_gate_ = true;
  int invalidations_ = 0;
  std::function<void(FakeApproverCeremony&)> on_ceremony;

  std::shared_ptr<np::ApproverSecrets> approver_store_;
  std::shared_ptr<np::PairingSessionSecrets> new_device_store_;
  std::shared_ptr<np::ApproverGate> gate_;
  std::vector<FakeTimer*> timers_;
  std::vector<std::shared_ptr<FakeApproverCeremony>> ceremonies_;
  std::vector<ApproverCeremonyPorts> given_ports_;
  // Made on the worker: read them under the lock.
  std::mutex made_lock_;
  std::vector<std::shared_ptr<FakeNewDeviceCeremony>> new_device_ceremonies_;
  std::shared_ptr<np::relay_testing::ScriptedTransport> transport_ =
      std::make_shared<np::relay_testing::ScriptedTransport>();
  std::unique_ptr<PairingController> controller_;
  std::unique_ptr<SignalLog> log_;
};

}  // namespace elvarin::ui::pairing_testing
