// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Pairing through the real window over the fake backend: the window's
// composition, its readiness and add-device entry, and a whole ceremony in
// which the window is the new device and a second controller in the test
// plays the approving device over the same relay.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "ui/window/account/account_action_runner.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "window_pairing_fixture.h"

namespace elvarin::ui {
namespace {

using namespace window_pairing_testing;

// ---- Composition -----------------------------------------------------

TEST_F(WindowPairingTest, TheCompositionIsReusedUntilTheAccountBoundaryMoves) {
  MainWindow& window = build_signed_in();
  ASSERT_TRUE(part().compose());
  PairingController* first = part().controller();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(part().compose());
  EXPECT_EQ(part().controller(), first) << "nothing changed, yet the controller was rebuilt";
  EXPECT_EQ(first->account_id(), kAccountId);

  // A new session client is a new credential boundary: the old controller
  // goes and the next composition is a new one.
  window.install_client(window.make_client(std::nullopt));
  ASSERT_TRUE(part().compose());
  EXPECT_NE(part().controller(), first);

  // The account boundary releases it; with a clean-up pending nothing composes.
  host_->release_custody_reconciliation();
  EXPECT_EQ(part().controller(), nullptr);
  window.config().cache_cleanup_pending = true;
  EXPECT_FALSE(part().compose());
  EXPECT_EQ(part().controller(), nullptr);
}

TEST_F(WindowPairingTest, ASignOutsRevocationEndsTheCompositionFromTheErasureThread) {
  build_signed_in();
  ASSERT_TRUE(part().compose());
  QPointer<PairingController> controller = part().controller();
  std::exception_ptr failure;
  std::atomic<bool> finished{false};
  std::thread erasure([&] {
    try {
      host_->revoke_pairing_for_cleanup();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  // The erasure waits for the GUI thread, which keeps serving events.
  const bool ended = process_until([&] { return finished.load(); });
  erasure.join();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(failure);
  EXPECT_TRUE(!controller || controller->invalidated());
  EXPECT_EQ(part().controller(), nullptr);
  // A later composition is a new one.
  ASSERT_TRUE(part().compose());
  EXPECT_NE(part().controller(), nullptr);
}

TEST_F(WindowPairingTest, AReadinessAnswerForAMovedBoundaryIsNeverDelivered) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  ASSERT_TRUE(part().compose());
  bool first = false;
  part().readiness(std::nullopt, [&](const np::PairingReadiness&) { first = true; });
  // The session client changes before the worker's answer is delivered.
  window.install_client(window.make_client(std::nullopt));
  PairingController* before = part().controller();
  ASSERT_TRUE(process_until([&] { return before->worker()->jobs_in_flight() == 0; }));
  QTest::qWait(20);
  EXPECT_FALSE(first) << "a readiness answer crossed an account boundary";

  ASSERT_TRUE(part().compose());
  std::optional<np::PairingReadiness> second;
  part().readiness(std::nullopt, [&](const np::PairingReadiness& answer) { second = answer; });
  ASSERT_TRUE(process_until([&] { return second.has_value(); }));
  EXPECT_EQ(second->eligibility, np::PairingEligibility::ELIGIBLE);
  EXPECT_FALSE(second->busy);
}

// ---- Settings' "Approve a new device" --------------------------------

struct ApproveCase {
  const char* name;
  bool custody;
  bool uak;
  // Empty: the approver page opens.
  const char* title;
  const char* body;
  friend void PrintTo(const ApproveCase& c, std::ostream* out) { *out << c.name; }
};

class WindowApproveDeviceTest : public WindowPairingTest, public ::testing::WithParamInterface<ApproveCase> {};

TEST_P(WindowApproveDeviceTest, TheClickOpensTheApproverPageOrExplainsWhyNot) {
  const ApproveCase& c = GetParam();
  set_user_key(c.uak);
  MainWindow& window = build_signed_in();
  if (c.custody) window_custody()->save(full_record());
  window.show_page(MainWindow::kPageSettings);
  QPushButton* button = settings_approve_button(window);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isEnabled());
  ApproveDeviceEntry* entry = settings_entry(window);
  ASSERT_NE(entry, nullptr);
  button->click();
  EXPECT_FALSE(button->isEnabled()) << "a second click could start a second check";
  ASSERT_TRUE(process_until([&] { return !entry->pending(); }));
  EXPECT_TRUE(button->isEnabled());
  if (c.body == nullptr) {
    EXPECT_NE(part().approver_view(), nullptr) << entry->body()->text().toStdString();
    EXPECT_EQ(window.stack()->currentWidget(), part().approver_view());
    EXPECT_TRUE(entry->panel()->isHidden());
    return;
  }
  EXPECT_EQ(part().approver_view(), nullptr);
  EXPECT_FALSE(entry->panel()->isHidden());
  EXPECT_EQ(entry->body()->text().toStdString(), c.body);
  EXPECT_EQ(entry->title()->isHidden(), c.title == nullptr);
  if (c.title != nullptr) {
    EXPECT_EQ(entry->title()->text().toStdString(), c.title);
  }
  EXPECT_EQ(entry->retry_button()->accessibleName(), QStringLiteral("Try again"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, WindowApproveDeviceTest,
    ::testing::Values(
        ApproveCase{"Eligible", true, true, nullptr, nullptr},
        ApproveCase{"NoCustody", false, true, "This device can't approve a new device",
                    "Protection isn't set up on this device for this account, so it can't approve a new device."},
        ApproveCase{"NoSigningKey", true, false, nullptr, "This account needs a key update before pairing."}),
    [](const ::testing::TestParamInfo<ApproveCase>& info) { return std::string(info.param.name); });

TEST_F(WindowPairingTest, AnAccountChangeDuringTheCheckOpensNothing) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  window.show_page(MainWindow::kPageSettings);
  QPushButton* button = settings_approve_button(window);
  ASSERT_NE(button, nullptr);
  ApproveDeviceEntry* entry = settings_entry(window);
  ASSERT_NE(entry, nullptr);
  button->click();
  ASSERT_TRUE(entry->pending());
  window.install_client(window.make_client(std::nullopt));
  window.clear_account_content();
  EXPECT_FALSE(entry->pending()) << "the account's content was cleared under a running check";
  QTest::qWait(50);
  EXPECT_EQ(part().approver_view(), nullptr);
  EXPECT_TRUE(button->isEnabled());
}

// The account changes while the worker is inside the check's key lookup:
// the controller that job reads stays until the job is over.
TEST_F(WindowPairingTest, AControllerOutlivesTheCheckItsWorkerIsRunning) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  backend_.route("GET", "/v1/keys/user", [&](const test_support::fake_backend::RouteRequest&) {
    entered = true;
    for (int i = 0; i < 2000 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return test_support::fake_backend::json_response(503, core::json::Value{{"error", "unavailable"}});
  });
  window.show_page(MainWindow::kPageSettings);
  QPushButton* button = settings_approve_button(window);
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_TRUE(process_until([&] { return entered.load(); }));
  const QPointer<PairingController> controller = part().controller();
  ASSERT_TRUE(controller);
  window.install_client(window.make_client(std::nullopt));
  window.clear_account_content();
  EXPECT_EQ(part().controller(), nullptr);
  QTest::qWait(50);
  EXPECT_FALSE(controller.isNull()) << "the controller went while its worker still ran a job";
  released = true;
  EXPECT_TRUE(process_until([&] { return controller.isNull(); })) << "the shut-down controller was never deleted";
  EXPECT_EQ(part().approver_view(), nullptr);
}

// "Add a device" on the custody status screen: readiness first, then the
// approver page, which a second open returns to and a fresh open replaces.
TEST_F(WindowPairingTest, AddADeviceOpensOneApproverPageOnlyWhenThisDeviceMayApprove) {
  MainWindow& window = build_signed_in();
  host_->open_add_device();
  QTest::qWait(50);
  ASSERT_TRUE(process_until([&] { return part().controller()->worker()->jobs_in_flight() == 0; }));
  QTest::qWait(20);
  EXPECT_EQ(part().approver_view(), nullptr) << "a device without custody offered to approve";

  window_custody()->save(full_record());
  host_->open_add_device();
  ASSERT_TRUE(process_until([&] { return part().approver_view() != nullptr; }));
  QPointer<PairingApproverView> first = part().approver_view();
  EXPECT_EQ(window.stack()->currentWidget(), first.data());
  window.show_page(MainWindow::kPageRecord);
  part().open_approver(false);
  EXPECT_EQ(part().approver_view(), first.data());
  EXPECT_EQ(window.stack()->currentWidget(), first.data());
  part().open_approver(true);
  EXPECT_NE(part().approver_view(), first.data());
  EXPECT_TRUE(!first || first->closed());
  EXPECT_EQ(window.stack()->currentWidget(), part().approver_view());
}

// Another device of this account waiting: the banner above the pages
// offers to approve it, and approving opens a fresh approver page.
TEST_F(WindowPairingTest, AWaitingDeviceRaisesTheBannerWhoseApproveOpensTheApproverPage) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  ASSERT_TRUE(part().compose());
  PendingPairingBanner* banner = part().pending_banner();
  ASSERT_NE(banner, nullptr);
  EXPECT_EQ(banner->parentWidget(), window.pending_pairing_banner());
  EXPECT_TRUE(banner->isHidden()) << "the banner showed with nothing waiting";
  start_new_device(window);
  ASSERT_TRUE(new_device_->controller->start_new(kAccountId));
  ASSERT_TRUE(run_until([&] { return !new_device_->codes.empty(); }));
  ASSERT_TRUE(run_until([&] { return !banner->isHidden(); }));
  banner->approve_button()->click();
  ASSERT_TRUE(process_until([&] { return part().approver_view() != nullptr; }));
  EXPECT_EQ(window.stack()->currentWidget(), part().approver_view());
  EXPECT_TRUE(process_until([&] { return banner->isHidden(); })) << "the banner stayed over an open pairing page";
}

// A sign-out's or a switch's worker may hold the session's lock across a
// keyring call: the banner's refresh meanwhile waits for no lock, and the
// boundary that moved under it still rebinds the banner once the work ends.
TEST_F(WindowPairingTest, TheBannersRefreshDuringAccountWorkWaitsForNoSessionLock) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  ASSERT_TRUE(part().compose());
  const QList<PendingPairingBinding*> bindings = window.findChildren<PendingPairingBinding*>();
  ASSERT_EQ(bindings.size(), 1);
  const QPointer<PendingPairingBinding> binding = bindings.front();
  binding->refresh();
  const std::shared_ptr<api::ElvarinClient> client = window.ensure_client();
  ASSERT_NE(client, nullptr);

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool refreshed = false;
  bool waited_out = false;
  QTimer refresh;
  refresh.setInterval(1);
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    {
      std::lock_guard lock(mutex);
      if (!held || refreshed) return;
    }
    if (binding) binding->refresh();
    std::lock_guard lock(mutex);
    refreshed = true;
    changed.notify_all();
  });
  refresh.start();
  const AccountActionResult action =
      window.sign_in().account_actions().run(QStringLiteral("Signing Out\u2026"), [&](const AccountStatusSink&) {
        // The boundary moves first; the keyring call runs under the lock.
        client->coordinator()->clear_stored_session([&] {
          std::unique_lock lock(mutex);
          held = true;
          waited_out = !changed.wait_for(lock, std::chrono::seconds(10), [&] { return refreshed; });
        });
        return std::any();
      });
  refresh.stop();
  ASSERT_TRUE(action.completed);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(refreshed);
    EXPECT_FALSE(waited_out) << "the banner's refresh waited for the session lock";
  }
  EXPECT_TRUE(process_until([&] { return binding.isNull(); }))
      << "the banner stayed bound to the boundary the work moved";
  PendingPairingBanner* banner = part().pending_banner();
  EXPECT_TRUE(banner == nullptr || banner->isHidden());
}

