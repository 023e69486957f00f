// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Pairing through the real window over the fake backend: a window signed
// in to a zero-access account, and a second controller in the test playing
// the other device (approving or new) over the same relay.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <any>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/client/elvarin_client.h"
#include "app/quit/quit_log.h"
#include "crypto/base64url.h"
#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/fingerprint.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_store.h"
#include "custody/custody_store_fixtures.h"
#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_session.h"
#include "pairing/controller/markers.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/new_device/session_time.h"
#include "pairing/relay/relay_client.h"
#include "pairing/relay/relay_transport.h"
#include "pairing/store/pairing_guard_source.h"
#include "pairing/store/pairing_session_secrets.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"
#include "security/device_auth_cancel_flag.h"
#include "security/device_auth_verifier.h"
#include "security/secure_random.h"
#include "sign_in_fixture.h"
#include "support/fake_backend/key_store.h"
#include "ui/pairing/approver_fixtures.h"
#include "ui/pairing/pairing_approver_view.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_ceremony.h"
#include "ui/pairing/pairing_view.h"
#include "ui/pairing/pending_pairing_banner.h"
#include "ui/pairing/typed_field.h"
#include "ui/window/protection/approve_device_entry.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/pairing_part.h"
#include "ui/window/protection/window_protection_host.h"
#include "ui/window/sync/sync_controller.h"
#include "window_fixture.h"

