// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/custody_status_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/copy/copy.h"
#include "core/error.h"
#include "support/freed_memory_probe.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

using custody::CustodyPresentation;
using custody::PresentationState;
using custody::Reason;
using custody::SpareKeyAction;
using sealing::SealingActions;

// Drives the custody status page through ports that record each call and keep its completion, so a
// test plays the service by answering later or not at all. A refresh lands a reading, the reading
// starts a REFRESH protection step, and the step's answer starts a recovery-copy reading;
// settle(), answer_step() and open_with() walk that chain in order. The page asks for the account
// through a port, so changing the account field midway acts as a switch of account. Much of the
// rest checks when recovery words may show and which late answers must be dropped.
constexpr std::string_view kWords = "legal winner thank year wave sausage worth useful legal winner thank yellow";
constexpr std::string_view kAccount = "0190a4b2-7c1d-7e00-8000-000000000001";

// A string_view need not end in a null, so the length is passed along with the pointer.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Delivers events already posted, without running a full event loop. The tests call it after a
// completion, so that a queued answer has reached the page before they look.
void drain() { QCoreApplication::sendPostedEvents(); }

// One recorded call of the step port. A test answers it through done; acknowledged carries the
// state of the backup box.
struct StepCall {
  ProtectionStep step;
  std::string account;
  bool acknowledged;
  StatusCompletion done;
};

// One recorded call of the recovery-copy port. An empty action marks a plain reading, as opposed
// to a button the person pressed.
struct SpareCall {
  std::optional<SpareKeyAction> action;
  StatusCompletion done;
};

class CustodyStatusViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_app(); }
  // view is declared before the recorders, so member destruction would take it down last, after
  // the vectors its ports write to. Resetting it here avoids that order.
  void TearDown() override { view.reset(); }

  // Builds a complete set of ports that write into this fixture. They capture this, so a view made
  // from them must not outlive the fixture.
  CustodyStatusPorts ports() {
    CustodyStatusPorts p;
    p.refresh = [this](double at, PresentationCompletion done) {
      refresh_times.push_back(at);
      refreshes.push_back(std::move(done));
    };
    p.account_id = [this] { return account; };
    p.account_label = [this] { return label; };
    // A fixed time, which the page renders as 2023-11-14 22:13 UTC.
    p.clock = [] { return 1'700'000'000.0; };
    p.step = [this](ProtectionStep step, const std::string& acct, bool ack, StatusCompletion done) {
      steps.push_back({step, acct, ack, std::move(done)});
    };
    p.reveal = [this](const std::string&, StatusCompletion done) { reveals.push_back(std::move(done)); };
    p.confirm = [this](const StatusWords& words, StatusCompletion done) {
      // The words arrive by reference, so their text is copied here to be compared after the call
      // has returned.
      confirmed_words.emplace_back(words.words.text());
      confirms.push_back(std::move(done));
    };
    p.spare_key = [this](std::optional<SpareKeyAction> action, const std::string&, StatusCompletion done) {
      spares.push_back({action, std::move(done)});
    };
    p.confirm_spare_key = [this](SpareKeyAction) {
      // Runs while the question is still open, which lets a test change the account between the
      // click and the answer.
      if (during_question) during_question();
      return accept_question;
    };
    p.open_restore = [this] { ++restore_opens; };
    p.add_device = [this] { ++add_device_calls; };
    return p;
  }

  void make() {
    // Replaces an earlier view but leaves the recorders as they are, so tests that call this in a
    // loop clear the ones they count.
    view = std::make_unique<CustodyStatusView>(ports());
    view->resize(480, 900);
    // isVisible() is false for the children of a window that was never shown, and many checks
    // depend on it.
    view->show();
  }

  // Lands one reading and answers the protection check that follows it.
  void settle(const CustodyPresentation& presentation) {
    // Goes through the refresh port, so the completion to answer is the last one recorded.
    view->refresh_from_reading();
    ASSERT_FALSE(refreshes.empty());
    refreshes.back()(presentation);
    drain();
  }
  void answer_step(StatusAnswer answer) {
    ASSERT_FALSE(steps.empty());
    // The last call is the automatic check after settle(), or the step of the button clicked most
    // recently.
    steps.back().done(std::move(answer));
    drain();
  }
  // Lands a reading, answers its protection check with `actions` and the
  // recovery-copy reading that follows with `copy_actions`.
  void open_with(std::vector<std::string> actions, std::vector<SpareKeyAction> copy_actions = {},
                 PresentationState state = PresentationState::NO_CUSTODY_ON_THIS_DEVICE) {
    // The order matters: the step exists only once the reading has landed, and the recovery-copy
    // call only once the step is answered.
    settle(CustodyPresentation(state));
    answer_step(SealingActions{std::move(actions), "custody.sealing.unknown"});
    ASSERT_FALSE(spares.empty());
    // Starts from an ordinary absent outcome and replaces only its actions, so the buttons shown
    // are exactly those the test names.
    custody::SpareKeyOutcome outcome = custody::absent_outcome(1, true);
    outcome.actions = std::move(copy_actions);
    spares.back().done(outcome);
    drain();
  }
  // Wraps the phrase as a service answer. Passing another account makes words that belong to
  // someone else, which the page has to refuse.
  StatusWords words(StatusWords::Kind kind, std::string_view acct = kAccount) {
    return StatusWords{kind, std::string(acct), security::SecureBytes::copy_of(kWords), nullptr};
  }
  // Set up, answered with a fresh backup's words.
  void show_pending_words() {
    // "setup" has to be offered, because click() on a disabled button does nothing and no step
    // would be recorded.
    open_with({"setup", "refresh"});
    view->step_button(ProtectionStep::SETUP)->click();
    answer_step(words(StatusWords::Kind::PENDING));
  }
  // The headline is entry 0 and the body entry 1. value() gives an empty string when the list is
  // shorter, where indexing would fail.
  QString body() const { return view->rendered_texts().value(1); }

  std::unique_ptr<CustodyStatusView> view;
  // Read by the page through its port, so a change here takes effect between a dispatch and its
  // answer.
  std::string account{kAccount};
  std::string label{"ada@example.com"};
  std::vector<PresentationCompletion> refreshes;
  std::vector<double> refresh_times;
  std::vector<StepCall> steps;
  std::vector<StatusCompletion> reveals;
  std::vector<StatusCompletion> confirms;
  // The text each confirm call received, kept beside its completion in confirms.
  std::vector<std::string> confirmed_words;
  std::vector<SpareCall> spares;
  // The answer given to the question that precedes turning the copy on.
  bool accept_question = true;
  std::function<void()> during_question;
  int restore_opens = 0;
  int add_device_calls = 0;
};