// The relay gone while this device looks for the waiting one: nothing
// starts, the page says so, and a second try once it is back finds it.
TEST_F(WindowPairingTest, ARelayThatIsGoneWhileFindingStartsNothingUntilItIsBack) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  start_new_device(window);
  host_->open_add_device();
  ASSERT_TRUE(process_until([&] { return part().approver_view() != nullptr; }));
  PairingApproverView* view = part().approver_view();
  ASSERT_TRUE(new_device_->controller->start_new(kAccountId));
  ASSERT_TRUE(run_until([&] { return !new_device_->codes.empty(); }));

  backend_.fail("GET", "/v1/pairing/sessions",
                test_support::fake_backend::Fault::problem(503, "pairing_relay_unavailable"));
  view->code_field()->setFocus();
  QTest::keyClicks(view->code_field(), new_device_->codes.front());
  view->find_button()->click();
  ASSERT_TRUE(run_until([&] { return !view->notice()->text().isEmpty(); }));
  EXPECT_FALSE(view->run_identity());
  EXPECT_FALSE(part().controller()->approver_busy());
  EXPECT_TRUE(
      backend_.requests_to("POST", "/v1/pairing/sessions/" + new_device_session() + "/approver-params").empty());

  ASSERT_TRUE(run_until([&] { return view->find_button()->isEnabled(); }));
  view->find_button()->click();
  EXPECT_TRUE(run_until([&] { return bool(view->run_identity()) && !view->fingerprint()->text().isEmpty(); }));
}

