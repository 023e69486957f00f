// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client_test_support.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/fingerprint.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_session.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_transport.h"
#include "pairing/store/pairing_guard_source.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/secure_random.h"
#include "support/fake_backend/pairing_relay_store.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "ui/pairing/approver_fixtures.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_ceremony.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui::pairing_testing {

namespace cp = crypto::pairing;
using test_support::fake_backend::AccountStore;

// Clocks every thread reads and the test alone moves.
struct SharedClocks {
  std::atomic<double> wall{1767225600.0};
  std::atomic<double> monotonic{1000.0};
  void advance(double seconds) {
    wall = wall.load() + seconds;
    monotonic = monotonic.load() + seconds;
  }
  np::WallTime wall_time() const { return np::new_device::wall_time(wall.load()); }
  np::RelayClientClocks relay() {
    return np::RelayClientClocks{[this](double seconds) { advance(seconds); }, [this] { return wall_time(); },
                                 [this] { return monotonic.load(); }};
  }
};

// What both devices share: the fake backend (one account, its relay) and
// the clocks.
class TwoDevicesTest : public api::BackendClientTest {
 public:
  // One device: its own client, custody and pairing roots and vault, and a
  // controller over them built anew by restart().
  struct Device {
    std::filesystem::path root;
    std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
    std::unique_ptr<api::ElvarinClient> client;
    std::shared_ptr<np::ClientRelayTransport> transport;
    std::shared_ptr<custody::CustodyStore> custody;
    std::unique_ptr<custody::CustodyOperationGuard> guard;
    std::vector<FakeTimer*> timers;
    std::unique_ptr<PairingController> controller;
    std::unique_ptr<SignalLog> log;
    std::vector<std::string> codes;
    std::vector<std::string> fingerprints;
    int installs = 0;
    int receipts = 0;
  };

  void SetUp() override {
    api::BackendClientTest::SetUp();
    ui_app();
    relay_store().set_clock([this] { return std::chrono::system_clock::time_point(clocks_.wall_time()); });
    for (Device* device : {&n_, &a_}) {
      device->root = temp_.path() / (device == &n_ ? "new-device" : "approver");
      device->client = std::make_unique<api::ElvarinClient>(client());
      device->transport = std::make_shared<np::ClientRelayTransport>(*device->client);
      custody::CustodyStore::Options options;
      options.active_account = [] { return std::optional<std::string>(account()); };
      options.checkpoints_folder = device->root / "Elvarin.Custody" / "checkpoints";
      options.wall_clock = [this] { return clocks_.wall.load(); };
      device->custody = std::make_shared<custody::CustodyStore>(device->vault, std::move(options));
    }
    // Only the approving device holds the account's key.
    custody::CustodyRecordFields fields = custody::identity_fields();
    fields.account_id = account();
    a_.custody->save(custody::CustodyRecord::make(std::move(fields)));
    gate_ = make_gate();
  }
  void TearDown() override {
    // A clean-up job a controller queued last (a ceremony's cancel over the
    // relay) may still run on its worker after the controller goes: the
    // clients it borrows stay until that thread has ended.
    std::vector<QPointer<QThread>> workers;
    for (Device* device : {&n_, &a_}) {
      if (device->controller && device->controller->worker() != nullptr) {
        workers.emplace_back(device->controller->worker()->thread_handle());
      }
      device->log.reset();
      device->controller.reset();
    }
    for (const QPointer<QThread>& thread : workers) {
      if (thread) thread->wait(10000);
    }
    QTest::qWait(5);
    for (Device* device : {&n_, &a_}) {
      device->transport.reset();
      device->client.reset();
    }
    api::BackendClientTest::TearDown();
  }

  static std::string account() { return AccountStore::kSeededId; }
  test_support::fake_backend::PairingRelayStore& relay_store() { return backend.state().pairing_relay(); }

