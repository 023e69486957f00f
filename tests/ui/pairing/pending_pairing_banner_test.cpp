// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pending_pairing_banner.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "ui/pairing/page_fakes.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing {
namespace {

namespace np = ::elvarin::pairing;

// The second value is the busy flag. A device that is eligible and busy cannot approve, so both
// parts matter.
const np::PairingReadiness kReady{np::PairingEligibility::ELIGIBLE, false};

// The window's side and the coordinator's, played by the test.
struct ScriptedHost {
  // False plays a locked window: the coordinator then hears it as not in front and locked.
  bool exposed = true;
  bool blocked = false;
  bool throws_blocked = false;
  bool pairing_busy = false;
  bool pending = true;
  // Questions are kept and not answered, so a test decides when the answer comes, or whether it
  // comes at all.
  std::vector<std::function<void(const np::PairingReadiness&)>> readiness_asks;
  std::vector<std::function<void(bool)>> resets;
  int approvers_opened = 0;
  int two_steps = 0;
  int not_nows = 0;
  int deny_alls = 0;
  double now = 100.0;
  std::vector<std::pair<bool, bool>> told;  // (foreground, locked) as the coordinator heard it
  // The values a test moves to play a refreshed session or another account state. The client
  // pointer is merely compared, so the address of the script serves for it.
  PendingPairingBoundary boundary{std::string("acct-1"), this, 7, std::string("ada@example.com"), 1};
  bool boundary_unreadable = false;  // account work runs
  int composes = 0;
  int rebinds = 0;

  // The lambdas read the script's fields when they are called, so a test can change a field after
  // the binding has been built. The script must therefore outlive the binding. The last hook gives
  // a fixed jitter of 0.5, which makes the readiness period exact.
  PendingPairingHost host() {
    PendingPairingHost host{
        [this] { return exposed; },
        [this] {
          if (throws_blocked) throw std::runtime_error("gate unreadable");
          return blocked;
        },
        [this] { return pairing_busy; },
        [this](std::function<void(const np::PairingReadiness&)> done) { readiness_asks.push_back(done); },
        [this] { ++approvers_opened; },
        [this](std::function<void(bool)> done) { resets.push_back(done); },
        [this] { ++two_steps; },
        [this] { return now; },
        [] { return 0.5; }};
    // The boundary and compose hooks are set apart from the required ones. The relay fixture
    // leaves them out, and its binding works without them.
    host.boundary = [this]() -> std::optional<PendingPairingBoundary> {
      if (boundary_unreadable) return std::nullopt;
      return boundary;
    };
    host.compose = [this] { ++composes; };
    return host;
  }
  PendingPairingRequests requests() {
    PendingPairingRequests requests{[this] { return pending; }, [this] { ++not_nows; }, [this] { ++deny_alls; },
                                    [this](bool foreground, bool locked) { told.emplace_back(foreground, locked); }};
    requests.rebind = [this] { ++rebinds; };
    return requests;
  }
  void answer(const np::PairingReadiness& readiness) {
    // The callback is copied out first. Its answer may make the binding ask again, and a push_back
    // could then move the vector's elements while the callback is running. It also stays in the
    // list, so the number of questions keeps growing.
    auto ask = readiness_asks.back();
    ask(readiness);
  }
};

// Binds a real banner to the scripted window and coordinator. A test changes the script, calls
// refresh() or clicks, and then reads the widgets and the script's counters. Readiness needs an
// explicit answer() before the banner can show.
class PendingPairingBannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    window.resize(900, 600);
    banner = new PendingPairingBanner([] {}, [] {}, [] {}, &window);
    banner->resize(900, 180);
    binding = std::make_unique<PendingPairingBinding>(*banner, &window, script.host(), script.requests());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The old wiring stays for the first two buttons.
    QObject::connect(banner->approve_button(), &QPushButton::clicked, binding.get(), [this] { binding->approve(); });
    // The binding is the context object of these connections, so they end when a test replaces it.
    // Tests that build a new binding call its methods directly for these two buttons, while the
    // "This wasn't me" button is wired by the binding itself.
    QObject::connect(banner->not_now_button(), &QPushButton::clicked, binding.get(), [this] { binding->not_now(); });
  }
  void TearDown() override { binding.reset(); }

  // The banner up: something pending, ready and idle.
  void banner_up() {
    // The first refresh asks for readiness and shows nothing by itself. The answer is what raises
    // the banner.
    binding->refresh();
    ASSERT_FALSE(script.readiness_asks.empty());
    script.answer(kReady);
    ASSERT_TRUE(banner->isVisible());
  }
  // Everything the card and the banner show, in one text.
  QString everything_shown() {
    QString all;
    for (QLabel* label : window.findChildren<QLabel*>()) all += label->text() + QLatin1Char('\n');
    // The card is searched on its own as well, in case it is not below the window. Labels found
    // twice do no harm, since callers look for the absence of a text.
    if (binding->card()) {
      for (QLabel* label : binding->card()->findChildren<QLabel*>()) all += label->text() + QLatin1Char('\n');
    }
    return all;
  }
  void confirm_stop() {
    // Goes past the banner's button, so it works also when the banner is hidden.
    binding->request_deny();
    ASSERT_NE(binding->confirmation(), nullptr);
    binding->confirmation()->stop_button()->click();
  }

  // The application comes before the first widget.
  struct AppFirst {
    // SetUp would be too late: the window below is a member and is built with the fixture, and Qt
    // aborts when a widget is created before the application.
    AppFirst() { ui_app(); }
  } app_first;
  QWidget window;
  ScriptedHost script;
  PendingPairingBanner* banner = nullptr;
  std::unique_ptr<PendingPairingBinding> binding;
};

