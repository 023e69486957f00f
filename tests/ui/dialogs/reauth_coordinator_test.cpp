// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The re-authentication coordinator with real clients against the fake
// backend: the status read, the dialog on the GUI thread, callers on worker
// threads, and the client's own step-up retry.
#include "ui/dialogs/reauth_coordinator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <future>
#include <mutex>
#include <ostream>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "step_up_fixture.h"
#include "support/fake_backend/fault.h"
#include "support/fake_backend/key_store.h"
#include "support/fake_clock.h"

namespace elvarin::ui::dialogs {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;

constexpr const char* kStatus = "/v1/me/two-factor";
constexpr const char* kReauth = "/v1/me/reauthenticate";
// A recovery-copy write as the spare-key service sends it.
constexpr std::string_view kRecoveryBody =
    R"({"consent_version":"od3-doorman-2026-09-18","expected_generation":0,"recipients":[{"v":1}],)"
    R"("recovery_blob_digest":"AAAA","recovery_revision":1})";

class ReauthCoordinatorTest : public StepUpBackendTest {
 protected:
  void SetUp() override {
    StepUpBackendTest::SetUp();
    host = std::make_unique<QWidget>();
    provide(client);
  }
  void TearDown() override {
    coordinator.reset();
    host.reset();
    StepUpBackendTest::TearDown();
  }