  std::shared_ptr<np::PairingSessionSecrets> new_device_store(Device& device) {
    np::PairingSessionSecrets::Options options;
    options.pairing_root = device.root / "Elvarin.Custody" / "pairing";
    options.wall_clock = [this] { return clocks_.wall.load(); };
    options.monotonic_clock = [this] { return clocks_.monotonic.load(); };
    return std::make_shared<np::PairingSessionSecrets>(device.vault, std::move(options));
  }
  std::shared_ptr<np::ApproverSecrets> approver_store(Device& device) {
    np::ApproverSecrets::Options options;
    options.pairing_root = device.root / "Elvarin.Custody" / "pairing-approver";
    options.wall_clock = [this] { return clocks_.wall.load(); };
    return std::make_shared<np::ApproverSecrets>(device.vault, options);
  }

  std::shared_ptr<np::ApproverGate> make_gate() {
    np::ApproverGate::Ports ports;
    ports.owner_verifier = std::make_shared<PresentOwner>();
    ports.custody_unlocked = [](const std::string&) { return true; };
    ports.session_fresh = [](const std::string&) { return true; };
    ports.has_uak = [](const std::string&) { return true; };
    ports.credential_boundary = [this] { return std::optional<std::int64_t>(a_.transport->credential_boundary()); };
    ports.app_lock_forced = [] { return std::optional<bool>(false); };
    return std::make_shared<np::ApproverGate>(ports);
  }

  PairingControllerPorts ports(Device& device) {
    PairingControllerPorts p;
    const std::shared_ptr<np::ClientRelayTransport> transport = device.transport;
    const auto relay = std::make_shared<np::PairingRelayClient>(transport, clocks_.relay());
    const std::shared_ptr<np::PairingSessionSecrets> store = new_device_store(device);
    const std::shared_ptr<custody::CustodyStore> custody = device.custody;
    p.relay_client = relay;
    p.session_factory = [this, store, custody](std::shared_ptr<np::PairingRelayClient> wrapper,
                                               const np::PollBackoff& backoff) {
      np::new_device::PairingSessionPorts session;
      session.relay = std::move(wrapper);
      session.secrets = store;
      session.custody = custody;
      session.wall_clock = [this] { return clocks_.wall_time(); };
      session.monotonic_clock = [this] { return clocks_.monotonic.load(); };
      session.authority = [] { return cp::LocalAuthority(); };
      session.live_checkpoint = [] { return cp::encode_checkpoint({}); };
      session.random_bytes = [](std::size_t n) { return security::random_secret(n); };
      session.recovery_revision = [] { return std::optional<np::new_device::PairedRevision>(); };
      session.backoff = backoff;
      return ceremony_over(std::make_unique<np::new_device::PairingSession>(std::move(session)));
    };
    p.key_lookup = [](const std::string&) {
      return core::json::Value{{"key_id", custody::kKeyId}, {"uak_public_key", "registered"}};
    };
    p.secrets = store;
    p.boundary = [transport]() -> std::optional<std::int64_t> { return transport->credential_boundary(); };
    p.guard = operation_guard_port(*device.guard);
    p.on_installed = [this] {
      ++hook_calls_;
      return !refuse_install_;
    };
    p.account_id = account();
    p.credential_boundary = [transport]() -> std::optional<HostCredential> {
      return HostCredential{1, transport->credential_boundary()};
    };
    p.approver_session_factory = approver_session_factory(approver_base(device, custody));
    p.approver_secrets = approver_store(device);
    p.approver_custody = np::custody_reader(*custody);
    p.approver_relay_client = std::make_shared<np::ApproverRelayClient>(transport, clocks_.relay());
    p.timers = [&device](std::function<void()> on_timeout, QObject*) {
      auto timer = std::make_unique<FakeTimer>(std::move(on_timeout));
      device.timers.push_back(timer.get());
      return std::unique_ptr<PairingTimer>(std::move(timer));
    };
    p.monotonic_clock = [this] { return clocks_.monotonic.load(); };
    return p;
  }