// A refreshed session or a raised generation: what was shown under the old
// boundary goes, pairing is composed again, and the banner comes back only
// on a readiness answer asked under the new one.
TEST_F(PendingPairingBannerTest, AMovedBoundaryHidesTheBannerAndComposesPairingAgain) {
  banner_up();
  EXPECT_GT(script.rebinds, 0) << "each refresh hands the coordinator the account again";
  binding->refresh();
  EXPECT_EQ(script.composes, 0) << "an unchanged boundary composes nothing";

  // The moves add up, since the script's boundary is not put back between them: the credential
  // boundary goes from 7 to 8, the generation from 1 to 2, and the client becomes null. Each
  // difference alone has to be noticed.
  for (const auto& move : std::vector<std::function<void(PendingPairingBoundary&)>>{
           [](PendingPairingBoundary& b) { b.credential_boundary = 8; },
           [](PendingPairingBoundary& b) { b.generation += 1; },
           [](PendingPairingBoundary& b) { b.client = nullptr; }}) {
    const int composes = script.composes;
    const std::size_t asks = script.readiness_asks.size();
    move(script.boundary);
    binding->refresh();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(script.composes, composes + 1);
    // The composition kept this binding: the next refresh asks afresh.
    binding->refresh();
    // Over the two refreshes exactly one new question is asked. The earlier answer was for the old
    // boundary and no longer counts, so the banner stays down until the new one is answered.
    ASSERT_EQ(script.readiness_asks.size(), asks + 1);
    EXPECT_FALSE(banner->isVisible()) << "no answer from before the move shows it";
    script.answer(kReady);
    EXPECT_TRUE(banner->isVisible());
  }
}