// ---- The whole ceremony ----------------------------------------------

TEST_F(WindowPairingTest, TheWindowPairsAsTheNewDeviceAndQueuesOneBaselineSync) {
  MainWindow& window = build_signed_in();
  start_approver_device(window);
  PairingView* view = to_fingerprints(window);
  ASSERT_NE(view, nullptr);
  view->match_button()->click();
  approver_confirms();
  const std::size_t syncs_before = backend_.requests_to("GET", "/v1/sync").size();
  ASSERT_TRUE(run_until([&] { return view->presentation_state() == "installed" && approver_->receipts > 0; }));

  // The window now holds the account's key, received and not typed.
  const auto installed = window_custody()->read_record(kAccountId, custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(installed);
  EXPECT_EQ(installed->metadata().state, custody::CustodyState::UK_ONLY);
  const auto material = installed->custody_material(custody::CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_TRUE(std::ranges::equal(material->uk.bytes(), custody::uk().bytes()));
  // The install was made durable for the baseline before it was accepted,
  // and the one baseline sync ran.
  bool baseline_saved = false;
  for (const core::AppConfig& saved : saves()) baseline_saved = baseline_saved || saved.sync_baseline_pending;
  EXPECT_TRUE(baseline_saved);
  EXPECT_TRUE(baseline_marked());
  EXPECT_TRUE(run_until([&] { return backend_.requests_to("GET", "/v1/sync").size() > syncs_before; }));
  const std::optional<core::json::Value> stored = backend_.state().pairing_relay().stored(session_id_);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("state"), "acknowledged");
}

TEST_F(WindowPairingTest, AnInstallWhoseBaselineCannotBeSavedIsNotAccepted) {
  MainWindow& window = build_signed_in();
  start_approver_device(window);
  PairingView* view = to_fingerprints(window);
  ASSERT_NE(view, nullptr);
  const bool baseline_before = window.config().sync_baseline_pending;
  refuse_baseline_save_ = true;
  view->match_button()->click();
  approver_confirms();
  ASSERT_TRUE(run_until([&] { return view->presentation_state() == "installed"; }));
  QTest::qWait(50);
  // The key is installed, but the window never claimed the baseline: the
  // run stays unmarked for a later hand-over, and memory says no more than
  // the file.
  EXPECT_TRUE(window_custody()->read_record(kAccountId, custody::CustodyPurpose::RECOVERY).has_value());
  EXPECT_FALSE(baseline_marked());
  EXPECT_EQ(window.config().sync_baseline_pending, baseline_before);
}

// A sign-out while both devices compare: the window's run goes with the
// account, and a key the approving device sends afterwards installs nothing.
TEST_F(WindowPairingTest, ASignOutMidCeremonyLeavesNoKeyInTheWindow) {
  MainWindow& window = build_signed_in();
  start_approver_device(window);
  PairingView* view = to_fingerprints(window);
  ASSERT_NE(view, nullptr);
  QPointer<PairingController> controller = part().controller();
  ASSERT_TRUE(controller);
  view->match_button()->click();
  ASSERT_TRUE(window.sign_out());
  ASSERT_TRUE(process_until([&] { return !window.authenticated() && !window.cache_boundary_pending(); }));
  EXPECT_TRUE(!controller || controller->invalidated());
  EXPECT_EQ(part().controller(), nullptr);
  // The approving device may still confirm, or may have seen the run end.
  if (approver_->controller->pending_approver_confirmation()) approver_confirms();
  run_until([] { return false; }, 150);
  EXPECT_FALSE(window_custody()->read_record(kAccountId, custody::CustodyPurpose::RECOVERY).has_value());
  EXPECT_FALSE(part().compose()) << "pairing composed for a signed-out window";
}

// ---- The window as the approving device --------------------------------

// The presence check on its own would give the key here (the owner is
// present, custody is full): only this device's words not being current
// holds it back.
TEST_F(WindowPairingTest, AConfirmationOverWordsThatAreNotCurrentGivesNoKey) {
  MainWindow& window = build_signed_in();
  window_custody()->save(full_record());
  start_new_device(window);
  {
    sealing::WordsCustody words;
    std::thread reader([&] { words = window.protection_services().words_custody(kAccountId); });
    reader.join();
    ASSERT_EQ(words.kind, sealing::WordsCustodyKind::FULL);
    ASSERT_FALSE(words.current);
  }
  window.show_page(MainWindow::kPageSettings);
  QPushButton* button = settings_approve_button(window);
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_TRUE(process_until([&] { return part().approver_view() != nullptr; }));
  PairingApproverView* view = part().approver_view();
  EXPECT_EQ(window.stack()->currentWidget(), view);

  ASSERT_TRUE(new_device_->controller->start_new(kAccountId));
  ASSERT_TRUE(run_until([&] { return !new_device_->codes.empty(); }));
  view->code_field()->setFocus();
  QTest::keyClicks(view->code_field(), new_device_->codes.front());
  view->find_button()->click();
  ASSERT_TRUE(run_until([&] { return bool(view->run_identity()) && !view->fingerprint()->text().isEmpty(); }));
  ASSERT_TRUE(run_until([&] { return !new_device_->fingerprints.empty(); }));
  EXPECT_EQ(new_device_->fingerprints.front(), view->fingerprint()->text());
  ASSERT_NE(new_device_->controller->confirm(true).status, ConfirmationStatus::REFUSED);
  view->word_field()->setFocus();
  QTest::keyClicks(view->word_field(), QStringLiteral("give"));
  ASSERT_TRUE(view->give_button()->isEnabled());
  view->give_button()->click();

  const QString retry =
      QStringLiteral("Elvarin needs to confirm it's you before giving this device your account key. Try again.");
  EXPECT_TRUE(run_until([&] { return view->notice()->text() == retry; })) << view->notice()->text().toStdString();
  run_until([] { return false; }, 50);
  EXPECT_EQ(new_device_->installs, 0);
  EXPECT_FALSE(view->terminal());
  EXPECT_TRUE(backend_.requests_to("POST", "/v1/pairing/sessions/" + new_device_session() + "/transfer").empty());
}

}  // namespace
}  // namespace elvarin::ui