  // Builds the coordinator over the fixture's current client.
  void build(std::function<void(PasswordStepUpDialog&)> on_dialog = {}) {
    PasswordReauthCoordinator::Options options;
    options.clock = &clock;
    options.on_reauthenticated = [this] { ++proofs; };
    options.on_dialog_shown = [this, on_dialog = std::move(on_dialog)](PasswordStepUpDialog& dialog) {
      ++dialogs;
      if (on_dialog) on_dialog(dialog);
    };
    coordinator = std::make_shared<PasswordReauthCoordinator>(
        [this] {
          std::lock_guard lock(mutex);
          return current;
        },
        host.get(), std::move(options));
  }
  void provide(std::shared_ptr<api::ElvarinClient> next) {
    std::lock_guard lock(mutex);
    current = std::move(next);
  }
  // Asks from a worker thread while the GUI thread keeps running.
  bool ask_from_worker() {
    auto answer = std::async(std::launch::async, [c = coordinator] { return c->reauthenticate(); });
    EXPECT_TRUE(pump_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
  }
  // Types the password and presses Continue once the dialog is up.
  static void confirm(PasswordStepUpDialog& dialog) {
    dialog.password_field()->setText(AccountStore::kSeededPassword);
    dialog.continue_button()->click();
  }

  test_support::FakeMonotonicClock clock;
  std::unique_ptr<QWidget> host;
  std::shared_ptr<PasswordReauthCoordinator> coordinator;
  std::mutex mutex;
  std::shared_ptr<api::ElvarinClient> current;
  std::atomic<int> proofs{0};
  std::atomic<int> dialogs{0};
};

TEST_F(ReauthCoordinatorTest, WithoutASignedInClientTheAnswerIsFalseAtOnce) {
  provide(nullptr);
  build();
  EXPECT_FALSE(ask_from_worker());
  EXPECT_FALSE(coordinator->reauthenticate());
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_EQ(dialogs, 0);
}

TEST_F(ReauthCoordinatorTest, AWorkerGetsAProofFromTheDialogOnTheGuiThread) {
  const std::thread::id gui = std::this_thread::get_id();
  build([&](PasswordStepUpDialog& dialog) {
    EXPECT_EQ(std::this_thread::get_id(), gui);
    EXPECT_EQ(dialog.parentWidget(), host.get());
    confirm(dialog);
  });
  EXPECT_TRUE(ask_from_worker());
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(proofs, 1);
  EXPECT_EQ(backend.requests_to("GET", kStatus).size(), 1u);
  EXPECT_EQ(sent(kReauth), 1u);
  EXPECT_TRUE(host->findChildren<PasswordStepUpDialog*>().isEmpty()) << "the dialog is disposed of";
}

TEST_F(ReauthCoordinatorTest, ACallerOnTheGuiThreadWaitsInsideItsOwnLoop) {
  enable_authenticator();
  build([&](PasswordStepUpDialog& dialog) {
    QObject::connect(&dialog, &PasswordStepUpDialog::submission_finished, &dialog, [&dialog, this] {
      if (!dialog.code_input()->isHidden() && dialog.code_input()->text().isEmpty()) {
        dialog.code_input()->setText(QString::fromStdString(current_code()));
        dialog.continue_button()->click();
      }
    });
    confirm(dialog);
  });
  EXPECT_TRUE(coordinator->reauthenticate());
  EXPECT_EQ(sent("/v1/me/reauthenticate/mfa"), 1u);
  EXPECT_EQ(proofs, 1);
}

TEST_F(ReauthCoordinatorTest, TheClientsStepUpRefusalIsAnsweredAndTheWriteReplayedOnce) {
  build(confirm);
  std::shared_ptr<api::ElvarinClient> with_reauth = make_client(coordinator);
  provide(with_reauth);
  backend.keys().with([](auto& data) { data.accounts[AccountStore::kSeededId].recovery.step_up_demands = 1; });
  auto write = std::async(std::launch::async, [with_reauth] {
    auto clone = std::make_shared<api::ElvarinClient>(with_reauth->clone_for_thread());
    api::KeyClientPipeline pipeline(clone);
    api::KeyRoutes routes(pipeline);
    return routes.put_recovery_copy(kRecoveryBody, "idem-1", with_reauth->credential_boundary());
  });
  ASSERT_TRUE(pump_until([&] { return write.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(write.get()["operation_status"], "completed");
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(sent(kReauth), 1u);
  EXPECT_EQ(sent("/v1/me/recovery-copy"), 2u);
}

struct QuietRefusal {
  const char* name;
  std::function<void(test_support::fake_backend::FakeBackend&)> script;
};
void PrintTo(const QuietRefusal& row, std::ostream* out) { *out << row.name; }

class ReauthQuietRefusalTest : public ReauthCoordinatorTest, public ::testing::WithParamInterface<QuietRefusal> {};

TEST_P(ReauthQuietRefusalTest, NoPasswordStepUpMeansFalseAndNoDialog) {
  GetParam().script(backend);
  build(confirm);
  EXPECT_FALSE(ask_from_worker());
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(sent(kReauth), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ReauthQuietRefusalTest,
    ::testing::Values(QuietRefusal{"OtherSignInProvider",
                                   [](auto& backend) {
                                     core::json::Value status = core::json::Value::object();
                                     status["enabled"] = false;
                                     status["pending"] = false;
                                     status["available"] = false;
                                     status["password_step_up"] = false;
                                     status["reason"] = "sign_in_method";
                                     backend.fail("GET", kStatus, Fault::respond(json_response(200, status)));
                                   }},
                      QuietRefusal{
                          "FailedRead",
                          [](auto& backend) { backend.fail("GET", kStatus, Fault::problem(500, "internal")); }},
                      QuietRefusal{"DroppedConnection",
                                   [](auto& backend) { backend.fail("GET", kStatus, Fault::dropped_connection()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReauthCoordinatorTest, ASecondCallerMeanwhileGetsFalseAndNoDialog) {
  std::future<bool> second;
  build([&](PasswordStepUpDialog& dialog) {
    QPointer<PasswordStepUpDialog> first(&dialog);
    second = std::async(std::launch::async, [c = coordinator, first] {
      const bool answer = c->reauthenticate();
      // Only now does the first caller's dialog get its password.
      QMetaObject::invokeMethod(
          qApp,
          [first] {
            if (first) confirm(*first);
          },
          Qt::QueuedConnection);
      return answer;
    });
  });
  EXPECT_TRUE(ask_from_worker());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(dialogs, 1);
}

struct LostSession {
  const char* name;
  std::function<void(ReauthCoordinatorTest&)> lose;
};
void PrintTo(const LostSession& row, std::ostream* out) { *out << row.name; }

class ReauthLostSessionTest : public ReauthCoordinatorTest, public ::testing::WithParamInterface<LostSession> {
 public:
  void replace_client() { provide(make_client()); }
  void pass_deadline() { clock.advance(kReauthTimeout + std::chrono::seconds(1)); }
  void close() { coordinator->close(); }
};

TEST_P(ReauthLostSessionTest, TheOpenDialogClosesAndTheAnswerIsFalse) {
  QPointer<PasswordStepUpDialog> shown;
  build([&](PasswordStepUpDialog& dialog) {
    shown = &dialog;
    GetParam().lose(*this);
  });
  EXPECT_FALSE(ask_from_worker());
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(shown.isNull());
  EXPECT_EQ(proofs, 0);
  EXPECT_EQ(sent(kReauth), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ReauthLostSessionTest,
    ::testing::Values(
        LostSession{"SignOut", [](auto& t) { static_cast<ReauthLostSessionTest&>(t).sign_out(); }},
        LostSession{"ReplacedClient", [](auto& t) { static_cast<ReauthLostSessionTest&>(t).replace_client(); }},
        LostSession{"DeadlinePassed", [](auto& t) { static_cast<ReauthLostSessionTest&>(t).pass_deadline(); }},
        LostSession{"Closed", [](auto& t) { static_cast<ReauthLostSessionTest&>(t).close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReauthCoordinatorTest, AProofThatLandsAfterTheDeadlineIsRefusedWithoutTheHook) {
  build([&](PasswordStepUpDialog& dialog) {
    // The server's 204 arrives, and the clock passes the deadline before
    // the coordinator looks at the dialog's answer.
    QObject::connect(&dialog, &QDialog::accepted, [this] { clock.advance(kReauthTimeout); });
    confirm(dialog);
  });
  EXPECT_FALSE(ask_from_worker());
  EXPECT_EQ(sent(kReauth), 1u);
  EXPECT_EQ(proofs, 0);
}

TEST_F(ReauthCoordinatorTest, AWorkerWhoseRequestWasNeverRunGivesUpAtTheDeadline) {
  build(confirm);
  auto answer = std::async(std::launch::async, [c = coordinator] { return c->reauthenticate(); });
  // The GUI thread is busy elsewhere: nothing runs the request. The clock
  // moves until the waiting caller, whenever it took its deadline, gives up.
  for (int step = 0; step < 500 && answer.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
       ++step) {
    clock.advance(kReauthTimeout);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  thread_testing::drain_events();
  EXPECT_EQ(dialogs, 0) << "the late request is no longer current when it arrives";
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ReauthCoordinatorTest, CloseFromAWorkerReleasesTheWaiterAndRefusesForever) {
  build([&](PasswordStepUpDialog&) { std::thread([c = coordinator] { c->close(); }).detach(); });
  EXPECT_FALSE(ask_from_worker());
  EXPECT_TRUE(coordinator->closed());
  EXPECT_TRUE(host->findChildren<PasswordStepUpDialog*>().isEmpty());
  EXPECT_FALSE(ask_from_worker());
  EXPECT_FALSE(coordinator->reauthenticate());
  EXPECT_EQ(dialogs, 1);
}

}  // namespace
}  // namespace elvarin::ui::dialogs