// While account work runs the boundary is not compared; the first refresh
// after it follows whatever moved meanwhile, and nothing when nothing did.
TEST_F(PendingPairingBannerTest, ABoundaryMovedDuringAccountWorkIsFollowedOnceTheWorkIsDone) {
  banner_up();
  const std::size_t asks = script.readiness_asks.size();
  // An unreadable boundary means "cannot tell now" and not "moved". Nothing is composed, and the
  // banner is still up once the boundary can be read again.
  script.boundary_unreadable = true;
  binding->refresh();
  script.boundary_unreadable = false;
  binding->refresh();
  EXPECT_EQ(script.composes, 0) << "an unchanged boundary composes nothing";
  EXPECT_TRUE(banner->isVisible());

  script.boundary_unreadable = true;
  // The boundary moves while it cannot be read. The last value seen before the work must be kept,
  // or the move from 7 to 8 would go unnoticed afterwards.
  script.boundary.credential_boundary = 8;
  binding->refresh();
  EXPECT_EQ(script.composes, 0) << "composed while account work ran";
  script.boundary_unreadable = false;
  binding->refresh();
  EXPECT_FALSE(banner->isVisible()) << "the banner stayed up over a moved boundary";
  EXPECT_EQ(script.composes, 1);
  binding->refresh();
  // One question for the whole sequence: the refreshes during the account work have added none.
  ASSERT_EQ(script.readiness_asks.size(), asks + 1);
  script.answer(kReady);
  EXPECT_TRUE(banner->isVisible());
}

// Above a page that takes every spare pixel, as in the window, the warning
// still gets the height its text needs: none of it hides behind a bar.
TEST(PendingPairingBannerLayoutTest, TheWarningShowsWholeAboveAnExpandingPage) {
  ui_app();
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* banner = new PendingPairingBanner([] {}, [] {}, [] {}, &window);
  column->addWidget(banner);
  auto* page = new QWidget(&window);
  page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Pages ask for much of the window's height.
  page->setMinimumHeight(740);
  column->addWidget(page, 1);
  window.resize(900, 800);
  banner->show();
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Lets pending layout events run before the sizes are read.
  QTest::qWait(0);
  QScrollArea* warning = banner->warning_area();
  QWidget* content = warning->widget();
  // The text wraps, so the height it needs depends on the width the viewport really got. A fixed
  // number would break with another font.
  const int needed = content->heightForWidth(warning->viewport()->width());
  EXPECT_GE(warning->viewport()->height(), needed);
  EXPECT_FALSE(warning->verticalScrollBar()->isVisible());
  EXPECT_LE(banner->height(), 180);
}

TEST_F(PendingPairingBannerTest, EveryHookIsRequired) {
  EXPECT_THROW(PendingPairingBanner(
                   {}, [] {}, [] {}),
               core::ValueError);
  for (int missing = 0; missing < 13; ++missing) {
    SCOPED_TRACE(missing);
    PendingPairingHost host = script.host();
    PendingPairingRequests requests = script.requests();
    // Numbers 6 to 9 reach the default branch, which empties simple[missing - 6]: 6 is
    // open_approver, 7 two_step, 8 not_now and 9 deny_all. Together with the named cases this
    // makes 13 hooks, and a new required hook needs a number too.
    std::function<void()>* simple[] = {&host.open_approver, &host.two_step, &requests.not_now, &requests.deny_all};
    switch (missing) {
      case 0:
        host.exposed = nullptr;
        break;
      case 1:
        host.mutations_blocked = nullptr;
        break;
      case 2:
        host.pairing_busy = nullptr;
        break;
      case 3:
        host.readiness = nullptr;
        break;
      case 4:
        host.reset_password = nullptr;
        break;
      case 5:
        requests.pending = nullptr;
        break;
      case 10:
        requests.update = nullptr;
        break;
      case 11:
        host.clock = nullptr;
        break;
      case 12:
        host.jitter = nullptr;
        break;
      default:
        *simple[missing - 6] = nullptr;
        break;
    }
    EXPECT_THROW(PendingPairingBinding(*banner, &window, host, requests), core::ValueError);
  }
}