namespace elvarin::ui::window_pairing_testing {

namespace np = elvarin::pairing;
using pairing_testing::FakeTimer;
using pairing_testing::NoRows;
using pairing_testing::PresentOwner;
using test_support::fake_backend::AccountStore;

// Both devices of a ceremony use this one account: the window signs in to it, the second
// controller runs under it, and custody records and key lookups are filed by it.
inline const std::string kAccountId = AccountStore::kZeroAccessId;

// The account's registered key: the one the approving device holds.
inline core::json::Value user_key(bool with_uak, std::int64_t rrev = 4) {
  // The public halves are computed from the fixture's private bytes instead of being written out,
  // so the registered key keeps matching the custody fixtures if those bytes change.
  const auto uk = crypto::x25519_public_key(custody::uk().bytes());
  const auto uak = crypto::ed25519_public_key(custody::uak().bytes());
  // The same rrev goes into the wrapped blob and into recovery_revision. Change them together, or
  // the registered key would name one revision and carry another.
  core::json::Value key{{"key_id", custody::kKeyId},
                        {"public_key", crypto::encode_base64url(std::span<const std::byte>(uk.data(), uk.size()))},
                        {"wrapped_private_key", custody::sample_blob(rrev)},
                        {"recovery_revision", rrev},
                        {"status", "active"},
                        {"key_epoch", 7},
                        {"key_rotation_required", false}};
  // Without a uak the member is left out altogether, not set to null, so a reader has to test for
  // its presence.
  if (with_uak) key["uak_public_key"] = crypto::encode_base64url(std::span<const std::byte>(uak.data(), uak.size()));
  return key;
}

// Wall-clock seconds with their fraction. This is the scale for record dates and session times and
// can jump when the system clock is set; steady_now counts from another origin, so the two must
// not be mixed or subtracted.
inline double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
// Only differences between two readings mean anything here, since the steady clock has no fixed
// calendar origin. It cannot go backwards, which the stores' monotonic_clock port relies on.
inline double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts from the shared identity fixture but replaces the account and the capture time, so the
// record belongs to kAccountId and is dated to this run instead of to a fixed moment.
inline custody::CustodyRecord full_record() {
  custody::CustodyRecordFields fields = custody::identity_fields();
  fields.account_id = kAccountId;
  fields.captured_at = unix_now();
  return custody::CustodyRecord::make(std::move(fields));
}

// The window's owner check as the test scripts it: present, refused, or
// held until its cancellation ends it (bounded, so a check nobody cancels
// still ends).
class ScriptedOwner final : public security::OwnerVerifier {
 public:
  // The value is read once at the start of each check. Changing it while a check is HELD does not
  // release that check; it applies from the next one.
  enum class Answer { PRESENT, REFUSED, HELD };
  // A HELD answer blocks the calling thread, so a test can see holding turn true only because the
  // check runs away from the thread that pumps the event loop.
  security::DeviceAuthResult verify(std::int64_t, const security::CancelFlag* cancel,
                                    security::DeviceAuthPurpose) override {
    // Counted before the answer is looked at, so refused and cancelled checks count too. A test
    // that reads zero calls has therefore shown that the check was never begun.
    ++calls;
    const Answer now = answer.load();
    if (now == Answer::REFUSED) return security::DeviceAuthResult(false);
    if (now == Answer::HELD) {
      holding = true;
      // 400 rounds of 25 ms bound the hold at about 10 seconds. A hold that runs out falls through
      // to the confirmed result with cancelled still false, so a test has to end its ceremony well
      // within that time.
      for (int i = 0; i < 400; ++i) {
        if (cancel != nullptr && cancel->wait_for(std::chrono::milliseconds(25))) {
          // cancelled is set before holding is cleared. Tests wait for holding to drop and then
          // read cancelled at once; in the opposite order they could read it too early and see
          // false.
          cancelled = true;
          holding = false;
          return security::DeviceAuthResult::refused(security::DeviceAuthStatus::CANCELLED);
        }
        // With a flag, wait_for paces the loop. Without one this sleep has to, or the 400 rounds
        // would pass in an instant and the hold would not hold.
        if (cancel == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      holding = false;
    }
    return security::DeviceAuthResult(true);
  }
  // The four fields are atomics because the test sets and polls them while verify runs on another
  // thread. None is reset between checks, so calls adds up and cancelled stays true once set.
  std::atomic<Answer> answer{Answer::PRESENT};
  std::atomic<int> calls{0};
  std::atomic<bool> holding{false};
  std::atomic<bool> cancelled{false};
};

// The quit's stage lines, as its log would keep them.
class RecordingQuitLog final : public app::QuitLogSink {
 public:
  // A line reads as the stage token, a slash and the outcome token. quit_window matches on the
  // part before the slash, and tests search the whole line for an outcome such as timed_out.
  void write_stage(app::QuitStage stage, app::QuitOutcome outcome) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(app::to_token(stage)) + "/" + std::string(app::to_token(outcome)));
  }
  // Deadline messages are dropped so that the list holds stage lines alone. quit_window looks at
  // the last line, and a deadline message after it would hide the final stage.
  void write_deadline(std::string_view) noexcept override {}
  // Answers a copy made under the lock, so a caller can walk the lines while the quit is still
  // adding to them.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Runs the event loop until `done` holds; bounded.
inline bool process_events_until(const std::function<bool()>& done, int rounds = 4000) {
  // 4000 rounds of 5 ms give roughly 20 seconds. The condition is asked once more after the loop,
  // so it must bear being called again after it has held; if it holds at the start, no events are
  // processed.
  for (int round = 0; round < rounds && !done(); ++round) QTest::qWait(5);
  return done();
}

// The account as the approving device holds it: its custody, the key the
// service registered and that key's public halves.
struct ApproverAccount {
  std::shared_ptr<custody::CustodyStore> custody;  // none: a store of its own
  // A null value stands for an account without a key, and Approver::start answers null for it.
  core::json::Value user_key;
  std::vector<std::byte> uk_public;
  std::vector<std::byte> uak_public;
};

// The test's account key, held in full.
inline ApproverAccount fixture_account() {
  // The null custody makes Approver::start build a store over the device's own vault and save
  // full_record there. The registered key comes with user_key's default revision, 4.
  const auto uk = crypto::x25519_public_key(custody::uk().bytes());
  const auto uak = crypto::ed25519_public_key(custody::uak().bytes());
  return {nullptr, user_key(true), {uk.begin(), uk.end()}, {uak.begin(), uak.end()}};
}

// Another device's custody of the account, with the key the service
// registered for it.
inline ApproverAccount held_account(std::shared_ptr<custody::CustodyStore> custody, core::json::Value registered) {
  // A missing record or missing material gives an empty account. Its user_key is null, so the
  // failure surfaces when Approver::start returns null and not in the middle of a ceremony.
  const auto record = custody->read_record(kAccountId, custody::CustodyPurpose::RECOVERY);
  if (!record) return {};
  const auto material = record->custody_material(custody::CustodyPurpose::RECOVERY);
  if (!material) return {};
  // The public halves come from the key this custody really holds, not from the registered value
  // passed in, so the identity given to the approver session matches the private material.
  const auto uk = crypto::x25519_public_key(material->uk.bytes());
  const auto uak = crypto::ed25519_public_key(material->uak.bytes());
  return {std::move(custody), std::move(registered), {uk.begin(), uk.end()}, {uak.begin(), uak.end()}};
}

// The approving device: its own client, custody, stores and controller,
// over the same account and relay; its timers are fired by hand.
struct Approver {
  std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
  std::unique_ptr<api::ElvarinClient> client;
  std::shared_ptr<np::ClientRelayTransport> transport;
  std::shared_ptr<custody::CustodyStore> custody;
  std::unique_ptr<custody::CustodyOperationGuard> guard;
  std::shared_ptr<np::ApproverGate> gate;
  // Borrowed pointers: the controller owns the timers, and each entry is good only as long as the
  // controller keeps that timer. They are listed in the order the controller asked for them.
  std::vector<FakeTimer*> timers;
  std::unique_ptr<PairingController> controller;
  std::vector<std::string> fingerprints;
  int receipts = 0;
  // The controller goes first because its ports use the transport. The short wait lets pending
  // events run while transport and client still exist, and the client goes last because the
  // transport was built over it.
  ~Approver() {
    controller.reset();
    QTest::qWait(5);
    transport.reset();
    client.reset();
  }

