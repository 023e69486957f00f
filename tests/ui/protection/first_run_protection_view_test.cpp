// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QAccessible>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <atomic>
#include <future>
#include <ostream>

#include "first_run_view_fixture.h"

namespace elvarin::ui::testing_first_run {
namespace {

// Drives the first-run protection page through its public methods and checks the texts, buttons
// and visibility that each input leaves behind. Two tables of cases feed parameterised tests: one
// paints a model with an optional outcome, the other paints a notice over words that are already
// on the page. The remaining tests cover the introduction, background jobs and the banner. Jobs
// run on another thread and report through signals, so a test sets up its signal spy before the
// dispatch and then lets the event loop run. Where a test must look at the page during a job, a
// promise holds that job open until the checks are done.
constexpr std::string_view kCheckingTitle = "Checking custody";
constexpr std::string_view kCheckingBody = "Checking your account's protection status and this device's keys.";

TEST_F(FirstRunViewTest, AFreshPageChecksWithOnlySignOut) {
  EXPECT_EQ(view->title_label()->text(), q(kCheckingTitle));
  EXPECT_EQ(view->body_label()->text(), q(kCheckingBody));
  // isVisible() is true only when the parents are visible too. The fixture has already shown the
  // page, so an empty list here means that the buttons themselves are hidden.
  EXPECT_TRUE(shown_actions().empty());
  EXPECT_TRUE(view->sign_out_button()->isVisible());
  EXPECT_EQ(view->sign_out_button()->text(), QStringLiteral("Sign out"));
  EXPECT_FALSE(view->word_panel()->isVisible());
  EXPECT_FALSE(view->word_actions()->isVisible());
  EXPECT_FALSE(view->cover()->isVisible());
  EXPECT_FALSE(view->banner_label()->isVisible());
}

struct PaintCase {
  std::string name;
  // Without a value the page has nothing to describe yet; the NoModel row expects the same
  // checking text as a page that was never painted.
  std::optional<FirstRunPageModel> model;
  // Takes a checking reason, an enrolment outcome or sealing actions. Rows that write {} pass a
  // default value, so the model alone decides what is shown.
  FirstRunOutcome outcome;
  std::string title;
  std::string body;  // the whole body
  // Must follow the order of kActionNames, because shown_actions() walks that list and the two
  // vectors are compared whole. {"retry", "restore"} passes for RestoreFromWords, while the same
  // names swapped would fail.
  std::vector<std::string> actions;
};

// GoogleTest finds this overload by the argument's type and uses it when it prints the parameter.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const PaintCase& c, std::ostream* out) { *out << c.name; }

class FirstRunPaintTest : public FirstRunViewTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(FirstRunPaintTest, ShowsTheTitleBodyAndActionsOfItsSituation) {
  const PaintCase& c = GetParam();
  // The null second argument means no pending words, so the table covers the page only without its
  // word panel.
  view->paint(c.model, nullptr, c.outcome);
  EXPECT_EQ(view->title_label()->text(), q(c.title));
  EXPECT_EQ(view->body_label()->text(), q(c.body));
  EXPECT_EQ(shown_actions(), c.actions);
  // Several rows use PROTECT_FRESH, which on its own opens the introduction. Here a flow of CHOICE
  // or an outcome comes with it, and either one must bring back the plain page.
  EXPECT_FALSE(view->intro_visible());
  EXPECT_TRUE(view->sign_out_button()->isVisible());
  // A visible button can still be disabled, which shown_actions() would not notice, so each
  // expected action is checked for that as well.
  for (const std::string& name : c.actions) EXPECT_TRUE(view->action(name)->isEnabled()) << name;
}

// Compared with the body label as a whole by the Choice row, so a change of one character in the
// page's copy has to be made here too.
const std::string kDoormanBody =
    "It's like leaving a spare key with your building's doorman. If you ever lose your 12 recovery words, Elvarin "
    "can let you back in and restore your notes. The trade-off is the same as with the doorman: because Elvarin "
    "holds a copy of your key, Elvarin is technically able to open your notes for this account. Without a recovery "
    "copy, nobody but you can read them, and lost recovery words mean lost notes.";
// Expected once consent is false and the flow is DONE: the user has declined the copy and is told
// what that means before continuing.
const std::string kForfeiture =
    "Without a recovery copy, meetings protected by zero-access encryption can only be opened on your own devices. "
    "If you lose every device that holds your keys and you do not have your recovery words, Elvarin cannot restore "
    "that content for you and it is gone for good. Turning the recovery copy on lets Elvarin help you recover it.";
// Expected for the read-only fallback. The text promises reading, which matches the
// continue_reading action in the same row.
const std::string kProtectionFailed =
    "Elvarin couldn't finish protecting your notes. You can keep reading your existing notes while Elvarin retries.";
const std::string kIneligible =
    "Elvarin couldn't finish protecting this account. Make sure Elvarin is up to date on all your devices, then try "
    "again.";

// Sets copy_key and leaves the other fields at their defaults, so the key alone has to select the
// ineligible text.
sealing::SealingActions ineligible_actions() {
  sealing::SealingActions actions;
  actions.copy_key = std::string(sealing::kSealingIneligibleCopyKey);
  return actions;
}

// Some rows differ in one input, which shows what that input does. GateChecking and
// IneligibleWhileChecking share a model; the outcome alone changes the title and body and adds
// retry. StatusUnavailableAsOutcome passes its checking reason as the outcome while its neighbours
// put theirs in the model, and both ways lead to the same title. The lambda at the end turns the
// row's name into the last part of the test name, as in ".../Choice", so names must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Situations, FirstRunPaintTest,
    ::testing::Values(
        PaintCase{"NoModel", std::nullopt, {}, std::string(kCheckingTitle), std::string(kCheckingBody), {}},
        PaintCase{"CheckFailed",
                  model_of(GateState::CHECKING, FirstRunState::CHECKING, std::nullopt, false,
                           sealing::GateFailure::CHECK_FAILED),
                  {},
                  "We couldn't check your account's protection",
                  "Check your connection, then try again.",
                  {"retry", "continue_reading"}},
        PaintCase{"StorageFailure",
                  model_of(GateState::CHECKING, FirstRunState::CHECKING, std::nullopt, false,
                           sealing::CheckingReason::STORAGE_FAILURE),
                  {},
                  std::string(CHECKING_FAILURE),
                  "It couldn't read its saved setup on this PC. Retry, or sign out.",
                  {"retry"}},
        PaintCase{"StatusUnavailableAsOutcome",
                  model_of(GateState::PROTECT_FRESH),
                  sealing::CheckingReason::STATUS_UNAVAILABLE,
                  std::string(CHECKING_FAILURE),
                  "It couldn't reach your account's protection status. Retry, or sign out.",
                  {"retry"}},
        PaintCase{"UnsupportedStage",
                  model_of(GateState::CHECKING, FirstRunState::CHECKING, std::nullopt, false,
                           sealing::CheckingReason::UNSUPPORTED_STAGE),
                  {},
                  std::string(CHECKING_FAILURE),
                  "Protection is in a state this version can't continue. Retry, or sign out.",
                  {"retry"}},
        PaintCase{"WorkerFailed",
                  model_of(GateState::CHECKING, FirstRunState::CHECKING, std::nullopt, false,
                           sealing::CheckingReason::WORKER_FAILED),
                  {},
                  std::string(CHECKING_FAILURE),
                  "Something went wrong while checking. Retry, or sign out.",
                  {"retry"}},
        PaintCase{"Choice",
                  model_of(GateState::PROTECT_FRESH, FirstRunState::CHOICE),
                  {},
                  "Keep a recovery copy?",
                  kDoormanBody,
                  {"accept", "decline"}},
        PaintCase{"Receipt",
                  model_of(GateState::PROCEED, FirstRunState::RECEIPT, true),
                  {},
                  "Keep a recovery copy?",
                  "Recovery copy saved.",
                  {"done"}},
        PaintCase{"Declined",
                  model_of(GateState::PROCEED, FirstRunState::DONE, false),
                  {},
                  std::string(kCheckingTitle),
                  kForfeiture,
                  {"done"}},
        PaintCase{"ReadOnly",
                  model_of(GateState::READ_ONLY_FALLBACK, FirstRunState::ERROR, std::nullopt, true),
                  {},
                  "Protect your notes",
                  kProtectionFailed,
                  {"retry", "continue_reading"}},
        PaintCase{"RestoreFromWords",
                  model_of(GateState::RESTORE_FROM_WORDS),
                  {},
                  std::string(kCheckingTitle),
                  std::string(kCheckingBody),
                  {"retry", "restore"}},
        PaintCase{"Proceed",
                  model_of(GateState::PROCEED),
                  {},
                  std::string(kCheckingTitle),
                  std::string(kCheckingBody),
                  {"retry"}},
        PaintCase{"GateChecking",
                  model_of(GateState::CHECKING),
                  {},
                  std::string(kCheckingTitle),
                  std::string(kCheckingBody),
                  {}},
        PaintCase{"IneligibleWhileChecking",
                  model_of(GateState::CHECKING),
                  ineligible_actions(),
                  std::string(CHECKING_FAILURE),
                  kIneligible,
                  {"retry"}},
        PaintCase{"ProtectWithAnEnrolmentOutcome",
                  model_of(GateState::PROTECT_FRESH),
                  custody::EnrolmentOutcome::FULL,
                  "Lock your notes with your own key",
                  "Your recovery words are confirmed and your key is registered.",
                  {"protect", "retry"}}),
    [](const ::testing::TestParamInfo<PaintCase>& info) { return info.param.name; });

// Clicks the buttons one after another on a single page and reads the name that the shared signal
// carries. The names are what a host acts on, so a button wired to another's name would start the
// wrong step.
TEST_F(FirstRunViewTest, EveryActionButtonReportsItsName) {
  QSignalSpy spy(view.get(), &FirstRunProtectionView::action_requested);
  for (std::string_view name : FirstRunProtectionView::kActionNames) {
    QPushButton* button = view->action(name);
    button->show();
    // click() does nothing on a disabled button, so each one is enabled first, whatever state the
    // new page left it in.
    button->setEnabled(true);
    // Either flag could let the Enter key press the button inside a dialog, without the user
    // having moved to it.
    EXPECT_FALSE(button->isDefault()) << name;
    EXPECT_FALSE(button->autoDefault()) << name;
    button->click();
    // Has to stop the test, because takeLast() on an empty list is not allowed.
    ASSERT_FALSE(spy.isEmpty());
    // takeLast() also removes the record, so the spy is empty again for the next name and the
    // check above speaks for the current button only.
    EXPECT_EQ(spy.takeLast().at(0).toString(), q(name));
  }
  view->show_checking_banner();
  // The banner has a retry button of its own, but it reports the same name as the page's retry
  // action, so a host needs one handler for both.
  view->banner_retry_button()->click();
  EXPECT_EQ(spy.takeLast().at(0).toString(), QStringLiteral("retry"));
  // Signing out has its own signal and does not pass through action_requested.
  QSignalSpy sign_out(view.get(), &FirstRunProtectionView::sign_out_requested);
  view->sign_out_button()->click();
  EXPECT_EQ(sign_out.count(), 1);
}

TEST_F(FirstRunViewTest, TheActionLabelsAreTheSystemsOwn) {
  // These are the labels of a page that has not been painted. That matters for protect, whose text
  // turns into "Protect now" after paint_required() and keeps it on later paints.
  const std::vector<std::pair<std::string, std::string>> labels = {{"protect", "Protect my notes"},
                                                                   {"accept", "Keep a recovery copy"},
                                                                   {"decline", "No thanks, only I hold my key."},
                                                                   {"retry", "Try again"},
                                                                   {"restore", "Enter recovery words"},
                                                                   {"update", "Update"},
                                                                   {"continue_reading", "Continue reading"},
                                                                   {"done", "Continue"},
                                                                   {"reveal", "Show my words again"}};
  for (const auto& [name, label] : labels) EXPECT_EQ(view->action(name)->text(), q(label)) << name;
}

// Notices.

struct NoticeCase {
  std::string name;
  // Holds the call that paints the notice, so one test body can serve paint_hidden(),
  // paint_reveal_failed() and paint_required(), which take different arguments.
  std::function<void(FirstRunProtectionView&)> paint;
  std::string title;
  std::string body;
  std::vector<std::string> actions;
};

void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class FirstRunNoticeTest : public FirstRunViewTest, public ::testing::WithParamInterface<NoticeCase> {};

// Notices replace the words, so the test first puts words on the page and reveals one. On a page
// without words the checks for clearing would pass even if a notice cleared nothing.
TEST_P(FirstRunNoticeTest, ClearsTheWordsAndOffersOnlyItsAction) {
  const NoticeCase& c = GetParam();
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // Reveals "canyon", the third word, so that the notice has an open cell to close.
  view->cell(3)->click();
  c.paint(*view);
  EXPECT_EQ(view->title_label()->text(), q(c.title));
  EXPECT_EQ(view->body_label()->text(), q(c.body));
  EXPECT_EQ(shown_actions(), c.actions);
  // Hiding the panel is not enough: the page must also give up its hold on the words.
  EXPECT_EQ(view->pending(), nullptr);
  EXPECT_FALSE(view->word_panel()->isVisible());
  EXPECT_FALSE(view->cell(3)->isChecked());
  // The accessible text falls back to the slot number. If it still said "canyon", a screen reader
  // could read out a word that is no longer on screen.
  EXPECT_EQ(view->cell(3)->word_label()->accessible_text(), QStringLiteral("3"));
  EXPECT_TRUE(view->sign_out_button()->isVisible());
}

// Builds a row for paint_hidden(). The title and the reveal action are the same for all reasons,
// so only the body varies.
NoticeCase hidden(std::string name, HiddenReason reason, std::string body) {
  return {std::move(name),
          [reason](FirstRunProtectionView& v) { v.paint_hidden(reason); },
          "Recovery words hidden",
          std::move(body),
          {"reveal"}};
}

// Builds a row from the token instead of the enum value, so each row also checks that the token
// leads to the right failure. The token must be a known one, since the parsed result is
// dereferenced at once.
NoticeCase failed(std::string name, std::string_view token, std::string body, std::vector<std::string> actions) {
  const RevealFailure failure = *reveal_failure_from_token(token);
  return {std::move(name), [failure](FirstRunProtectionView& v) { v.paint_reveal_failed(failure); },
          "Recovery words hidden", std::move(body), std::move(actions)};
}

// The actions show which failures can be tried again. AuthRetry, Transport and Local offer reveal.
// Unavailable offers restore in its place, because the words cannot be shown on this PC. Managed
// offers no action at all, which leaves only the sign-out button that the test checks separately.
INSTANTIATE_TEST_SUITE_P(
    Notices, FirstRunNoticeTest,
    ::testing::Values(
        hidden("LockedSession", HiddenReason::LOCKED_SESSION, "Your words were hidden when Windows locked."),
        hidden("LockedApp", HiddenReason::LOCKED_APP, "Your words were hidden when Elvarin locked."),
        hidden("Offline", HiddenReason::OFFLINE, "Your words were hidden while this device was offline."),
        hidden("Generic", HiddenReason::GENERIC, "Your words are hidden to keep them private."),
        failed("AuthRetry", "auth_retry",
               "Elvarin needs to confirm it's you before it shows your recovery words again.", {"reveal"}),
        failed("Transport", "transport_failure",
               "Elvarin couldn't show your words right now. Check your connection and try again.", {"reveal"}),
        failed("Local", "local_failure", "Elvarin couldn't show your words right now. Try again.", {"reveal"}),
        failed("Unavailable", "unavailable",
               "Elvarin can't show your recovery words on this PC. If you saved them, enter them to restore your "
               "key, or sign out.",
               {"restore"}),
        failed("Managed", "managed_gate",
               "Your organization has turned off Windows Hello on this PC, so Elvarin can't show your recovery "
               "words. Ask your IT administrator to turn it on, or sign out.",
               {}),
        NoticeCase{
            "ProtectionRequired",
            [](FirstRunProtectionView& v) { v.paint_required(sealing::ProtectionRequirement::PROTECTION_REQUIRED); },
            "Protect your account to keep adding notes.",
            "Editing and new transcriptions are paused until protection finishes. You can keep reading.",
            {"protect", "continue_reading"}},
        NoticeCase{"UpdateRequired",
                   [](FirstRunProtectionView& v) { v.paint_required(sealing::ProtectionRequirement::UPDATE_REQUIRED); },
                   "Update Elvarin to keep adding notes",
                   "This version can't protect your account. Your notes stay readable.",
                   {"update", "continue_reading"}}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

TEST_F(FirstRunViewTest, TheCustodyRevealOutcomesMapToTheirFailures) {
  // Three outcomes are mapped here; the table above reaches the authentication and managed cases
  // through their tokens.
  EXPECT_EQ(reveal_failure_of(custody::RevealOutcome::UNAVAILABLE), RevealFailure::UNAVAILABLE);
  EXPECT_EQ(reveal_failure_of(custody::RevealOutcome::TRANSPORT_FAILURE), RevealFailure::TRANSPORT);
  EXPECT_EQ(reveal_failure_of(custody::RevealOutcome::LOCAL_FAILURE), RevealFailure::LOCAL);
}

// The required notice borrows buttons that normally sit directly on the page. The test checks that
// they move into the panel with the text, and that the next paint moves them back and removes
// their styling.
TEST_F(FirstRunViewTest, TheRequiredNoticeGroupsItsAnswerUnderTheTextUntilTheNextPaint) {
  view->paint_required(sealing::ProtectionRequirement::PROTECTION_REQUIRED);
  QPushButton* protect = view->action("protect");
  EXPECT_EQ(protect->text(), QStringLiteral("Protect now"));
  // accent and subtle are dynamic properties. Reading one that was never set gives an invalid
  // QVariant, whose toBool() is false, so the checks for false further down hold whether the page
  // resets or removes them.
  EXPECT_TRUE(protect->property("accent").toBool());
  EXPECT_TRUE(view->sign_out_button()->property("subtle").toBool());
  // Under the title and body, inside the body panel.
  QWidget* panel = view->title_label()->parentWidget();
  EXPECT_EQ(protect->parentWidget(), panel);
  EXPECT_EQ(view->action("continue_reading")->parentWidget(), panel);
  EXPECT_EQ(view->sign_out_button()->parentWidget(), panel);
  // QRect::bottom() is the last row inside the rectangle. A body that ends at row 99 passes with a
  // button starting at 99 or further down, and fails with one starting at 98.
  EXPECT_LT(view->body_label()->geometry().bottom(), protect->geometry().top() + 1);

  // Any notice layout has to be undone by an ordinary paint, or the buttons would stay inside the
  // panel on the following page.
  view->paint(model_of(GateState::PROCEED));
  EXPECT_EQ(protect->parentWidget(), view.get());
  EXPECT_EQ(view->sign_out_button()->parentWidget(), view.get());
  EXPECT_FALSE(protect->property("accent").toBool());
  EXPECT_FALSE(view->sign_out_button()->property("subtle").toBool());
  // The label stays.
  EXPECT_EQ(protect->text(), QStringLiteral("Protect now"));
}

// The introduction.

class FirstRunIntroTest : public FirstRunViewTest, public ::testing::WithParamInterface<bool> {};

// Runs once for a fresh account and once for an existing one. Both share the layout; the title,
// the description of the key and the "older" row depend on the account.
TEST_P(FirstRunIntroTest, ExplainsTheKeyTheWordsAndTheChoice) {
  const bool existing = GetParam();
  view->paint(model_of(existing ? GateState::PROTECT_EXISTING : GateState::PROTECT_FRESH));
  ASSERT_TRUE(view->intro_visible());
  // The introduction and the plain body have separate scroll areas, and exactly one of the two is
  // on screen.
  EXPECT_TRUE(view->intro_scroll()->isVisible());
  EXPECT_FALSE(view->body_scroll()->isVisible());
  EXPECT_EQ(view->intro_title_label()->text(), existing ? QStringLiteral("Protect your notes with your own key")
                                                        : QStringLiteral("Lock your notes with your own key"));
  // Only an existing account gets this row; for a fresh one it must be hidden.
  EXPECT_EQ(view->intro_row("older")->isVisible(), existing);
  EXPECT_EQ(view->intro_row("key")->accessibleName(), QStringLiteral("A key that's yours"));
  // Compares just the opening of the description, which is enough to tell the two variants apart.
  EXPECT_TRUE(view->intro_row("key")->accessibleDescription().startsWith(
      existing ? QStringLiteral("Once it's on, the new notes") : QStringLiteral("Once setup finishes, your saved")));
  EXPECT_EQ(view->intro_row("words")->accessibleName(), QStringLiteral("12 recovery words"));
  EXPECT_EQ(view->intro_row("choice")->accessibleName(), QStringLiteral("A backup option"));
  // Rows read as one static text; glyphs are skipped.
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view->intro_row("words"));
  // Has to stop the test on null, because the following lines use the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->role(), QAccessible::StaticText);
  // With no children, a screen reader meets the row as one item and does not step through its
  // glyph and labels.
  EXPECT_EQ(row->childCount(), 0);
  EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("12 recovery words"));

  EXPECT_EQ(shown_actions(), (std::vector<std::string>{"protect", "retry"}));
  EXPECT_TRUE(view->action("protect")->property("accent").toBool());
  EXPECT_TRUE(view->sign_out_button()->isVisible());
  EXPECT_TRUE(view->sign_out_button()->property("subtle").toBool());

  // The disclosure opens and closes the details.
  QToolButton* disclosure = view->disclosure_button();
  EXPECT_EQ(disclosure->text(), QStringLiteral("How it works"));
  EXPECT_GE(disclosure->minimumHeight(), 44);
  // A bit test, since Qt::StrongFocus and Qt::WheelFocus contain TabFocus together with other
  // flags and an equality check would reject them.
  EXPECT_TRUE(disclosure->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(view->details_block()->isVisible());
  // Two clicks check both directions; a handler that could only open the block would pass the
  // first check and fail the second.
  disclosure->click();
  EXPECT_TRUE(view->details_block()->isVisible());
  disclosure->click();
  EXPECT_FALSE(view->details_block()->isVisible());

  // Leaving the introduction puts the plain page back.
  view->paint(model_of(GateState::PROCEED));
  EXPECT_FALSE(view->intro_visible());
  EXPECT_FALSE(view->intro_scroll()->isVisible());
  EXPECT_TRUE(view->body_scroll()->isVisible());
  // The same protect button is used outside the introduction, so its accent must not be carried
  // over.
  EXPECT_FALSE(view->action("protect")->property("accent").toBool());
}

// Bool() yields false and then true, which the lambda names Fresh and Existing.
INSTANTIATE_TEST_SUITE_P(Accounts, FirstRunIntroTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Existing" : "Fresh"; });

TEST_F(FirstRunViewTest, TheBusyBarShowsOnlyWhileAJobRunsOnTheIntroduction) {
  view->paint(model_of(GateState::PROTECT_FRESH));
  EXPECT_FALSE(view->busy_bar()->isVisible());
  EXPECT_EQ(view->busy_bar()->accessibleName(), QStringLiteral("Protecting your notes"));
  EXPECT_FALSE(view->busy_bar()->isTextVisible());
  // Created before the dispatch so that the signal cannot be missed.
  QSignalSpy drained(view.get(), &FirstRunProtectionView::worker_drained);
  ASSERT_TRUE(view->dispatch([] { return std::any(1); }));
  // The job is trivial and may already have returned on its thread. The bar is still up because
  // the page learns of the end only through the event loop, which next runs inside wait().
  EXPECT_TRUE(view->busy_bar()->isVisible());
  EXPECT_FALSE(view->action("protect")->isEnabled());
  ASSERT_TRUE(drained.wait(10000));
  EXPECT_FALSE(view->busy_bar()->isVisible());
  // Buttons wait for the host's next paint.
  EXPECT_FALSE(view->action("protect")->isEnabled());
}

// Jobs.

TEST_F(FirstRunViewTest, AJobDeliversItsResultAndASecondIsRefusedMeanwhile) {
  QSignalSpy results(view.get(), &FirstRunProtectionView::result_ready);
  QSignalSpy drained(view.get(), &FirstRunProtectionView::worker_drained);
  std::promise<void> release;
  // A shared future can be copied into the job, which a plain std::future would not allow. The job
  // blocks on it until the promise is set.
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(view->dispatch([gate] {
    gate.wait();
    return std::any(std::string("sealed"));
  }));
  EXPECT_TRUE(view->busy());
  // The first job is still waiting at the gate, so the page is certainly busy when the second is
  // offered. dispatch() answers false, and the count of one result below shows that the refused
  // job was not queued.
  EXPECT_FALSE(view->dispatch([] { return std::any(2); }));
  release.set_value();
  ASSERT_TRUE(drained.wait(10000));
  ASSERT_EQ(results.count(), 1);
  // The spy stores signal arguments as QVariant, so the result is unpacked twice: first the
  // QVariant, then the std::any inside.
  const auto result = results.at(0).at(0).value<FirstRunJobResult>();
  // The cast needs the exact type that was stored. That is why the job wraps its text in
  // std::string: a bare literal would be stored as const char* and the cast would throw.
  EXPECT_EQ(std::any_cast<std::string>(result.value), "sealed");
  EXPECT_FALSE(view->busy());
  EXPECT_FALSE(view->has_running_threads());
}

TEST_F(FirstRunViewTest, AJobThatRaisesDeliversNothing) {
  QSignalSpy results(view.get(), &FirstRunProtectionView::result_ready);
  QSignalSpy drained(view.get(), &FirstRunProtectionView::worker_drained);
  // The return type is spelled out because a lambda that only throws would be deduced as void.
  ASSERT_TRUE(view->dispatch([]() -> std::any { throw std::runtime_error("no"); }));
  ASSERT_TRUE(drained.wait(10000));
  ASSERT_EQ(results.count(), 1);
  // A job that throws still produces one result_ready, but with an empty std::any. Code that
  // handles results must therefore test has_value() before it casts.
  EXPECT_FALSE(results.at(0).at(0).value<FirstRunJobResult>().value.has_value());
}

TEST_F(FirstRunViewTest, AResultAfterAnAccountChangeIsDroppedButTheBusyMarkClears) {
  QSignalSpy results(view.get(), &FirstRunProtectionView::result_ready);
  QSignalSpy drained(view.get(), &FirstRunProtectionView::worker_drained);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(view->dispatch([gate] {
    gate.wait();
    return std::any(1);
  }));
  // Runs while the job is held at the gate, so the result is certain to arrive after the account's
  // content has gone.
  view->clear_account_content();
  release.set_value();
  // worker_drained still comes although the result is dropped. Without it the page would stay busy
  // and refuse the next account's jobs.
  ASSERT_TRUE(drained.wait(10000));
  EXPECT_EQ(results.count(), 0);
  EXPECT_FALSE(view->busy());
  EXPECT_EQ(view->title_label()->text(), q(kCheckingTitle));
}

TEST_F(FirstRunViewTest, APageDestroyedWhileAJobRunsLetsTheJobFinishAlone) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // Shared between the test and the job, since the job outlives the page and must not rely on
  // anything the page owns. It is atomic because one thread writes it while another reads it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(view->dispatch([gate, finished] {
    gate.wait();
    finished->store(true);
    return std::any(1);
  }));
  // The job is still blocked here. A destructor that waited for its worker would hang on this
  // line, because the gate opens only on the next one.
  view.reset();
  release.set_value();
  while (!finished->load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // The thread's own clean-up runs from the event loop.
  for (int round = 0; round < 20; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  // Objects given to deleteLater() may not be freed by processEvents() alone outside a running
  // event loop, so those deletions are delivered explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Getting this far is the result: the page went away without a hang or a crash.
  SUCCEED();
}

// The banner.

TEST_F(FirstRunViewTest, TheBannerShowsCheckingOrTheConfirmationAdvisory) {
  view->show_checking_banner();
  EXPECT_TRUE(view->banner_label()->isVisible());
  EXPECT_EQ(view->banner_label()->text(), q(CHECKING_BANNER));
  EXPECT_TRUE(view->banner_retry_button()->isVisible());
  view->show_confirmation_advisory();
  EXPECT_EQ(view->banner_label()->text(), QStringLiteral("Confirm your recovery words in Settings"));
  // The advisory reuses the banner but has nothing to retry, so the button left by the checking
  // banner must go.
  EXPECT_FALSE(view->banner_retry_button()->isVisible());
  view->clear_banner();
  EXPECT_FALSE(view->banner_label()->isVisible());
  EXPECT_TRUE(view->banner_label()->text().isEmpty());
  // Puts the banner back so that clearing the account has something to remove.
  view->show_checking_banner();
  view->clear_account_content();
  EXPECT_FALSE(view->banner_label()->isVisible());
}

}  // namespace
}  // namespace elvarin::ui::testing_first_run