TEST_F(PendingPairingBannerTest, TheBannerWarnsWithoutNamingTheRequestAndIsReachedByKeyboard) {
  banner_up();
  EXPECT_EQ(banner->warning_area()->accessibleName(), "Setting up another device?");
  EXPECT_EQ(banner->warning_area()->accessibleDescription(),
            "A device signed in to your account is asking to unlock your notes. If you did not just set up a new "
            "device, this may be someone else signed in to your account.");
  EXPECT_EQ(banner->approve_button()->text(), "Approve a new device");
  EXPECT_EQ(banner->not_now_button()->text(), "Not now");
  EXPECT_EQ(banner->not_me_button()->text(), "This wasn't me");
  // No digit may appear anywhere, which rules out a count of requests as well as an id or code
  // that contains one.
  EXPECT_FALSE(everything_shown().contains(QRegularExpression(QStringLiteral("[0-9]"))));
  QLabel header(QStringLiteral("Record"), &window);
  QPushButton following(QStringLiteral("Next"), &window);
  // The banner is threaded between the widget before it and the one after it, so the keyboard
  // order runs through the warning and the three buttons without a gap.
  banner->set_tab_order(&header, &following);
  EXPECT_TRUE(tab_order_is({&header, banner->warning_area(), banner->approve_button(), banner->not_now_button(),
                            banner->not_me_button(), &following}));
  EXPECT_FALSE(banner->stacked());
  // The banner goes from 900 pixels wide to 240, where the three buttons no longer fit side by
  // side.
  banner->resize(240, 180);
  EXPECT_TRUE(banner->stacked()) << "approve takes a row of its own when the three do not fit";
}