  // Null when the account holds no key or the controller refused the gate.
  static std::unique_ptr<Approver> start(api::ElvarinClient session, const std::filesystem::path& root,
                                         ApproverAccount account) {
    if (account.user_key.is_null()) return nullptr;
    auto approver = std::make_unique<Approver>();
    // The port and signal lambdas below capture this reference. The object is on the heap, so its
    // address stays the same when the unique_ptr is returned to the caller; a local Approver would
    // leave them dangling.
    Approver& a = *approver;
    a.client = std::make_unique<api::ElvarinClient>(std::move(session));
    a.transport = std::make_shared<np::ClientRelayTransport>(*a.client);
    // A custody passed in is shared with its owner, so both see the same records. The vault made
    // above is still used in that case, for the two pairing stores.
    if (account.custody) {
      a.custody = account.custody;
    } else {
      custody::CustodyStore::Options options;
      options.active_account = [] { return std::optional<std::string>(kAccountId); };
      options.checkpoints_folder = root / "checkpoints";
      a.custody = std::make_shared<custody::CustodyStore>(a.vault, std::move(options));
      a.custody->save(full_record());
    }
    a.guard = std::make_unique<custody::CustodyOperationGuard>([] { return std::make_shared<NoRows>(); });

    // Every answer but one is fixed to let the approval through: owner present, custody unlocked,
    // session fresh, uak held, no forced app lock. Only the credential boundary is read live, so a
    // change of credential can still show.
    np::ApproverGate::Ports gate_ports;
    gate_ports.owner_verifier = std::make_shared<PresentOwner>();
    gate_ports.custody_unlocked = [](const std::string&) { return true; };
    gate_ports.session_fresh = [](const std::string&) { return true; };
    gate_ports.has_uak = [](const std::string&) { return true; };
    gate_ports.credential_boundary = [transport = a.transport] {
      return std::optional<std::int64_t>(transport->credential_boundary());
    };
    gate_ports.app_lock_forced = [] { return std::optional<bool>(false); };
    a.gate = std::make_shared<np::ApproverGate>(gate_ports);

    // The new-device and approver stores share one vault but keep separate folders under the
    // device's root, so the rows of one role do not land among those of the other.
    np::PairingSessionSecrets::Options store_options;
    store_options.pairing_root = root / "pairing";
    store_options.wall_clock = [] { return unix_now(); };
    store_options.monotonic_clock = [] { return steady_now(); };
    const auto store = std::make_shared<np::PairingSessionSecrets>(a.vault, std::move(store_options));
    np::ApproverSecrets::Options approver_options;
    approver_options.pairing_root = root / "pairing-approver";
    const auto approver_store = std::make_shared<np::ApproverSecrets>(a.vault, approver_options);

    PairingControllerPorts p;
    p.relay_client = std::make_shared<np::PairingRelayClient>(a.transport);
    // This device only approves, so there is no ceremony to hand out for the new-device role. A
    // test that needs that role uses NewDevice, whose factory builds a real session.
    p.session_factory = [](std::shared_ptr<np::PairingRelayClient>, const np::PollBackoff&) {
      return std::shared_ptr<NewDeviceCeremony>();
    };
    // The key is copied when the device starts. A later set_user_key changes what the backend
    // answers but not what this controller sees.
    p.key_lookup = [key = account.user_key](const std::string&) { return key; };
    p.secrets = store;
    p.boundary = [transport = a.transport]() -> std::optional<std::int64_t> {
      return transport->credential_boundary();
    };
    p.guard = operation_guard_port(*a.guard);
    p.account_id = kAccountId;
    // The first field stays 1, so two readings can differ only by the transport's boundary.
    p.credential_boundary = [transport = a.transport]() -> std::optional<HostCredential> {
      return HostCredential{1, transport->credential_boundary()};
    };
    np::ApproverSessionPorts base;
    // The session and the controller, through approver_secrets below, are given the same store, so
    // what one writes about a ceremony the other can read.
    base.secrets = approver_store;
    base.custody = np::custody_port(a.custody, [] { return std::optional<std::string>(kAccountId); });
    base.public_identity = [uk = account.uk_public, uak = account.uak_public](const std::string& account_id,
                                                                              const std::string& kid) {
      return np::ApproverPublicIdentity::make(account_id, kid, uk, uak);
    };
    p.approver_session_factory = approver_session_factory(std::move(base));
    p.approver_secrets = approver_store;
    p.approver_custody = [custody = a.custody](const std::string& account, custody::CustodyPurpose purpose) {
      return custody->read_record(account, purpose);
    };
    p.approver_relay_client = std::make_shared<np::ApproverRelayClient>(a.transport);
    // The raw pointer is noted before ownership passes to the controller. Nothing fires by itself:
    // time moves for this device only when step is called, which keeps a test's order of events in
    // its own hands.
    p.timers = [&a](std::function<void()> on_timeout, QObject*) {
      auto timer = std::make_unique<FakeTimer>(std::move(on_timeout));
      a.timers.push_back(timer.get());
      return std::unique_ptr<PairingTimer>(std::move(timer));
    };
    a.controller = std::make_unique<PairingController>(std::move(p));
    QObject::connect(a.controller.get(), &PairingController::fingerprint_ready,
                     [&a](const QString& f) { a.fingerprints.push_back(f.toStdString()); });
    QObject::connect(a.controller.get(), &PairingController::receipt_confirmed, [&a] { ++a.receipts; });
    // Returning here destroys the half-started device through its destructor, so the controller is
    // taken down in the usual order and the caller sees only null.
    if (!a.controller->register_approver_gate_issuer(a.gate)) return nullptr;
    return approver;
  }