TEST_F(CustodyStatusViewTest, EveryPortIsRequired) {
  using Field = std::function<void(CustodyStatusPorts&)>;
  // Each entry blanks one port of an otherwise complete set, so a throw can only come from that
  // port; the index names it on failure.
  const std::vector<Field> blanks{
      [](auto& p) { p.refresh = nullptr; },       [](auto& p) { p.account_id = nullptr; },
      [](auto& p) { p.account_label = nullptr; }, [](auto& p) { p.clock = nullptr; },
      [](auto& p) { p.step = nullptr; },          [](auto& p) { p.reveal = nullptr; },
      [](auto& p) { p.confirm = nullptr; },       [](auto& p) { p.confirm_spare_key = nullptr; },
      [](auto& p) { p.open_restore = nullptr; },  [](auto& p) { p.add_device = nullptr; }};
  for (std::size_t i = 0; i < blanks.size(); ++i) {
    CustodyStatusPorts p = ports();
    blanks[i](p);
    EXPECT_THROW(CustodyStatusView view(std::move(p)), core::ValueError) << i;
  }
  CustodyStatusPorts without_copy = ports();
  // The recovery-copy port is the exception: the page can be built without it.
  without_copy.spare_key = nullptr;
  EXPECT_NO_THROW(CustodyStatusView view(std::move(without_copy)));
}

TEST_F(CustodyStatusViewTest, ShowsCheckingBeforeTheFirstReadingAndNoAbsenceClaim) {
  make();
  // Nothing has asked for a reading yet: showing the page alone starts no refresh, so the text
  // must not suggest that a key is missing.
  EXPECT_EQ(view->rendered_texts(),
            (QStringList{"Checking recovery key\u2026",
                         "Checking your account's protection status and this device's keys.", "Refresh"}));
  EXPECT_FALSE(view->restore_button()->isVisible());
  EXPECT_FALSE(view->sealing_panel()->isVisible());
  EXPECT_TRUE(steps.empty());
}

// A reading, the account label at the time, and what the page should paint. The title is the one
// exposed as the headline's accessible description.
struct PaintCase {
  std::string name;
  CustodyPresentation presentation;
  std::string label;
  QString headline;
  QString title;
  QString body;
  bool restore;
  bool refresh;
};
// Lets GoogleTest print the case by name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const PaintCase& c) { return out << c.name; }

class CustodyStatusPaintTest : public CustodyStatusViewTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(CustodyStatusPaintTest, PaintsHeadlineTitleAndBody) {
  const PaintCase& c = GetParam();
  // Set before the page exists, so that every paint sees this case's label.
  label = c.label;
  make();
  view->refresh_from_reading();
  refreshes.back()(c.presentation);
  drain();
  EXPECT_EQ(view->title_label()->text(), c.headline);
  EXPECT_EQ(view->title_label()->accessibleDescription(), c.title);
  EXPECT_EQ(body(), c.body);
  EXPECT_EQ(view->restore_button()->isVisible(), c.restore);
  EXPECT_EQ(view->refresh_button()->isVisible(), c.refresh);
}