// Each row but the first spoils one condition, so a row that fails points to the condition that
// was missed. An eligible device that is busy counts as unable to approve.
TEST_F(PendingPairingBannerTest, TheBannerShowsOnlyWhileARequestWaitsAndThisDeviceCanApprove) {
  struct Case {
    const char* name;
    bool exposed, pending, pairing_busy;
    np::PairingReadiness readiness;
    bool visible;
  };
  const Case cases[] = {
      {"ready", true, true, false, kReady, true},
      {"readiness busy", true, true, false, {np::PairingEligibility::ELIGIBLE, true}, false},
      {"a pairing page open", true, true, true, kReady, false},
      {"cannot confirm", true, true, false, {np::PairingEligibility::CANNOT_CONFIRM, false}, false},
      {"nothing pending", true, false, false, kReady, false},
      {"locked", false, true, false, kReady, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new binding starts without a remembered answer, so no row profits from the readiness of
    // the row before.
    binding = std::make_unique<PendingPairingBinding>(*banner, &window, script.host(), script.requests());
    script.readiness_asks.clear();
    script.exposed = true;
    script.pending = true;
    script.pairing_busy = false;
    binding->refresh();
    script.answer(c.readiness);
    // The row's state is set after readiness has been answered, so the refresh below has to take a
    // banner down as well as keep one from rising.
    script.exposed = c.exposed;
    script.pending = c.pending;
    script.pairing_busy = c.pairing_busy;
    binding->refresh();
    EXPECT_EQ(banner->isVisible(), c.visible);
  }
}

TEST_F(PendingPairingBannerTest, TheCoordinatorHearsEachChangeOfExposureOnceAndTheStop) {
  binding->refresh();
  binding->refresh();
  script.exposed = false;
  binding->refresh();
  binding->refresh();
  script.exposed = true;
  binding->refresh();
  binding->stop();
  // Seven calls give four reports: the repeated refreshes add nothing, and stop() itself reports
  // the window as gone. In each pair the second value is the opposite of the first.
  const std::vector<std::pair<bool, bool>> expected = {{true, false}, {false, true}, {true, false}, {false, true}};
  EXPECT_EQ(script.told, expected);
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(PendingPairingBannerTest, ReadinessIsAskedAgainOnlyOnceItsPeriodHasPassed) {
  banner_up();
  ASSERT_EQ(script.readiness_asks.size(), 1u);
  // With the jitter fixed at 0.5 the period is 60 + 0.5 * 30 = 75 seconds. The first question came
  // at 100, so nothing is asked at 174, and the next question goes out at exactly 175.
  script.now += 74.0;  // the period is 60 s and half of the 30 s spread
  binding->refresh();
  EXPECT_EQ(script.readiness_asks.size(), 1u);
  script.now += 1.0;
  binding->refresh();
  EXPECT_EQ(script.readiness_asks.size(), 2u);
  binding->refresh();
  // The second question is still unanswered, and that alone holds back a third.
  EXPECT_EQ(script.readiness_asks.size(), 2u) << "one request at a time";
}

TEST_F(PendingPairingBannerTest, NotNowSetsTheRequestsAsideAndHides) {
  banner_up();
  banner->not_now_button()->click();
  EXPECT_EQ(script.not_nows, 1);
  // The script still reports a pending request, so the banner hides on the click and does not wait
  // for the coordinator to change its mind.
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(PendingPairingBannerTest, ThisWasntMeAsksFirstAndStopsEveryRequestOnlyOnStop) {
  banner_up();
  banner->not_me_button()->click();
  auto* dialog = binding->confirmation();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // Cancel is the default button, so a hasty Return does not stop anything.
  EXPECT_TRUE(dialog->cancel_button()->isDefault());
  EXPECT_EQ(dialog->stop_button()->property("destructive").toBool(), true);
  // The button is off while the question is open, which prevents a second dialog. Cancelling turns
  // it on again.
  EXPECT_FALSE(banner->not_me_button()->isEnabled());
  dialog->cancel_button()->click();
  EXPECT_EQ(script.deny_alls, 0);
  EXPECT_TRUE(banner->not_me_button()->isEnabled());

  banner->not_me_button()->click();
  binding->confirmation()->stop_button()->click();
  EXPECT_EQ(script.deny_alls, 1);
  ASSERT_NE(binding->card(), nullptr);
  // The card shows progress from the moment of the click. The result replaces it when denied()
  // brings the outcome.
  EXPECT_EQ(binding->card()->message()->text(), "Working on your request…");
  binding->denied({3, 0, 0});
  EXPECT_EQ(binding->card()->message()->text(), "Waiting requests stopped.");
  EXPECT_TRUE(visible(binding->card()->reset_button()));
  EXPECT_TRUE(visible(binding->card()->two_step_button()));
  // Three requests were stopped, but the number is not told.
  EXPECT_FALSE(everything_shown().contains(QStringLiteral("3")));
}

// By the rows' names, the first three numbers count requests stopped, requests left, and keys
// already sent. A sent key outranks the rest: {1, 0, 1} does not read as "stopped". A retry is
// offered where another attempt could still change something, and so not when nothing was found.
TEST_F(PendingPairingBannerTest, EachDenyOutcomeHasOneMessage) {
  struct Case {
    const char* name;
    np::DenyOutcome outcome;
    const char* message;
    bool retry;
  };
  const Case cases[] = {
      {"nothing found", {}, "No waiting requests were found.", false},
      {"stopped", {2, 0, 0}, "Waiting requests stopped.", false},
      {"discovery failed", {0, 0, 0, true}, "Elvarin couldn't check for requests. Try again.", true},
      {"interrupted", {1, 0, 0, false, false, true}, "Stopping requests was interrupted. Try again.", true},
      {"some left", {1, 1, 0}, "Some requests couldn't be stopped yet. Try again in a moment.", true},
      {"key already sent",
       {1, 0, 1},
       "A device had already received your key before the request could be stopped. Stopping requests can't take "
       "that access back.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binding = std::make_unique<PendingPairingBinding>(*banner, &window, script.host(), script.requests());
    confirm_stop();
    binding->denied(c.outcome);
    EXPECT_EQ(binding->card()->message()->text(), c.message);
    EXPECT_EQ(visible(binding->card()->deny_retry_button()), c.retry);
  }
}

TEST_F(PendingPairingBannerTest, AKeyAlreadySentStaysNamedOnLaterRetries) {
  confirm_stop();
  binding->denied({0, 1, 1});
  binding->card()->deny_retry_button()->click();
  // One call comes from the confirmed stop and one from the retry, which needs no second
  // confirmation.
  EXPECT_EQ(script.deny_alls, 2);
  // The second outcome reports no sent key, yet the warning stays: a key that has left cannot be
  // taken back by a later, better result. The message then joins both parts, the sent key first
  // and the remaining requests last.
  binding->denied({0, 1, 0});
  EXPECT_TRUE(binding->card()->message()->text().startsWith("A device had already received your key"));
  EXPECT_TRUE(
      binding->card()->message()->text().endsWith("Some requests couldn't be stopped yet. Try again in a moment."));
}

// A gate that throws counts as blocked, since it cannot say that writing is allowed. The refusal
// holds at three places: the button, the request for a confirmation, and a direct deny().
TEST_F(PendingPairingBannerTest, WhileWritesAreBlockedThisWasntMeIsRefused) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws);
    script.blocked = !throws;
    script.throws_blocked = throws;
    binding->refresh();
    EXPECT_FALSE(banner->not_me_button()->isEnabled());
    EXPECT_EQ(banner->not_me_button()->toolTip(), "Read-Only While Protecting");
    binding->request_deny();
    EXPECT_EQ(binding->confirmation(), nullptr);
    binding->deny();
    EXPECT_EQ(script.deny_alls, 0);
  }
}

TEST_F(PendingPairingBannerTest, AStopConfirmedAfterTheWindowLockedDoesNothing) {
  banner_up();
  binding->request_deny();
  auto* dialog = binding->confirmation();
  ASSERT_NE(dialog, nullptr);
  // No refresh follows the lock, so the dialog is still open. The click has to check the exposure
  // anew and cannot rely on the check made when the dialog was opened.
  script.exposed = false;
  dialog->stop_button()->click();
  EXPECT_EQ(script.deny_alls, 0);
}

TEST_F(PendingPairingBannerTest, ThisWasntMeDuringARunningCeremonyStillStopsTheWaitingRequests) {
  banner_up();
  // A ceremony starts: the banner steps aside, the card's path still stops requests.
  script.pairing_busy = true;
  binding->refresh();
  EXPECT_FALSE(banner->isVisible());
  // Being busy with a pairing hides the banner but does not block a stop, because the waiting
  // requests are separate from the ceremony that is running.
  confirm_stop();
  EXPECT_EQ(script.deny_alls, 1);
  binding->denied({0, 0, 1});
  EXPECT_TRUE(binding->card()->message()->text().startsWith("A device had already received your key"));
}

TEST_F(PendingPairingBannerTest, ALockDuringADenyAllHidesTheCardUntilTheWindowReturns) {
  confirm_stop();
  script.exposed = false;
  binding->refresh();
  EXPECT_FALSE(binding->card()->isVisible());
  // The outcome arrives while the window is locked. It is kept without showing the card, and the
  // user reads it after the window has returned.
  binding->denied({0, 0, 0, false, false, true});
  EXPECT_FALSE(binding->card()->isVisible());
  script.exposed = true;
  binding->refresh();
  EXPECT_TRUE(binding->card()->isVisible());
  EXPECT_EQ(binding->card()->message()->text(), "Stopping requests was interrupted. Try again.");
}

// A row without a message is the one that opens the approver. In the others the card explains the
// refusal in its own words and offers a retry.
TEST_F(PendingPairingBannerTest, ApproveOpensTheApproverOnlyWhenThisDeviceCan) {
  struct Case {
    const char* name;
    np::PairingReadiness readiness;
    const char* message;
  };
  const Case cases[] = {
      {"ready", kReady, nullptr},
      {"busy", {np::PairingEligibility::ELIGIBLE, true}, "This device can't approve right now."},
      {"key update",
       {np::PairingEligibility::KEY_UPDATE_NEEDED, false},
       "This account needs a key update before pairing."},
      {"unavailable",
       {np::PairingEligibility::UNAVAILABLE, false},
       "Protection isn't set up on this device for this account, so it can't approve a new device."},
      {"cannot confirm",
       {np::PairingEligibility::CANNOT_CONFIRM, false},
       "Elvarin can't confirm this device can approve right now. Check your connection, then try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    binding = std::make_unique<PendingPairingBinding>(*banner, &window, script.host(), script.requests());
    script.approvers_opened = 0;
    script.readiness_asks.clear();
    binding->approve();
    // approve() asks afresh, and the approver opens on that answer rather than on the click.
    ASSERT_EQ(script.readiness_asks.size(), 1u);
    script.answer(c.readiness);
    if (!c.message) {
      EXPECT_EQ(script.approvers_opened, 1);
      EXPECT_FALSE(binding->card()->isVisible());
    } else {
      EXPECT_EQ(script.approvers_opened, 0);
      EXPECT_EQ(binding->card()->message()->text(), c.message);
      EXPECT_TRUE(visible(binding->card()->retry_button()));
    }
  }
}

// The click falls while a question is on its way. It sends no second one, and the answer to the
// earlier question does not open the approver, as it was asked before the click. The next refresh
// asks again, and that answer opens it.
TEST_F(PendingPairingBannerTest, ApproveWaitsForAReadinessCheckAlreadyOnItsWay) {
  binding->refresh();
  ASSERT_EQ(script.readiness_asks.size(), 1u);
  binding->approve();
  EXPECT_EQ(script.readiness_asks.size(), 1u);
  script.answer(kReady);
  EXPECT_EQ(script.approvers_opened, 0);
  binding->refresh();
  ASSERT_EQ(script.readiness_asks.size(), 2u);
  script.answer(kReady);
  EXPECT_EQ(script.approvers_opened, 1);
}

TEST_F(PendingPairingBannerTest, TheResetOfferSaysWhetherTheMailWasAskedFor) {
  struct Case {
    std::optional<bool> sent;  // none: the request failed outright
    const char* notice;
  };
  const Case cases[] = {{true, "If this account uses a password, a reset email is on its way."},
                        {false, "Elvarin couldn't request the reset email. Try again."}};
  for (const Case& c : cases) {
    binding = std::make_unique<PendingPairingBinding>(*banner, &window, script.host(), script.requests());
    script.resets.clear();
    confirm_stop();
    // An empty outcome means that nothing was found, and the reset is offered even then.
    binding->denied({});
    binding->card()->reset_button()->click();
    ASSERT_EQ(script.resets.size(), 1u);
    EXPECT_FALSE(binding->card()->reset_button()->isEnabled());
    binding->card()->reset_button()->click();
    EXPECT_EQ(script.resets.size(), 1u) << "one request at a time";
    script.resets[0](*c.sent);
    // The same callback is called twice. The second answer must be ignored: in the second row it
    // says true, yet the notice still has to report the failure.
    script.resets[0](true);
    EXPECT_EQ(binding->card()->notice()->text(), c.notice);
    EXPECT_TRUE(binding->card()->reset_button()->isEnabled());
  }
  // The loop has left its last card in place, and its two-step button goes straight to the host.
  binding->card()->two_step_button()->click();
  EXPECT_EQ(script.two_steps, 1);
}

}  // namespace
}  // namespace elvarin::ui::testing

namespace elvarin::ui::testing {
namespace {

TEST_F(PendingPairingBannerTest, ABannerGoneBeforeItsBindingLeavesNothingDangling) {
  banner_up();
  binding->request_deny();
  ASSERT_NE(binding->confirmation(), nullptr);
  // The banner is deleted while the confirmation is open and the binding still refers to it. The
  // binding has to notice that it is gone, both in the refresh and while being destroyed, and
  // closing the dialog this way must not count as a confirmed stop.
  delete banner;
  banner = nullptr;
  binding->refresh();
  binding.reset();  // closes the confirmation without touching the banner
  EXPECT_EQ(script.deny_alls, 0);
}

}  // namespace
}  // namespace elvarin::ui::testing