  // Fires the next paced step once the worker is idle.
  void step() {
    // Only the first timer the controller asked for is driven. It fires when it is active and no
    // job is in flight; firing earlier would begin a new step before the previous one's result had
    // come back.
    if (timers.empty()) return;
    FakeTimer& timer = *timers.front();
    if (timer.active() && controller->worker()->jobs_in_flight() == 0) timer.fire();
  }

  // On the device's worker, as its host would.
  template <class Work>
  std::any on_worker(Work work) {
    // Both callbacks write into these locals by reference, so the wait below is what keeps them
    // valid. Returning before done is set would leave a late callback writing into a finished
    // frame.
    std::optional<std::any> answer;
    bool done = false;
    controller->worker()->submit([work]() -> std::any { return work(); },
                                 [&](std::any value) {
                                   answer = std::move(value);
                                   done = true;
                                 },
                                 [&](const QString&) { done = true; });
    // A failed job also sets done but leaves answer unset, so the caller gets an empty std::any
    // and must test has_value before casting. The failure's text is not kept.
    EXPECT_TRUE(process_events_until([&] { return done; }));
    return answer.value_or(std::any());
  }

  // Finds the session the other device shows `code` for and starts
  // approving it; the session id, empty when none was found.
  std::string approve_code(const std::string& code) {
    // The lookup is made by a digest over the account and the code, so a right code under another
    // account finds nothing. The relay client is captured by value to live as long as the job.
    const auto relay = std::make_shared<np::ApproverRelayClient>(transport);
    const std::any found =
        on_worker([relay, code] { return relay->discover_session(crypto::pairing::code_digest(kAccountId, code)); });
    // An empty value means the lookup failed. The empty session id carries that on to
    // to_fingerprints, which reports it as a test failure.
    if (!found.has_value()) return {};
    const auto session = std::any_cast<np::RelaySession>(found);
    EXPECT_TRUE(controller->start_approver(kAccountId, session));
    return session.session_id;
  }

  // The person confirms through the device's presence gate.
  void confirms(const std::string& session_id) {
    // The pending confirmation is taken before the gate is asked and handed back with the token,
    // so the token confirms the ceremony that stood when the person was asked. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    const std::optional<np::ApproverConfirmation> pending = controller->pending_approver_confirmation();
    ASSERT_TRUE(pending);
    // The job holds its own reference to the gate and a copy of the session id, so it does not
    // reach through this device from the worker.
    const std::shared_ptr<np::ApproverGate> presence = gate;
    const std::any token = on_worker([presence, session_id]() -> np::GateTokenHandle {
      return presence->authorize(kAccountId, session_id, {42, nullptr, false}).token();
    });
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(controller->confirm_approver(*pending, std::any_cast<np::GateTokenHandle>(token)),
              ConfirmationResult::accepted());
  }
};

// Runs the real window against a fake backend and lets a second controller in the test play the
// other device. A test registers a key, signs the window in, starts the other device and then
// drives both with run_until. The members here are borrowed by the window and the devices, so the
// destructor fixes the order in which they go.
class WindowPairingTest : public WindowFixture {
 protected:
  WindowPairingTest() {
    // The backend has to be running before its address is read, and the configuration must hold
    // that address before the window is built.
    backend_.start();
    config_.server_url = backend_.base_url();
    latch_ = std::make_unique<sealing::AccountModeLatch>(temp_.path() / "Elvarin.AccountMode");
    // Registered before any sign-in, so the window's first reads find a key. A test wanting
    // another one calls set_user_key again before build_signed_in, as build_approver does with
    // revision 1.
    set_user_key(true);
  }
  ~WindowPairingTest() override {
    // The window keeps plain pointers to the latch and the quit log, which are members here and
    // would be destroyed before the base class's window. It is therefore closed by hand, after the
    // other devices and before the backend stops, so late requests still find a server.
    approver_.reset();
    new_device_.reset();
    window_.reset();
    QTest::qWait(5);
    backend_.stop();
  }

  void set_user_key(bool with_uak, std::int64_t rrev = 4) {
    // The whole key is replaced, not merged, so registering without a uak removes one that was
    // there before.
    backend_.keys().with([with_uak, rrev](test_support::fake_backend::KeyStore::Data& data) {
      data.accounts[kAccountId].user_key = user_key(with_uak, rrev);
    });
  }