  np::ApproverSessionPorts approver_base(Device& device, std::shared_ptr<custody::CustodyStore> custody) {
    np::ApproverSessionPorts base;
    base.secrets = approver_store(device);
    base.custody = np::custody_port(custody, [] { return std::optional<std::string>(account()); });
    base.public_identity = [custody](const std::string& account_id, const std::string& kid) {
      const auto material = custody->read_record(account_id, custody::CustodyPurpose::RECOVERY)
                                ->custody_material(custody::CustodyPurpose::RECOVERY);
      const auto uk = crypto::x25519_public_key(material->uk.bytes());
      const auto uak = crypto::ed25519_public_key(material->uak.bytes());
      return np::ApproverPublicIdentity::make(account_id, kid, {uk.begin(), uk.end()}, {uak.begin(), uak.end()});
    };
    base.wall_clock = [this] { return clocks_.wall.load(); };
    base.monotonic_clock = [this] { return clocks_.monotonic.load(); };
    return base;
  }

  // A new controller over the device's same stores: a restart. The leases
  // are the process's, so they start afresh too.
  PairingController& restart(Device& device) {
    device.log.reset();
    device.controller.reset();
    device.timers.clear();
    QTest::qWait(5);
    if (&device == &n_) {
      device.guard = std::make_unique<custody::CustodyOperationGuard>(
          np::pairing_guard_factory([this] { return new_device_store(n_); }));
    } else {
      device.guard = std::make_unique<custody::CustodyOperationGuard>([] { return std::make_shared<NoRows>(); });
    }
    device.controller = std::make_unique<PairingController>(ports(device));
    PairingController& controller = *device.controller;
    device.log = std::make_unique<SignalLog>(controller);
    QObject::connect(&controller, &PairingController::code_ready,
                     [&device](const QString& code) { device.codes.push_back(code.toStdString()); });
    QObject::connect(&controller, &PairingController::fingerprint_ready,
                     [&device](const QString& f) { device.fingerprints.push_back(f.toStdString()); });
    QObject::connect(&controller, &PairingController::installed, [&device] { ++device.installs; });
    QObject::connect(&controller, &PairingController::receipt_confirmed, [&device] { ++device.receipts; });
    if (&device == &a_) {
      EXPECT_TRUE(controller.register_approver_gate_issuer(gate_));
    }
    return controller;
  }

  static void settle(Device& device) {
    wait_until([&] { return device.controller->worker()->jobs_in_flight() == 0; });
  }
  // One paced step of each device whose timer is armed, a second apart.
  void step_both() {
    clocks_.advance(1.5);
    for (Device* device : {&n_, &a_}) {
      if (!device->controller || device->timers.empty()) continue;
      FakeTimer& timer = *device->timers.front();
      if (!timer.active()) continue;
      timer.fire();
      settle(*device);
    }
  }
  template <class Done>
  bool step_until(Done&& done, int steps = 60) {
    for (int i = 0; i < steps && !done(); ++i) step_both();
    return done();
  }

  // What the host does with the typed code: find the session on the
  // approving device's worker by the code's digest.
  std::optional<np::RelaySession> discover(const std::string& code) {
    std::optional<np::RelaySession> found;
    bool done = false;
    const auto relay = std::make_shared<np::ApproverRelayClient>(a_.transport, clocks_.relay());
    a_.controller->worker()->submit(
        [relay, code]() -> std::any { return relay->discover_session(cp::code_digest(account(), code)); },
        [&](std::any value) {
          found = std::any_cast<np::RelaySession>(value);
          done = true;
        },
        [&](const QString&) { done = true; });
    wait_until([&] { return done; });
    return found;
  }
  // The presence gate's token, minted on the approving device's worker.
  np::GateTokenHandle gate_token(const std::string& session_id) {
    np::GateTokenHandle token;
    bool done = false;
    const std::shared_ptr<np::ApproverGate> gate = gate_;
    a_.controller->worker()->submit(
        [gate, session_id]() -> std::any {
          return gate->authorize(account(), session_id, {42, nullptr, false}).token();
        },
        [&](std::any value) {
          token = std::any_cast<np::GateTokenHandle>(value);
          done = true;
        },
        [&](const QString&) { done = true; });
    wait_until([&] { return done; });
    return token;
  }

  test_support::TempDir temp_;
  SharedClocks clocks_;
  Device n_;
  Device a_;
  std::shared_ptr<np::ApproverGate> gate_;
  // The host's answer to an install hand-over, and how often it was asked.
  bool refuse_install_ = false;
  int hook_calls_ = 0;
};

}  // namespace elvarin::ui::pairing_testing