// The same CURRENT reading with an empty label turns into "not confirmed". Restore shows only for
// a key on another device or a rotated one, and Refresh shows in every row except the unavailable
// account.
INSTANTIATE_TEST_SUITE_P(
    Presentations, CustodyStatusPaintTest,
    ::testing::Values(
        PaintCase{"current",
                  CustodyPresentation(PresentationState::CURRENT, {.rrev = 2, .confirmed_at = 1'700'000'000.0}),
                  "ada@example.com", "Recovery key is current", "Custody on this device",
                  "This device holds the keys for ada@example.com, last confirmed 2023-11-14 22:13 UTC.", false, true},
        // The screen never claims custody for an account it cannot name.
        PaintCase{"current_without_label",
                  CustodyPresentation(PresentationState::CURRENT, {.rrev = 2, .confirmed_at = 1'700'000'000.0}), "",
                  "Recovery key not confirmed", "Custody status unknown",
                  "Sign in again to confirm custody for this account.", false, true},
        PaintCase{"not_available", CustodyPresentation(PresentationState::NOT_AVAILABLE_FOR_THIS_ACCOUNT), "a",
                  "Recovery key not available yet", "Not available for this account",
                  "Meetings protected by zero-access encryption are not available for this account. Elvarin cannot "
                  "show custody or open protected meetings here.",
                  false, false},
        PaintCase{"another_device", CustodyPresentation(PresentationState::ANOTHER_DEVICE_HOLDS_KEY), "a",
                  "Key held on another device", "Account keys are not on this device",
                  "This device holds no custody for the account, so meetings protected by zero-access encryption "
                  "cannot be opened here. Another device may hold your keys.",
                  true, true},
        PaintCase{"rotated", CustodyPresentation(PresentationState::ROTATED_ON_ANOTHER_DEVICE), "a",
                  "Your account's key changed on another device", "Your account's key changed on another device",
                  "This device's copy of your recovery key is out of date, so it can't unlock new notes. Enter your "
                  "recovery words to catch it up. Everything already saved on this device stays readable.",
                  true, true},
        PaintCase{"offline", CustodyPresentation::unknown(Reason::OFFLINE), "a", "Recovery key not confirmed",
                  "Custody status unknown",
                  "Elvarin could not reach the server, so custody for this account cannot be confirmed. Connect to "
                  "the internet and try again.",
                  false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(CustodyStatusViewTest, AFailedReadingPaintsUnreadableCustody) {
  make();
  view->refresh_from_reading();
  // An empty optional stands for a reading that failed, which differs from a reading that says the
  // state is unknown.
  refreshes.back()(std::nullopt);
  drain();
  EXPECT_EQ(body(),
            "The custody record on this device could not be read. Meetings protected by zero-access encryption are "
            "unavailable here; try again later.");
}

TEST_F(CustodyStatusViewTest, ReadingsDuringAFlightStartExactlyOneMore) {
  make();
  view->refresh_from_reading();
  view->refresh_from_reading();
  view->refresh_from_reading();
  view->refresh_from_reading();
  // Four requests make one call. The three that arrived during the flight collapse into a single
  // follow-up, so the total after the answer is 2, not 4.
  ASSERT_EQ(refreshes.size(), 1U);
  EXPECT_EQ(refresh_times.front(), 1'700'000'000.0);
  refreshes.front()(CustodyPresentation(PresentationState::STALE, {.local_rrev = 1, .server_rrev = 2}));
  drain();
  EXPECT_EQ(refreshes.size(), 2U);
}

TEST_F(CustodyStatusViewTest, LateReadingsAreNotPainted) {
  // Three ways to end the page's interest in a reading. Each is applied after the refresh was sent
  // and before it is answered.
  const std::vector<std::pair<std::string, std::function<void(CustodyStatusView&)>>> boundaries{
      {"clear", [](CustodyStatusView& v) { v.clear_account_content(); }},
      {"shutdown", [](CustodyStatusView& v) { v.shutdown(); }},
      {"final_shutdown", [](CustodyStatusView& v) { v.shutdown(true); }}};
  for (const auto& [name, boundary] : boundaries) {
    // The recorders outlive each view, so calls from the previous round would spoil the counts of
    // this one.
    refreshes.clear();
    steps.clear();
    make();
    view->refresh_from_reading();
    boundary(*view);
    refreshes.back()(CustodyPresentation(PresentationState::ANOTHER_DEVICE_HOLDS_KEY));
    drain();
    // The answer would have set ANOTHER_DEVICE_HOLDS_KEY and started a protection check; neither
    // may happen.
    EXPECT_EQ(view->presentation().state(), PresentationState::CHECKING) << name;
    EXPECT_TRUE(steps.empty()) << name;
  }
}

TEST_F(CustodyStatusViewTest, AFinalShutdownNeverReopens) {
  make();
  view->shutdown(true);
  // Clearing reopens a page after an ordinary shutdown, but must not after a final one.
  view->clear_account_content();
  view->refresh_from_reading();
  EXPECT_TRUE(view->closed());
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(view->presentation().state(), PresentationState::CHECKING);

  // A later ordinary shutdown must not weaken the final one into a state that clearing could undo.
  view->shutdown(false);
  view->clear_account_content();
  EXPECT_TRUE(view->closed());
}

TEST_F(CustodyStatusViewTest, ClearingAccountContentReopensAShutPage) {
  make();
  view->shutdown();
  view->refresh_from_reading();
  // While shut, a refresh is ignored, not queued; the call below comes from the request made after
  // clearing.
  EXPECT_TRUE(refreshes.empty());
  view->clear_account_content();
  view->refresh_from_reading();
  EXPECT_EQ(refreshes.size(), 1U);
}

TEST_F(CustodyStatusViewTest, RefreshRepaintsCheckingAndKeepsRestoreOnlyForARotatedKey) {
  struct Case {
    PresentationState state;
    bool restore_through_checking;
  };
  // The order counts: the rotated case comes last and leaves Restore showing for the click after
  // the loop.
  for (const Case& c : {Case{PresentationState::ANOTHER_DEVICE_HOLDS_KEY, false},
                        Case{PresentationState::ROTATED_ON_ANOTHER_DEVICE, true}}) {
    refreshes.clear();
    make();
    QSignalSpy asked(view.get(), &CustodyStatusView::refresh_requested);
    view->refresh_from_reading();
    refreshes.back()(CustodyPresentation(c.state));
    drain();
    ASSERT_TRUE(view->restore_button()->isVisible());
    view->refresh_button()->click();
    // The button asks the host for a refresh through a signal and repaints CHECKING at once,
    // without waiting for a reading.
    EXPECT_EQ(asked.count(), 1);
    EXPECT_EQ(view->presentation().state(), PresentationState::CHECKING);
    EXPECT_EQ(view->restore_button()->isVisible(), c.restore_through_checking);
  }
  // Restore has to work while the rotated page is still checking.
  view->restore_button()->click();
  EXPECT_EQ(restore_opens, 1);
}

TEST_F(CustodyStatusViewTest, EveryReadingRunsTheProtectionCheckThenARecoveryCopyReading) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_EQ(steps[0].step, ProtectionStep::REFRESH);
  EXPECT_EQ(steps[0].account, kAccount);
  // The step is still unanswered, which is what keeps the page busy.
  EXPECT_TRUE(view->busy());
  EXPECT_TRUE(view->sealing_panel()->isVisible());
  EXPECT_TRUE(view->rendered_texts().contains("Checking this account\u2026"));
  answer_step(SealingActions{{"setup", "refresh"}, "custody.sealing.unknown"});
  ASSERT_EQ(spares.size(), 1U);
  // No action means the page only reads the copy's state; nothing is turned on or off by a
  // refresh.
  EXPECT_EQ(spares[0].action, std::nullopt);
}

TEST_F(CustodyStatusViewTest, OffersOnlyTheStepsTheServiceOffers) {
  make();
  open_with({"setup", "refresh"});
  EXPECT_TRUE(view->step_button(ProtectionStep::SETUP)->isEnabled());
  EXPECT_TRUE(view->step_button(ProtectionStep::REFRESH)->isEnabled());
  // Steps that are not offered stay in place but disabled, so the row of buttons keeps its shape.
  for (ProtectionStep step : {ProtectionStep::PREPARE, ProtectionStep::SEAL, ProtectionStep::READY}) {
    EXPECT_TRUE(view->step_button(step)->isVisible());
    EXPECT_FALSE(view->step_button(step)->isEnabled());
  }
  // An offered step that is disabled cannot be run by a stray click.
  view->step_button(ProtectionStep::SEAL)->click();
  // The one step is the automatic check from the reading, so the click added nothing.
  EXPECT_EQ(steps.size(), 1U);
}

TEST_F(CustodyStatusViewTest, PrepareNeedsTheBackupBoxTicked) {
  make();
  open_with({"prepare", "refresh"});
  QPushButton* prepare = view->step_button(ProtectionStep::PREPARE);
  ASSERT_TRUE(view->backup_box()->isVisible());
  // Being offered is not enough here: the box must be ticked too, and unticking it disables the
  // button again.
  EXPECT_FALSE(prepare->isEnabled());
  view->backup_box()->setChecked(true);
  EXPECT_TRUE(prepare->isEnabled());
  view->backup_box()->setChecked(false);
  EXPECT_FALSE(prepare->isEnabled());
  view->backup_box()->setChecked(true);
  prepare->click();
  // The first step was the automatic check, so the click is steps[1].
  ASSERT_EQ(steps.size(), 2U);
  EXPECT_EQ(steps[1].step, ProtectionStep::PREPARE);
  // The tick travels to the service with the step; it does not merely unlock the button.
  EXPECT_TRUE(steps[1].acknowledged);
}

TEST_F(CustodyStatusViewTest, RunsOneActionAtATime) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  // Offers the steps but leaves the recovery-copy reading unanswered, so the buttons are held back
  // by the busy state alone.
  answer_step(SealingActions{{"setup", "seal", "refresh"}, "custody.sealing.unknown"});
  // The recovery-copy reading is still out: nothing else starts.
  ASSERT_TRUE(view->busy());
  for (ProtectionStep step : {ProtectionStep::SETUP, ProtectionStep::SEAL, ProtectionStep::REFRESH}) {
    EXPECT_FALSE(view->step_button(step)->isEnabled());
  }
  view->run_authorized_reveal(false);
  // A new reading may still land while an action is out, but its follow-up check must not start,
  // so the counts below do not grow.
  view->refresh_from_reading();
  refreshes.back()(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  drain();
  EXPECT_EQ(steps.size(), 1U);
  EXPECT_TRUE(reveals.empty());
  EXPECT_EQ(spares.size(), 1U);
}

// An answer to a protection step, the text it should bring up, and whether the page should then
// ask its host for a refresh. The answer is a factory, so each run builds its own.
struct MappingCase {
  std::string name;
  std::function<StatusAnswer()> answer;
  QString message;
  bool asks_refresh;
};
std::ostream& operator<<(std::ostream& out, const MappingCase& c) { return out << c.name; }

class CustodyStatusMappingTest : public CustodyStatusViewTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(CustodyStatusMappingTest, ShowsTheAnswersText) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  // Attached after the reading has landed, so it counts only what the answer itself causes.
  QSignalSpy asked(view.get(), &CustodyStatusView::refresh_requested);
  answer_step(GetParam().answer());
  EXPECT_FALSE(view->busy());
  EXPECT_TRUE(view->rendered_texts().contains(GetParam().message)) << view->rendered_texts().join(" | ").toStdString();
  EXPECT_EQ(asked.count(), GetParam().asks_refresh ? 1 : 0);
}

// The two enrolment refusals ask for a fresh reading because the account's state may have moved;
// failures and an empty answer only show their text.
INSTANTIATE_TEST_SUITE_P(
    Answers, CustodyStatusMappingTest,
    ::testing::Values(MappingCase{"vault_locked", [] { return StatusAnswer(ActionFailed{true}); },
                                  q(core::copy_for("custody.sealing.vault_locked")), false},
                      MappingCase{"job_failed", [] { return StatusAnswer(ActionFailed{false}); },
                                  q(core::copy_for("custody.sealing.storage_failure")), false},
                      MappingCase{"registration_refused",
                                  [] { return StatusAnswer(custody::EnrolmentOutcome::REGISTRATION_REFUSED); },
                                  q(enrolment_copy(custody::EnrolmentOutcome::REGISTRATION_REFUSED)), true},
                      MappingCase{"boundary_changed",
                                  [] { return StatusAnswer(custody::EnrolmentOutcome::BOUNDARY_CHANGED); },
                                  q(enrolment_copy(custody::EnrolmentOutcome::BOUNDARY_CHANGED)), true},
                      MappingCase{"nothing", [] { return StatusAnswer(std::monostate{}); },
                                  q(core::copy_for("custody.sealing.unknown")), false}),
    [](const auto& info) { return info.param.name; });

TEST_F(CustodyStatusViewTest, AnAnswerForAnAccountThatLeftClearsThePage) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  // The step was sent for the first account, so its answer no longer belongs to the one now signed
  // in. The page goes back to CHECKING instead of painting it.
  account = "0190a4b2-7c1d-7e00-8000-000000000002";
  answer_step(SealingActions{{"setup", "refresh"}, "custody.sealing.unknown"});
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->sealing_panel()->isVisible());
  EXPECT_EQ(view->presentation().state(), PresentationState::CHECKING);
  // The chain stops here as well: no recovery-copy reading is sent on the strength of a stale
  // answer.
  EXPECT_TRUE(spares.empty());
}

TEST_F(CustodyStatusViewTest, AnAnswerAfterShutdownIsDropped) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  view->shutdown();
  answer_step(SealingActions{{"setup", "refresh"}, "custody.sealing.unknown"});
  EXPECT_FALSE(view->sealing_panel()->isVisible());
  EXPECT_TRUE(spares.empty());
  // A completion that outlives the view goes nowhere.
  StatusCompletion late = std::move(steps.back().done);
  view.reset();
  late(std::monostate{});
  drain();
}

TEST_F(CustodyStatusViewTest, AFreshBackupShowsItsWordsAndChecksTheFirstFour) {
  make();
  show_pending_words();
  EXPECT_EQ(steps.back().step, ProtectionStep::SETUP);
  EXPECT_EQ(view->words_label()->text(), q(kWords));
  EXPECT_TRUE(view->words_label()->isVisible());
  EXPECT_TRUE(view->words_label()->accessibleDescription().isEmpty());
  // Assistive technology hears the label's name, never the words.
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(view->words_label());
  ASSERT_NE(spoken, nullptr);
  // "sausage" occurs once in the phrase, so finding it in one of these texts would mean the words
  // themselves are exposed.
  for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help}) {
    EXPECT_FALSE(spoken->text(kind).contains("sausage")) << kind;
  }
  // The reading said there was no custody here; receiving a fresh backup's words moves the page to
  // PENDING without another reading.
  EXPECT_EQ(view->presentation().state(), PresentationState::PENDING);
  EXPECT_FALSE(view->rendered_texts().join(' ').contains("sausage"));
  // The words step hides every action and the status card's Refresh.
  EXPECT_FALSE(view->step_button(ProtectionStep::REFRESH)->isVisible());
  EXPECT_FALSE(view->refresh_button()->isVisible());

  view->confirm_backup_button()->click();
  // The words leave the screen before the page asks for them, so the answer cannot be read off the
  // label.
  EXPECT_TRUE(view->words_label()->text().isEmpty());
  ASSERT_TRUE(view->segment_field()->isVisible());
  const QString refused = q(enrolment_copy(custody::EnrolmentOutcome::CONFIRMATION_FAILED));
  // Wrong in four ways: a capital letter, a fifth word, a swapped order and a missing word. Each
  // must be refused and the field emptied for the next try.
  for (const char* typed :
       {"Legal winner thank year", "legal winner thank year wave", "legal winner year thank", "legal winner thank"}) {
    view->segment_field()->setText(typed);
    view->confirm_button()->click();
    EXPECT_TRUE(view->rendered_texts().contains(refused)) << typed;
    EXPECT_TRUE(view->segment_field()->text().isEmpty()) << typed;
  }
  // The comparison happens on the page; the service is not asked until the typed words match.
  EXPECT_TRUE(confirms.empty());
  // Runs of spaces, the tab and the outer blanks do not count: this is read as "legal winner thank
  // year" and passes.
  view->segment_field()->setText("  legal   winner thank\tyear ");
  view->confirm_button()->click();
  ASSERT_EQ(confirms.size(), 1U);
  // The port receives the whole phrase, not only the four words typed.
  EXPECT_EQ(confirmed_words.front(), kWords);
  EXPECT_FALSE(view->segment_field()->isVisible());
  confirms.back()(custody::EnrolmentOutcome::FULL);
  drain();
  EXPECT_TRUE(view->rendered_texts().contains(q(enrolment_copy(custody::EnrolmentOutcome::FULL))));
}

TEST_F(CustodyStatusViewTest, CoveringHidesTheWordsAtOnceAndUncoveringShowsThemAgain) {
  make();
  show_pending_words();
  view->set_words_covered(true);
  // The label's text is removed as well, so the words are not merely lying behind the cover.
  EXPECT_TRUE(view->words_label()->text().isEmpty());
  EXPECT_FALSE(view->words_label()->isVisible());
  EXPECT_TRUE(view->privacy_cover()->isVisible());
  // The cover spans the whole page, not just the area of the words.
  EXPECT_EQ(view->privacy_cover()->geometry(), view->rect());
  view->set_words_covered(false);
  // The page still holds the words while covered, so they come back without a new reveal, as the
  // empty reveals list confirms.
  EXPECT_EQ(view->words_label()->text(), q(kWords));
  EXPECT_FALSE(view->privacy_cover()->isVisible());
  EXPECT_TRUE(reveals.empty());

  view->cover_words();
  EXPECT_TRUE(view->words_label()->text().isEmpty());
  EXPECT_TRUE(view->privacy_cover()->isVisible());
}

TEST_F(CustodyStatusViewTest, WordsThatLandAfterAHideNeverShow) {
  struct Case {
    std::string name;
    std::function<void(CustodyStatusView&)> hide;
    QString notice;
  };
  const std::vector<Case> cases{
      {"left_page", [](CustodyStatusView& v) { v.hide_words(); }, "Your words are hidden to keep them private."},
      {"session_lock", [](CustodyStatusView& v) { v.hide_words(CustodyStatusView::HiddenReason::LOCKED_SESSION); },
       "Your words were hidden when Windows locked."},
      {"cover", [](CustodyStatusView& v) { v.cover_words(); }, "Your words are hidden to keep them private."}};
  // The three ways of hiding share one path: a reveal is sent, the hide comes before its answer,
  // and the words then arrive.
  for (const Case& c : cases) {
    steps.clear();
    spares.clear();
    reveals.clear();
    make();
    settle(CustodyPresentation(PresentationState::CURRENT, {.rrev = 1, .confirmed_at = 1'700'000'000.0}));
    answer_step(SealingActions{{"refresh"}, "custody.sealing.unknown"});
    // An empty answer ends the chain, so the page is no longer busy and a reveal can start.
    spares.back().done(std::monostate{});
    drain();
    QSignalSpy asked(view.get(), &CustodyStatusView::reveal_requested);
    ASSERT_TRUE(view->show_words_button()->isVisible()) << c.name;
    view->show_words_button()->click();
    // The click only asks the host to verify the person; no words are fetched until
    // run_authorized_reveal() is called.
    EXPECT_EQ(asked.count(), 1) << c.name;
    view->run_authorized_reveal(true);
    ASSERT_EQ(reveals.size(), 1U) << c.name;
    c.hide(*view);
    // Lifting the cover must not cancel the hide: the words below were requested before it and
    // stay unwelcome.
    view->set_words_covered(false);
    reveals.back()(words(StatusWords::Kind::FULL));
    drain();
    EXPECT_TRUE(view->words_label()->text().isEmpty()) << c.name;
    EXPECT_FALSE(view->words_label()->isVisible()) << c.name;
    EXPECT_TRUE(view->rendered_texts().contains(c.notice)) << c.name;
    // The words were dropped, so the page has to offer a way to ask for them again.
    EXPECT_TRUE(view->reveal_again_button()->isVisible()) << c.name;
  }
}

TEST_F(CustodyStatusViewTest, RevealedWordsHideOnRequest) {
  make();
  settle(CustodyPresentation(PresentationState::CURRENT, {.rrev = 1, .confirmed_at = 1'700'000'000.0}));
  answer_step(SealingActions{{"refresh"}, "custody.sealing.unknown"});
  spares.back().done(std::monostate{});
  drain();
  // With true, the page adds the note that Windows Hello isn't set up, which is checked once the
  // words are showing.
  view->run_authorized_reveal(true);
  reveals.back()(words(StatusWords::Kind::FULL));
  drain();
  EXPECT_EQ(view->words_label()->text(), q(kWords));
  EXPECT_TRUE(view->rendered_texts().join(' ').contains("Windows Hello isn't set up"));
  view->hide_words_button()->click();
  EXPECT_TRUE(view->words_label()->text().isEmpty());
  EXPECT_TRUE(view->rendered_texts().contains("Your words are hidden to keep them private."));
  // Words for another account are never shown.
  view->run_authorized_reveal(false);
  // The id differs from the signed-in account only in its last digit; the label must stay empty
  // although the reveal itself succeeded.
  reveals.back()(words(StatusWords::Kind::FULL, "0190a4b2-7c1d-7e00-8000-000000000009"));
  drain();
  EXPECT_TRUE(view->words_label()->text().isEmpty());
}

// A reason why no words could be shown and the notice that explains it.
struct FailureCase {
  std::string name;
  CustodyStatusView::RevealFailure kind;
  QString notice;
};
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }
class CustodyStatusRevealFailureTest : public CustodyStatusViewTest,
                                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CustodyStatusRevealFailureTest, ExplainsWhyNoWordsShow) {
  make();
  view->refresh_from_reading();
  refreshes.back()(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  drain();
  // After this the recovery-copy reading is left open; painting a failure does not have to wait
  // for it.
  answer_step(SealingActions{{"refresh"}, "custody.sealing.unknown"});
  view->paint_reveal_failed(GetParam().kind);
  EXPECT_TRUE(view->rendered_texts().contains(GetParam().notice)) << view->rendered_texts().join(" | ").toStdString();
  EXPECT_TRUE(view->reveal_again_button()->isVisible());
  // Only UNAVAILABLE means this PC cannot show the words at all, so only then is entering them
  // through Restore offered.
  EXPECT_EQ(view->restore_button()->isVisible(), GetParam().kind == CustodyStatusView::RevealFailure::UNAVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CustodyStatusRevealFailureTest,
    ::testing::Values(
        FailureCase{"auth_retry", CustodyStatusView::RevealFailure::AUTH_RETRY,
                    "Elvarin needs to confirm it's you before it shows your recovery words again."},
        FailureCase{"transport", CustodyStatusView::RevealFailure::TRANSPORT_FAILURE,
                    "Elvarin couldn't show your words right now. Check your connection and try again."},
        FailureCase{"local", CustodyStatusView::RevealFailure::LOCAL_FAILURE,
                    "Elvarin couldn't show your words right now. Try again."},
        FailureCase{"unavailable", CustodyStatusView::RevealFailure::UNAVAILABLE,
                    "Elvarin can't show your recovery words on this PC. If you saved them, choose Restore to enter "
                    "them."},
        FailureCase{"managed", CustodyStatusView::RevealFailure::MANAGED_GATE,
                    "Your organization has turned off Windows Hello on this PC, so Elvarin can't show your recovery "
                    "words. Ask your IT administrator to turn it on."}),
    [](const auto& info) { return info.param.name; });

TEST(EnrolmentCopyTest, NamesEveryOutcomeAndFallsBackForAnythingElse) {
  // Counts from 0 up to REGISTRATION_REFUSED, so it relies on the values being contiguous with
  // that one last. An outcome added after it needs a new bound.
  for (int i = 0; i <= static_cast<int>(custody::EnrolmentOutcome::REGISTRATION_REFUSED); ++i) {
    const auto outcome = static_cast<custody::EnrolmentOutcome>(i);
    // The copy key is the prefix plus the outcome's token, so each outcome needs matching copy
    // under that name.
    EXPECT_EQ(enrolment_copy(outcome), core::copy_for("custody.enrolment." + std::string(custody::to_token(outcome))));
  }
  // With no outcome the text falls back to the general "unknown" copy.
  EXPECT_EQ(enrolment_copy(std::nullopt), core::copy_for("custody.sealing.unknown"));
}

TEST_F(CustodyStatusViewTest, ARevealResumeAsksTheWindowToVerifyTheOwner) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  QSignalSpy asked(view.get(), &CustodyStatusView::reveal_requested);
  // The answer carries no words: the page ends the step, stops being busy and asks for a reveal,
  // which starts with verifying the person.
  answer_step(RevealResume{});
  EXPECT_EQ(asked.count(), 1);
  EXPECT_FALSE(view->busy());
}

TEST_F(CustodyStatusViewTest, TurningTheCopyOnAsksFirstAndChecksNothingMovedMeanwhile) {
  make();
  open_with({"refresh"}, {SpareKeyAction::ON});
  QPushButton* on = view->spare_key_button(SpareKeyAction::ON);
  ASSERT_TRUE(on->isVisible());
  ASSERT_TRUE(on->isEnabled());

  // Declining must send nothing; the one recorded call is the reading made by open_with().
  accept_question = false;
  on->click();
  EXPECT_EQ(spares.size(), 1U);

  accept_question = true;
  // The person says yes, but the account changed while the question was open. The page has to
  // compare again afterwards, or it would turn the copy on for the wrong account.
  during_question = [this] { account = "0190a4b2-7c1d-7e00-8000-000000000002"; };
  on->click();
  EXPECT_EQ(spares.size(), 1U);
  EXPECT_TRUE(view->rendered_texts().contains("Elvarin couldn't check this right now."));

  // Undoes the switch, so the last click shows that the earlier refusals did not leave the button
  // stuck.
  during_question = nullptr;
  account = std::string(kAccount);
  on->click();
  ASSERT_EQ(spares.size(), 2U);
  EXPECT_EQ(spares.back().action, SpareKeyAction::ON);
}

TEST_F(CustodyStatusViewTest, ShowsTheRecoveryCopysMessageAndDetailAndItsButtonLabels) {
  make();
  settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
  answer_step(SealingActions{{"refresh"}, "custody.sealing.unknown"});
  custody::SpareKeyOutcome outcome = custody::step_up_outcome();
  outcome.actions = {SpareKeyAction::RETRY};
  spares.back().done(outcome);
  drain();
  QString expected = q(core::copy_for(outcome.copy_key));
  // The detail is optional and shares one text with the message, joined by a line break, so the
  // expected string is built the same way.
  if (outcome.detail_copy_key) expected += "\n" + q(core::copy_for(*outcome.detail_copy_key));
  EXPECT_TRUE(view->rendered_texts().contains(expected)) << view->rendered_texts().join(" | ").toStdString();
  QPushButton* retry = view->spare_key_button(SpareKeyAction::RETRY);
  EXPECT_TRUE(retry->isVisible());
  // The label depends on the outcome as well as the action, so it is looked up with both.
  EXPECT_EQ(retry->text(), q(core::copy_for(custody::action_copy_key(outcome, SpareKeyAction::RETRY))));
  EXPECT_EQ(retry->accessibleName(), retry->text());
  // Only the actions in the outcome get a button.
  EXPECT_FALSE(view->spare_key_button(SpareKeyAction::ON)->isVisible());
  retry->click();
  ASSERT_EQ(spares.size(), 2U);
  EXPECT_EQ(spares.back().action, SpareKeyAction::RETRY);
}

TEST_F(CustodyStatusViewTest, ARevealResumeCountsOnlyWhenNoCoverCameAfterItsDispatch) {
  // The same answer arrives in both rounds; only the moment of the cover differs. A cover lifted
  // before the step was sent has no effect, one that came after it cancels the reveal.
  for (const bool cover_before_dispatch : {true, false}) {
    steps.clear();
    refreshes.clear();
    make();
    QSignalSpy asked(view.get(), &CustodyStatusView::reveal_requested);
    if (cover_before_dispatch) {
      view->cover_words();
      view->set_words_covered(false);
    }
    // Landing the reading sends the step, so this line is the dispatch that the cover is measured
    // against.
    settle(CustodyPresentation(PresentationState::NO_CUSTODY_ON_THIS_DEVICE));
    if (!cover_before_dispatch) view->cover_words();
    answer_step(RevealResume{});
    EXPECT_EQ(asked.count(), cover_before_dispatch ? 1 : 0) << cover_before_dispatch;
    // When the reveal is cancelled the page says so, instead of dropping it silently.
    EXPECT_EQ(view->rendered_texts().contains("Your words are hidden to keep them private."), !cover_before_dispatch);
  }
}

TEST_F(CustodyStatusViewTest, ARotatedKeyDisablesOnlyKeepingACopy) {
  make();
  open_with({"refresh"}, {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY},
            PresentationState::ROTATED_ON_ANOTHER_DEVICE);
  // The service offers all four actions, but this device's key is out of date in this state, so
  // the page itself blocks keeping a copy of it.
  EXPECT_FALSE(view->spare_key_button(SpareKeyAction::ON)->isEnabled());
  for (SpareKeyAction action : {SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY}) {
    EXPECT_TRUE(view->spare_key_button(action)->isEnabled());
  }
}

TEST_F(CustodyStatusViewTest, EveryControlHasANameAndIsReachableByTab) {
  make();
  // Offers every step and every copy action, so that none of the buttons is missing from the walk.
  open_with({"setup", "prepare", "seal", "ready", "refresh"},
            {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY});
  std::vector<QWidget*> controls{view->refresh_button(), view->backup_box(), view->add_device_button()};
  for (ProtectionStep step : {ProtectionStep::SETUP, ProtectionStep::PREPARE, ProtectionStep::SEAL,
                              ProtectionStep::READY, ProtectionStep::REFRESH}) {
    controls.push_back(view->step_button(step));
  }
  for (SpareKeyAction action :
       {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY}) {
    controls.push_back(view->spare_key_button(action));
  }
  for (QWidget* control : controls) {
    EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
    // TabFocus is one bit of the policy, so the mask also accepts policies that add click or wheel
    // focus.
    EXPECT_TRUE(control->focusPolicy() & Qt::TabFocus) << control->accessibleName().toStdString();
  }
  // Walking the tab chain from Refresh meets every visible control in turn.
  std::vector<QWidget*> reached;
  QWidget* w = view->refresh_button();
  // The focus chain is a ring, so the walk ends when it is back at Refresh. The limit of 64 stops
  // it if that never happens, and must stay above the number of widgets in the window.
  for (int i = 0; i < 64 && w != nullptr; ++i) {
    reached.push_back(w);
    w = w->nextInFocusChain();
    if (w == view->refresh_button()) break;
  }
  for (QWidget* control : controls) {
    // Checks that each control was met somewhere on the ring; the order is not compared.
    EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end())
        << control->accessibleName().toStdString();
  }
  EXPECT_EQ(view->words_label()->accessibleName(), "Recovery words");
  view->add_device_button()->click();
  EXPECT_EQ(add_device_calls, 1);
}

TEST_F(CustodyStatusViewTest, FocusScrollsItsControlIntoView) {
  make();
  open_with({"setup", "prepare", "seal", "ready", "refresh"},
            {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY});
  // At a height of 160 the content no longer fits, so there is something to scroll.
  view->resize(480, 160);
  // Focus changes take effect only in the active window, and the events processed next let the new
  // layout settle before the scroll bar is read.
  QApplication::setActiveWindow(view.get());
  QCoreApplication::processEvents();
  auto* scroll = view->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // Starting from 0 means a positive value afterwards can only come from the focus change.
  ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
  view->add_device_button()->setFocus(Qt::TabFocusReason);
  EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(CustodyStatusViewTest, NoCopyOfTheWordsOutlivesHidingThem) {
  // The probe looks into freed memory with the help of AddressSanitizer, so other builds skip the
  // test.
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  const std::string phrase(kWords);
  std::string wide;
  // A QString holds two bytes per character, so the phrase is also searched in that form: each
  // letter followed by a zero byte, as in 'l', 0, 'e', 0.
  for (char c : phrase) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  make();
  {
    // Created before the words first arrive, so that buffers freed from then on are within its
    // watch.
    test_support::FreedMemoryProbe probe({phrase, wide}, 16);
    show_pending_words();
    view->confirm_backup_button()->click();
    // These are the last four words, not the first four, so the check refuses them and the refusal
    // path is covered too.
    view->segment_field()->setText("legal winner thank yellow");
    view->confirm_button()->click();
    // Left in the field without confirming, so hiding has to deal with typed text as well as the
    // shown words.
    view->segment_field()->setText("legal winner thank year wave sausage");
    view->hide_words();
    // The view and the recorded steps go before the probe finishes; a buffer still held by either
    // would not have been freed and so not searched.
    view.reset();
    steps.clear();
    EXPECT_EQ(probe.finish(), std::vector<std::string>());
    // An empty result proves nothing if no block was freed, so at least one must have been seen.
    EXPECT_GT(probe.freed_blocks(), 0U);
  }
}

}  // namespace
}  // namespace elvarin::ui