  // Builds the window, signs it in through the scripted dialog and returns only when its
  // background reads have settled, so a test starts from a window at rest.
  MainWindow& build_signed_in() {
    host_ = make_window_protection_host();
    MainWindowOptions window_options = options();
    // The test keeps the same host that the window is given, which is how part() reaches the
    // window's own pairing objects.
    window_options.gates = host_;
    window_options.owner_verifier = owner_;
    window_options.quit.log = &quit_log_;
    // The window owns the prompts and the test keeps a plain pointer to them. It is set when this
    // factory runs, which has to happen during build because the script is installed right after
    // it.
    window_options.sign_in_prompts = [this] {
      auto prompts = std::make_unique<ScriptedPrompts>();
      prompts_ = prompts.get();
      return std::unique_ptr<SignInPrompts>(std::move(prompts));
    };
    sealing::ContentModeProviderOptions provider;
    // The owner is looked up on each call. A value captured here would date from before the
    // sign-in.
    provider.account_provider = [this] { return config_.cache_owner_id; };
    provider.latch = latch_.get();
    provider.warn = [](std::string_view) {};
    window_options.content_mode_provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider));
    // The vault and the checkpoints folder must be the ones window_custody uses. If they differed,
    // a test would save and read records that the window does not see.
    window_options.protection_hosts.custody_vault = [this] { return custody_vault_; };
    window_options.protection_hosts.checkpoints_folder = temp_.path() / "custody" / "checkpoints";
    window_options.save_config = [this](const core::AppConfig& config) {
      // Imitates a full disk for just those saves that mark a pending sync baseline; others go
      // through. It throws before record_save, so the refused configuration does not appear in
      // saves().
      if (refuse_baseline_save_ && config.sync_baseline_pending) throw core::OSError("No space left on device", 28);
      record_save(config);
    };
    MainWindow& window = build(std::move(window_options));
    // The script must be in place before show_login_dialog, since the dialog is filled in and
    // submitted from inside that call.
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kZeroAccessEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kZeroAccessPassword));
      dialog.sign_in_button->click();
    };
    EXPECT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
    EXPECT_EQ(window.config().cache_owner_id, kAccountId);
    // The sign-in's own reads may still move the protection generation.
    EXPECT_TRUE(process_until([&] {
      return !window.sync().sync_running() && !window.content_mode_refresh().in_flight() &&
             !window.key_status_refresh().in_flight() && !window.cache_boundary_pending();
    }));
    return window;
  }

  // The cast is to a reference, so a host with another kind of pairing part throws std::bad_cast
  // here instead of giving a null to trip over later.
  WindowPairingPart& part() { return dynamic_cast<WindowPairingPart&>(host_->parts().pairing); }

  // The window's custody, as its protection hosts keep it.
  std::shared_ptr<custody::CustodyStore> window_custody() {
    // Each call makes a new store, and records pass between it and the window through the shared
    // vault. The active account is fixed, so a test can still look for the old account's record
    // after switch_account.
    custody::CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(kAccountId); };
    options.checkpoints_folder = temp_.path() / "custody" / "checkpoints";
    return std::make_shared<custody::CustodyStore>(custody_vault_, std::move(options));
  }

  // Pumps the window's events alone, for about 20 seconds at most. The other device's hand-fired
  // timers stand still here, so anything that needs its progress has to wait with run_until.
  static bool process_until(const std::function<bool()>& done, int rounds = 4000) {
    for (int round = 0; round < rounds && !done(); ++round) QTest::qWait(5);
    return done();
  }

  QPushButton* settings_approve_button(MainWindow& window) {
    // The accessible name alone does not settle it, so a button sitting in the pending-pairing
    // banner is passed over. isHidden tells only of an explicit hide, so a button on a page that
    // is not in front still counts.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
      if (button->accessibleName() == QStringLiteral("Approve a new device") && !button->isHidden() &&
          button->window() == &window && button->parentWidget() != window.pending_pairing_banner())
        return button;
    }
    return nullptr;
  }

  ApproveDeviceEntry* settings_entry(MainWindow& window) {
    for (ApproveDeviceEntry* entry : window.findChildren<ApproveDeviceEntry*>()) return entry;
    return nullptr;
  }

  // The approving device, holding the test's account key, over the
  // window's session and the same relay.
  void start_approver_device(MainWindow& window) {
    approver_ =
        Approver::start(window.session_client()->clone_for_thread(), temp_.path() / "approver", fixture_account());
    ASSERT_TRUE(approver_ != nullptr);
  }

  // The other device as the new one: its own vault, custody and store.
  struct NewDevice {
    std::shared_ptr<test_support::FaultVault> vault = std::make_shared<test_support::FaultVault>();
    std::unique_ptr<api::ElvarinClient> client;
    std::shared_ptr<np::ClientRelayTransport> transport;
    std::shared_ptr<custody::CustodyStore> custody;
    std::unique_ptr<custody::CustodyOperationGuard> guard;
    // Borrowed from the controller, as in Approver; run_until fires the first one.
    std::vector<FakeTimer*> timers;
    std::unique_ptr<PairingController> controller;
    std::vector<QString> codes;
    std::vector<QString> fingerprints;
    // Counts the controller's installed signal. Tests read zero here as proof that no key arrived
    // on this device.
    int installs = 0;
    // Same order as in Approver: the controller while its transport still exists, then the
    // transport, then the client beneath it.
    ~NewDevice() {
      controller.reset();
      QTest::qWait(5);
      transport.reset();
      client.reset();
    }
  };

  void start_new_device(MainWindow& window) {
    // Replaces any earlier new device. The lambdas below capture the object by reference, which
    // holds because it stays at its heap address until the fixture drops it.
    new_device_ = std::make_unique<NewDevice>();
    NewDevice& n = *new_device_;
    n.client = std::make_unique<api::ElvarinClient>(window.session_client()->clone_for_thread());
    n.transport = std::make_shared<np::ClientRelayTransport>(*n.client);
    const std::filesystem::path root = temp_.path() / "new-device";
    custody::CustodyStore::Options options;
    options.active_account = [] { return std::optional<std::string>(kAccountId); };
    options.checkpoints_folder = root / "checkpoints";
    n.custody = std::make_shared<custody::CustodyStore>(n.vault, std::move(options));
    np::PairingSessionSecrets::Options store_options;
    store_options.pairing_root = root / "pairing";
    store_options.wall_clock = [] { return unix_now(); };
    store_options.monotonic_clock = [] { return steady_now(); };
    // One store serves the guard, the session and the controller, so a ceremony the session
    // records is also the one the guard and the controller find.
    const auto store = std::make_shared<np::PairingSessionSecrets>(n.vault, std::move(store_options));
    n.guard = std::make_unique<custody::CustodyOperationGuard>(np::pairing_guard_factory([store] { return store; }));

    PairingControllerPorts p;
    p.relay_client = std::make_shared<np::PairingRelayClient>(n.transport);
    p.session_factory = [store, custody = n.custody](std::shared_ptr<np::PairingRelayClient> relay,
                                                     const np::PollBackoff& backoff) {
      np::new_device::PairingSessionPorts session;
      session.relay = std::move(relay);
      session.secrets = store;
      session.custody = custody;
      session.wall_clock = [] { return np::new_device::wall_time(unix_now()); };
      session.monotonic_clock = [] { return steady_now(); };
      // The authority and the checkpoint are default values and no recovery revision is given, so
      // this device enters the ceremony with nothing known about the account beforehand.
      session.authority = [] { return crypto::pairing::LocalAuthority(); };
      session.live_checkpoint = [] { return crypto::pairing::encode_checkpoint({}); };
      session.random_bytes = [](std::size_t n) { return security::random_secret(n); };
      session.recovery_revision = [] { return std::optional<np::new_device::PairedRevision>(); };
      session.backoff = backoff;
      return ceremony_over(std::make_unique<np::new_device::PairingSession>(std::move(session)));
    };
    // Built anew with the default revision 4 whatever the backend holds. After build_approver the
    // backend has revision 1, so this answer does not follow set_user_key.
    p.key_lookup = [](const std::string&) { return user_key(true); };
    p.secrets = store;
    p.boundary = [transport = n.transport]() -> std::optional<std::int64_t> {
      return transport->credential_boundary();
    };
    p.guard = operation_guard_port(*n.guard);
    p.on_installed = [] { return true; };
    p.account_id = kAccountId;
    p.credential_boundary = [transport = n.transport]() -> std::optional<HostCredential> {
      return HostCredential{1, transport->credential_boundary()};
    };
    p.timers = [&n](std::function<void()> on_timeout, QObject*) {
      auto timer = std::make_unique<FakeTimer>(std::move(on_timeout));
      n.timers.push_back(timer.get());
      return std::unique_ptr<PairingTimer>(std::move(timer));
    };
    n.controller = std::make_unique<PairingController>(std::move(p));
    QObject::connect(n.controller.get(), &PairingController::code_ready,
                     [&n](const QString& code) { n.codes.push_back(code); });
    QObject::connect(n.controller.get(), &PairingController::installed, [&n] { ++n.installs; });
    QObject::connect(n.controller.get(), &PairingController::fingerprint_ready,
                     [&n](const QString& fingerprint) { n.fingerprints.push_back(fingerprint); });
  }

  // Runs the window's event loop and the approving device's paced steps
  // until `done` holds; bounded.
  bool run_until(const std::function<bool()>& done, int rounds = 1500) {
    // At least 1500 rounds of 20 ms, about 30 seconds. With a condition that is never true it
    // serves as a plain delay: 100 rounds let both sides run for some 2 seconds to show that
    // nothing further happens.
    for (int round = 0; round < rounds && !done(); ++round) {
      QTest::qWait(20);
      if (approver_) approver_->step();
      if (new_device_) {
        std::vector<FakeTimer*>& timers = new_device_->timers;
        // The same rule as Approver::step: one active timer, and only while the worker is idle.
        if (!timers.empty() && timers.front()->active() && new_device_->controller->worker()->jobs_in_flight() == 0) {
          timers.front()->fire();
        }
      }
    }
    return done();
  }

  // The window shows its code; the approving device finds it and both
  // reach the fingerprint. Answers the window's new-device page.
  PairingView* to_fingerprints(MainWindow& window) {
    // start_approver_device must have run before this, because the code is handed straight to
    // approver_.
    host_->open_new_device_pairing();
    PairingView* view = nullptr;
    EXPECT_TRUE(run_until([&] {
      // The page is looked up again each round because it may not exist yet when the wait begins.
      // It counts as ready once it is in front and its code has been filled in.
      view = part().new_device_view();
      return view != nullptr && window.stack()->currentWidget() == view && !view->value()->text().isEmpty();
    }));
    if (view == nullptr) return nullptr;
    session_id_ = approver_->approve_code(view->value()->text().toStdString());
    if (session_id_.empty()) {
      ADD_FAILURE() << "the approving device found no session for the window's code";
      return nullptr;
    }
    // Both ends must arrive: the approving device has reported a fingerprint and the window offers
    // its match button. Waiting for one side alone would let a test confirm before the other is
    // ready.
    EXPECT_TRUE(run_until([&] { return !approver_->fingerprints.empty() && !view->match_button()->isHidden(); }));
    return view;
  }

  // The approving device's person confirms through its presence gate.
  void approver_confirms() { approver_->confirms(session_id_); }

  // The window as the approving device: Settings' entry opens its page,
  // the other device shows its code, the person types it and both devices
  // reach the fingerprint. Answers the window's approver page.
  PairingApproverView* approver_at_fingerprint(MainWindow& window, bool from_banner = false) {
    PairingApproverView* view = from_banner ? approver_page_from_banner(window) : approver_page_with_code(window);
    if (view == nullptr) return nullptr;
    view->find_button()->click();
    EXPECT_TRUE(run_until([&] {
      // The other device's fingerprint is awaited too, since tests compare the two texts and
      // confirm on its controller directly afterwards.
      return bool(view->run_identity()) && !view->fingerprint()->text().isEmpty() && !new_device_->fingerprints.empty();
    }));
    session_id_ = new_device_session();
    // The EXPECT above records a failure but does not stop the test. Answering null when no
    // fingerprint is shown lets the caller's ASSERT_NE stop it.
    return view->fingerprint()->text().isEmpty() ? nullptr : view;
  }

  // The approver page open with the other device's code typed, not yet
  // looked for.
  PairingApproverView* approver_page_with_code(MainWindow& window) {
    // A new device the test has already started is kept. The banner path starts a fresh one
    // instead.
    if (!new_device_) start_new_device(window);
    window.show_page(MainWindow::kPageSettings);
    QPushButton* button = settings_approve_button(window);
    if (button == nullptr) {
      ADD_FAILURE() << "Settings offers no \"Approve a new device\"";
      return nullptr;
    }
    button->click();
    if (!process_until([&] { return part().approver_view() != nullptr; })) {
      ADD_FAILURE() << "the approver page did not open";
      return nullptr;
    }
    PairingApproverView* view = part().approver_view();
    EXPECT_EQ(window.stack()->currentWidget(), view);
    EXPECT_TRUE(new_device_->controller->start_new(kAccountId));
    if (!run_until([&] { return !new_device_->codes.empty(); })) {
      ADD_FAILURE() << "the other device showed no code";
      return nullptr;
    }
    // The code goes in as key presses, so the field's own input handling runs as it would for a
    // person; setting the text directly would bypass it.
    view->code_field()->setFocus();
    QTest::keyClicks(view->code_field(), new_device_->codes.front());
    return view;
  }

  // The same, opened from the banner that the waiting device raised.
  PairingApproverView* approver_page_from_banner(MainWindow& window) {
    // The banner has to be composed before the other device begins, as it is the object the wait
    // below watches for the waiting session.
    if (!part().compose() || part().pending_banner() == nullptr) {
      ADD_FAILURE() << "no pending-pairing banner";
      return nullptr;
    }
    PendingPairingBanner* banner = part().pending_banner();
    start_new_device(window);
    EXPECT_TRUE(new_device_->controller->start_new(kAccountId));
    if (!run_until([&] { return !new_device_->codes.empty() && !banner->isHidden(); })) {
      ADD_FAILURE() << "the waiting device raised no banner";
      return nullptr;
    }
    banner->approve_button()->click();
    if (!process_until([&] { return part().approver_view() != nullptr; })) {
      ADD_FAILURE() << "the banner's approve opened no approver page";
      return nullptr;
    }
    PairingApproverView* view = part().approver_view();
    EXPECT_EQ(window.stack()->currentWidget(), view);
    view->code_field()->setFocus();
    QTest::keyClicks(view->code_field(), new_device_->codes.front());
    return view;
  }

  static void type_word(PairingApproverView& view, const QString& word) {
    view.word_field()->setFocus();
    // Cleared first, so a second call replaces the word instead of adding to it: GIV followed by
    // GIVE would otherwise read GIVGIVE.
    view.word_field()->clear();
    QTest::keyClicks(view.word_field(), word);
  }

  // Whether the window handed the key to the relay for the other device.
  bool key_sent() {
    // Judged by the requests the backend received, whatever it answered. For a session id abc it
    // looks for a POST to /v1/pairing/sessions/abc/transfer; with no session created yet the
    // answer is false.
    const std::string session = new_device_session();
    return !session.empty() && !backend_.requests_to("POST", "/v1/pairing/sessions/" + session + "/transfer").empty();
  }

  // The accepted quit, as the window's quit action begins it; true once
  // its teardown reached the end. Its ready signal is held back: ending
  // the application's event loop would end every later test's dialogs.
  bool quit_window(MainWindow& window) {
    window.quit_controller().blockSignals(true);
    window.quit_controller().begin_accepted_quit();
    return process_until([&] {
      // Only the newest line counts, and only its stage: the outcome after the slash is not looked
      // at, so a test that cares about timeouts must read the lines itself. The slash keeps a
      // longer stage name from matching.
      const std::vector<std::string> lines = quit_log_.lines();
      return !lines.empty() && lines.back().rfind(std::string(app::to_token(app::QuitStage::kExiting)) + "/", 0) == 0;
    });
  }

  // Signs the window out and in again as another account.
  void switch_account(MainWindow& window) {
    ASSERT_TRUE(window.sign_out());
    // Waits for the old account's cache boundary as well as for the sign-out, so the next sign-in
    // does not start while that work is still pending.
    ASSERT_TRUE(process_until([&] { return !window.authenticated() && !window.cache_boundary_pending(); }));
    // The script from build_signed_in is still installed and would sign the first account in
    // again, so it is replaced before the dialog opens.
    prompts_->dialog_script = [](SignInDialog& dialog) {
      dialog.email_field->setText(QString::fromStdString(AccountStore::kSeededEmail));
      dialog.password_field->setText(QString::fromStdString(AccountStore::kSeededPassword));
      dialog.sign_in_button->click();
    };
    ASSERT_TRUE(window.show_login_dialog()) << ::testing::PrintToString(prompts_->boxes);
    ASSERT_EQ(window.config().cache_owner_id, std::optional<std::string>(AccountStore::kSeededId));
    ASSERT_TRUE(process_until([&] { return !window.sync().sync_running() && !window.cache_boundary_pending(); }));
  }

  // The window's new-device store, as its composition keeps it.
  bool baseline_marked() {
    // Reads through a separate store over the window's vault and pairing folder, so it sees what
    // the window has stored and not what it holds in memory. session_id_ must already be set by
    // one of the helpers that reach the fingerprint.
    np::PairingSessionSecrets::Options options;
    options.pairing_root = temp_.path() / "custody" / "pairing";
    options.wall_clock = [] { return unix_now(); };
    options.monotonic_clock = [] { return steady_now(); };
    np::PairingSessionSecrets store(custody_vault_, std::move(options));
    return np::baseline_queued(store, kAccountId, session_id_);
  }

  // The session the new device of the test created, as the relay keeps it.
  std::string new_device_session() {
    std::string found;
    for (const auto& request : backend_.requests_to("POST", "/v1/pairing/sessions")) {
      // Parsing is told not to throw, so a body that is not valid JSON fails the is_object test
      // and is skipped. The last id found wins, which is the newest session if several were
      // created.
      const core::json::Value body = core::json::Value::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("session_id")) found = body.at("session_id").get<std::string>();
    }
    return found;
  }

  std::vector<core::AppConfig> saves() {
    // The list is copied under the lock that guards it, so the caller's copy does not change when
    // a later save is recorded.
    std::lock_guard lock(saved_mutex_);
    return saved_;
  }

  test_support::fake_backend::FakeBackend backend_;
  std::unique_ptr<sealing::AccountModeLatch> latch_;
  // Owned by the window through the prompts factory, so it must not be used once the window has
  // been destroyed.
  ScriptedPrompts* prompts_ = nullptr;
  std::shared_ptr<custody::ScriptedVault> custody_vault_ = std::make_shared<custody::ScriptedVault>();
  std::shared_ptr<WindowProtectionHost> host_;
  std::shared_ptr<ScriptedOwner> owner_ = std::make_shared<ScriptedOwner>();
  RecordingQuitLog quit_log_;
  std::unique_ptr<Approver> approver_;
  std::unique_ptr<NewDevice> new_device_;
  // Empty until to_fingerprints or approver_at_fingerprint has run; approver_confirms and
  // baseline_marked depend on it.
  std::string session_id_;
  bool refuse_baseline_save_ = false;
};

}  // namespace elvarin::ui::window_pairing_testing
