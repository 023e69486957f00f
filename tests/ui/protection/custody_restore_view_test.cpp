// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/custody_restore_view.h"

#include <QAccessible>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <stdexcept>
#include <thread>

#include "core/error.h"
#include "restore_view_fixture.h"
#include "ui/protection/restore_scroll_area.h"

namespace elvarin::ui::testing_restore {
namespace {

// Drives the restore screen through its two asynchronous runners, one that opens the session and
// one that submits the words, by collecting the completions the view hands out. A test then
// decides when, from which thread, or whether an answer arrives. The usual path is
// make_settings(), open_resting() to land the open answer and enable the field, type(), a click,
// and runs.submits[i](answer). Around it the tests check that the phrase leaves the field on
// submit, hide, close and pairing, and that answers which come too late change nothing.
const QString kPhrase = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");

TEST_F(RestoreViewTest, NeedsBothRunners) {
  CustodyRestoreOptions o = options(false);
  // Each half starts from a complete set of options and blanks one runner, so the throw can be
  // tied to that runner.
  o.submit_runner = nullptr;
  EXPECT_THROW(CustodyRestoreView{std::move(o)}, core::ValueError);
  CustodyRestoreOptions p = options(false);
  p.open_runner = nullptr;
  EXPECT_THROW(CustodyRestoreView{std::move(p)}, core::ValueError);
}

TEST_F(RestoreViewTest, OpensOnceAndThenTakesWords) {
  make_settings();
  // Showing the view has dispatched the open, but nothing has answered it, so the checks below
  // describe the waiting state.
  ASSERT_EQ(runs.opens.size(), 1U);
  EXPECT_EQ(status_title(), QStringLiteral("Restoring custody"));
  EXPECT_FALSE(view->words_field()->isEnabled());
  EXPECT_FALSE(view->submit_button()->isEnabled());
  EXPECT_EQ(view->title_label()->text(), QStringLiteral("Enter your recovery words"));
  // isVisibleTo() asks whether the widget would show if the view did, so the result does not
  // depend on the window being on screen.
  EXPECT_TRUE(view->back_button()->isVisibleTo(view.get()));
  EXPECT_FALSE(view->retry_button()->isVisibleTo(view.get()));
  EXPECT_FALSE(view->pairing_button()->isVisibleTo(view.get()));

  open_resting();
  EXPECT_TRUE(view->words_field()->isEnabled());
  EXPECT_TRUE(view->paste_button()->isEnabled());
  EXPECT_TRUE(status_title().isEmpty());
  // The whole list is compared, so a missing, extra or reordered text fails, not just a changed
  // one.
  EXPECT_EQ(view->rendered_texts(),
            (QStringList{"Enter your recovery words",
                         "Type all 12 words in order, separated by spaces. Your words are checked on this device; "
                         "Elvarin never receives them.",
                         "Paste your 12 words", "Paste words", "Or type them below", "Recovery words",
                         "Restore this device"}));
  EXPECT_FALSE(view->submit_button()->isEnabled());
  // Once the open has been answered, showing the screen again must not dispatch another one.
  view->hide();
  view->show();
  EXPECT_EQ(runs.opens.size(), 1U);
}

TEST_F(RestoreViewTest, ABlankFieldNeverSubmits) {
  make_settings();
  open_resting();
  type(QStringLiteral("  \t "));
  EXPECT_FALSE(view->submit_button()->isEnabled());
  // A disabled button already ignores click(), so the Return key is the route that a disabled
  // button cannot stop.
  QTest::keyClick(view->words_field(), Qt::Key_Return);
  view->submit_button()->click();
  EXPECT_TRUE(runs.submits.empty());
  EXPECT_TRUE(status_title().isEmpty());
}

TEST_F(RestoreViewTest, SubmitEmptiesTheFieldFirstAndStartsOneDispatch) {
  make_settings();
  open_resting();
  // The outer blanks must be gone when the runner gets the phrase, while the single spaces between
  // the words stay.
  type(QStringLiteral("  ") + kPhrase + QStringLiteral(" \n"));
  ASSERT_TRUE(view->submit_button()->isEnabled());
  QTest::keyClick(view->words_field(), Qt::Key_Return);
  // A second attempt while the first is in flight must not start another dispatch.
  view->submit_button()->click();
  ASSERT_EQ(runs.submits.size(), 1U);
  EXPECT_EQ(runs.phrases[0], kPhrase.toStdString());
  // The fixture notes the field's text at the moment the runner is called. Empty here means the
  // view cleared it before handing the phrase over, not after.
  EXPECT_EQ(runs.field_at_submit[0], QString());
  EXPECT_EQ(status_title(), QStringLiteral("Restoring custody"));
  EXPECT_FALSE(view->words_field()->isEnabled());
  EXPECT_EQ(view->flight(), custody::RestorePath::SUBMIT);
}

// One answer to a submit and what the screen should paint for it. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct OutcomeCase {
  std::string name;
  RestoreAnswer answer;
  const char* title;  // nullptr: no status
  bool field_enabled;
};
// GoogleTest prints parameters through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const OutcomeCase& c) { return out << c.name; }

class RestoreSubmitOutcomeTest : public RestoreViewTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RestoreSubmitOutcomeTest, PaintsTheOutcome) {
  const OutcomeCase& c = GetParam();
  make_settings();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  ASSERT_EQ(runs.submits.size(), 1U);
  // Called on the GUI thread, the completion takes effect at once, so the checks need no event
  // processing in between.
  runs.submits[0](c.answer);
  EXPECT_EQ(status_title(), c.title == nullptr ? QString() : QString::fromUtf8(c.title));
  EXPECT_EQ(view->words_field()->isEnabled(), c.field_enabled);
  // The field stays empty even where it is enabled again, so a retry means typing the words anew.
  EXPECT_TRUE(view->words_field()->text().isEmpty());
  EXPECT_EQ(view->flight(), std::nullopt);
  EXPECT_TRUE(view->back_button()->isEnabled());
  // The description a screen reader gets is the title and body.
  if (c.title != nullptr) {
    EXPECT_EQ(view->status_title_label()->accessibleDescription(), status_title() + ". " + status_body());
    ASSERT_FALSE(runs.announcements.empty());
    // What was announced last must be the same text a screen reader finds on the label.
    EXPECT_EQ(runs.announcements.back().second, view->status_title_label()->accessibleDescription());
  }
}

// Only a wrong phrase with tries left and OFFLINE leave the field enabled. Zero tries left turns
// the wrong-phrase title into the same "Too many tries" that ATTEMPTS_EXHAUSTED gets, and
// WRONG_ACCOUNT shares the wrong-phrase title but allows no retry.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoreSubmitOutcomeTest,
    ::testing::Values(
        OutcomeCase{"WrongPhraseWithTriesLeft", RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 3),
                    "Those words did not work", true},
        OutcomeCase{"WrongPhraseLastTry", RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 0),
                    "Too many tries", false},
        OutcomeCase{"WrongAccountIsTheSameAnswerButFinal",
                    RestorationOutcome::refused(RestorationRefusal::WRONG_ACCOUNT), "Those words did not work", false},
        OutcomeCase{"Exhausted", RestorationOutcome::refused(RestorationRefusal::ATTEMPTS_EXHAUSTED), "Too many tries",
                    false},
        OutcomeCase{"NoKey", RestorationOutcome::refused(RestorationRefusal::KEY_NOT_REGISTERED),
                    "No recovery key is registered", false},
        OutcomeCase{"Unsupported", RestorationOutcome::refused(RestorationRefusal::UNSUPPORTED_VERSION),
                    "Update required", false},
        OutcomeCase{"Offline", RestorationOutcome::refused(RestorationRefusal::OFFLINE),
                    "This device cannot restore right now", true},
        OutcomeCase{"AlreadyHeld", RestorationOutcome::refused(RestorationRefusal::LOCAL_CUSTODY_PRESENT),
                    "This device already holds your keys", false},
        OutcomeCase{"NotConfirmed", RestorationOutcome(RestorationState::NOT_YET_CONFIRMED),
                    "Elvarin could not confirm the install", false},
        OutcomeCase{"Pairing", RestorationOutcome(RestorationState::ELIGIBLE_PAIRING), "No custody on this device",
                    false},
        OutcomeCase{"Ambiguous", RestorationOutcome(RestorationState::BLOCKED_AMBIGUOUS), "Custody status unknown",
                    false},
        OutcomeCase{"NotAvailable", RestorationOutcome(RestorationState::NOT_AVAILABLE),
                    "Not available for this account", false},
        OutcomeCase{"InProgress", RestorationOutcome(RestorationState::IN_PROGRESS), "Restoring custody", false},
        OutcomeCase{"Nothing", RestoreAnswer{std::monostate{}}, "Restoration did not finish", false},
        OutcomeCase{"Unreadable", RestoreAnswer{UnreadableAnswer{}}, "Restoration did not finish", false},
        OutcomeCase{"Restored", RestorationOutcome(RestorationState::RESTORED), "Restoration complete", false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(RestoreViewTest, ARestoreKeepsItsTimeAcrossHideAndShow) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  runs.submits[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_EQ(status_title(), QStringLiteral("Restoration complete"));
  // The time is fixed when the answer lands, not when the text is painted.
  EXPECT_EQ(status_body(), QStringLiteral("Your recovery key was restored on 2026-03-04 05:06 UTC. Elvarin is "
                                          "refreshing your meetings now. Protected meetings will open once the "
                                          "refresh finishes."));
  view->hide();
  EXPECT_TRUE(status_title().isEmpty());
  // An hour later a recomputed time would read 06:06; the check below still expects 05:06.
  clock_seconds += 3600;
  view->show();
  EXPECT_EQ(status_title(), QStringLiteral("Restoration complete"));
  EXPECT_NE(status_body().indexOf(QStringLiteral("2026-03-04 05:06 UTC")), -1);
}

TEST_F(RestoreViewTest, ARefusalIsGoneAfterHideUnlessCustodyIsHeld) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  runs.submits[0](RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 4));
  ASSERT_EQ(status_title(), QStringLiteral("Those words did not work"));
  view->hide();
  view->show();
  EXPECT_TRUE(status_title().isEmpty());

  // The words are typed again because the first submit emptied the field; this second dispatch
  // lands in submits[1].
  type(kPhrase);
  view->submit_button()->click();
  runs.submits[1](RestorationOutcome::refused(RestorationRefusal::LOCAL_CUSTODY_PRESENT));
  // Unlike a wrong phrase, custody already on the device is a lasting fact, so its status and the
  // disabled field must survive the hide.
  view->hide();
  view->show();
  EXPECT_EQ(status_title(), QStringLiteral("This device already holds your keys"));
  EXPECT_FALSE(view->words_field()->isEnabled());
}

TEST_F(RestoreViewTest, AnOpenThatFindsCustodyRestoredPaintsNothing) {
  make_settings();
  // The same state after a submit paints "Restoration complete". Arriving as the open's answer, it
  // leaves the status blank and the field shut.
  runs.opens[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_TRUE(status_title().isEmpty());
  EXPECT_FALSE(view->words_field()->isEnabled());
}

TEST_F(RestoreViewTest, ARaisingRunnerSpendsNoTryAndLeavesBackUsable) {
  CustodyRestoreOptions o = options(false);
  // The runner throws inside the dispatch and never calls its completion, so the view itself has
  // to end the flight and pick a status. The exception's text must not reach the screen.
  o.submit_runner = [](security::SecureBytes, RestoreCompletion) { throw std::runtime_error("secret detail"); };
  make(std::move(o));
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  EXPECT_EQ(status_title(), QStringLiteral("This device cannot restore right now"));
  EXPECT_FALSE(status_body().contains(QStringLiteral("secret")));
  EXPECT_TRUE(view->back_button()->isEnabled());
  EXPECT_TRUE(view->words_field()->isEnabled());
  EXPECT_EQ(view->flight(), std::nullopt);
}

TEST_F(RestoreViewTest, ARunnerThatNeverAnswersLeavesTheScreenUsableAndLeavable) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  ASSERT_EQ(view->flight(), custody::RestorePath::SUBMIT);
  // No answer ever comes. The title still takes focus and Back still leaves.
  EXPECT_TRUE(view->title_label()->focusPolicy() & Qt::TabFocus);
  ASSERT_TRUE(view->back_button()->isEnabled());
  int backs = 0;
  QObject::connect(view.get(), &CustodyRestoreView::back_requested, [&backs] { ++backs; });
  // Back ends the flight, which is why the answer given afterwards no longer counts.
  view->back_button()->click();
  EXPECT_EQ(backs, 1);
  EXPECT_EQ(view->flight(), std::nullopt);
  // The answer that finally arrives after leaving changes nothing.
  const QString before = status_title();
  runs.submits[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_EQ(status_title(), before);
}

TEST_F(RestoreViewTest, AnAnswerAfterTheScreenClosedIsDropped) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  // Closing must empty the field and disable it, and the wrong-phrase answer that follows would
  // otherwise enable it again.
  view->close();
  EXPECT_TRUE(view->closed());
  EXPECT_TRUE(view->words_field()->text().isEmpty());
  runs.submits[0](RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 2));
  EXPECT_TRUE(status_title().isEmpty());
  EXPECT_FALSE(view->words_field()->isEnabled());
  EXPECT_FALSE(view->paste_button()->isEnabled());
  view->shutdown();  // idempotent

  // After the view is gone, a completion from any thread is swallowed.
  RestoreCompletion late = runs.submits[0];
  // The copied completion now outlives its view, so it must notice that the view is gone and not
  // reach into it.
  view.reset();
  std::thread worker([late] { late(RestorationOutcome(RestorationState::RESTORED)); });
  worker.join();
  // Gives anything the worker's call queued a chance to run, so a delivery to the destroyed view
  // would show up here.
  QCoreApplication::processEvents();
  late(RestorationOutcome(RestorationState::RESTORED));
}

TEST_F(RestoreViewTest, ACompletionFromAWorkerArrivesOnTheGuiThread) {
  make_settings();
  RestoreCompletion done = runs.opens[0];
  std::thread worker([done] { done(RestorationOutcome::eligible_words(5)); });
  // Joining first makes sure the completion has been called. The field is still disabled because
  // delivery waits for the GUI thread's event loop.
  worker.join();
  EXPECT_FALSE(view->words_field()->isEnabled());  // not yet delivered
  QCoreApplication::processEvents();
  EXPECT_TRUE(view->words_field()->isEnabled());
}

TEST_F(RestoreViewTest, AnOutcomeForAPageNotShownIsKeptForLater) {
  QStackedWidget stack;
  auto* other = new QWidget();
  stack.addWidget(other);
  CustodyRestoreOptions o = options(false);
  // Built directly because this view has to live inside the stack as one of its pages.
  view = std::make_unique<CustodyRestoreView>(std::move(o));
  stack.addWidget(view.get());
  stack.setCurrentWidget(view.get());
  stack.show();
  open_resting();
  type(kPhrase);
  view->submit_button()->click();
  // Switching pages hides the view while its submit is still out; the result has to be held, then
  // painted when the page returns.
  stack.setCurrentWidget(other);
  runs.submits[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_TRUE(status_title().isEmpty());
  stack.setCurrentWidget(view.get());
  EXPECT_EQ(status_title(), QStringLiteral("Restoration complete"));
  stack.removeWidget(view.get());
  // removeWidget() leaves the stack as the parent. Without this the stack, destroyed first, would
  // delete a view that the fixture's unique_ptr also owns.
  view->setParent(nullptr);
}

TEST_F(RestoreViewTest, ClearingTheAccountRearmsWithoutDispatching) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->shutdown();
  // Clearing reopens a closed view but leaves it waiting: the opens stay at 1 here, and the next
  // show raises them to 2.
  view->clear_account_content();
  EXPECT_FALSE(view->closed());
  EXPECT_FALSE(view->words_field()->isEnabled());
  EXPECT_FALSE(view->paste_button()->isEnabled());
  EXPECT_TRUE(view->words_field()->text().isEmpty());
  EXPECT_EQ(runs.opens.size(), 1U);
  view->hide();
  view->show();
  EXPECT_EQ(runs.opens.size(), 2U);
}

TEST_F(RestoreViewTest, TheFieldIsFoundByNameButKeepsItsValue) {
  make_settings();
  open_resting();
  type(kPhrase);
  SecureWordField* field = view->words_field();
  EXPECT_EQ(field->accessibleName(), QStringLiteral("Recovery words"));
  EXPECT_FALSE(field->accessibleDescription().isEmpty());
  // The words are readable on screen, so hiding them from assistive technology depends on the
  // accessible value being empty, not on a password mode.
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhSensitiveData);
  EXPECT_TRUE(field->inputMethodHints() & Qt::ImhNoPredictiveText);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
  // The interface is null when Qt has none for the widget, and the lines below use it.
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->text(QAccessible::Value).isEmpty());
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Recovery words"));
  // Nothing else on the screen carries the phrase either.
  for (const QWidget* widget : view->findChildren<QWidget*>()) {
    // The field itself was checked above; this loop is for labels, buttons and containers.
    if (widget == field) continue;
    EXPECT_FALSE(widget->accessibleName().contains(QStringLiteral("legal winner")))
        << widget->metaObject()->className();
    EXPECT_FALSE(widget->accessibleDescription().contains(QStringLiteral("legal winner")));
    EXPECT_FALSE(widget->toolTip().contains(QStringLiteral("legal winner")));
  }
  EXPECT_FALSE(view->rendered_texts().join(' ').contains(QStringLiteral("legal winner")));
}

TEST_F(RestoreViewTest, HidingEmptiesTheField) {
  make_settings();
  open_resting();
  type(kPhrase);
  view->hide();
  // Checked while hidden as well, to show that the hide does the clearing and not the next show.
  EXPECT_TRUE(view->words_field()->text().isEmpty());
  view->show();
  EXPECT_TRUE(view->words_field()->text().isEmpty());
  EXPECT_TRUE(view->words_field()->isEnabled());
}

TEST_F(RestoreViewTest, SettingsEntryOffersPairingWhenTheHostCan) {
  CustodyRestoreOptions o = options(false);
  o.pairing_handler = [this] { ++runs.pairing_calls; };
  make(std::move(o));
  // With a handler set the button exists from the start, but it has to wait for the open's answer
  // like the field does.
  EXPECT_FALSE(view->pairing_button()->isEnabled());
  open_resting();
  ASSERT_TRUE(view->pairing_button()->isVisibleTo(view.get()));
  EXPECT_EQ(view->pairing_button()->text(), QStringLiteral("Get key from another device"));
  type(kPhrase);
  view->pairing_button()->click();
  EXPECT_EQ(runs.pairing_calls, 1);
  // Leaving for pairing abandons the typed words, so they must not stay behind in the field.
  EXPECT_TRUE(view->words_field()->text().isEmpty());
}

TEST_F(RestoreViewTest, AFieldTallerThanTheViewIsCentredWhenFocused) {
  make_settings();
  open_resting();
  // At 700 in a view 400 high the field can never fit, which is the case where centring applies.
  view->words_field()->setFixedHeight(700);
  view->resize(480, 400);
  QCoreApplication::processEvents();
  // Focus goes elsewhere first, so that focusing the field is a real change and triggers the
  // scroll.
  view->title_label()->setFocus();
  view->words_field()->setFocus();
  QScrollBar* bar = view->scroll_area()->verticalScrollBar();
  const int top = view->words_field()->mapTo(view->scroll_area()->widget(), QPoint(0, 0)).y();
  // The middle of the field is put at the middle of the viewport. With a top of 200 and a viewport
  // 400 high that is 200 + 350 - 200 = 350.
  const int expected = top + 700 / 2 - view->scroll_area()->viewport()->height() / 2;
  // The scroll bar cannot leave its range, so the expected value is limited the same way.
  EXPECT_EQ(bar->value(), std::clamp(expected, bar->minimum(), bar->maximum()));
  // Without this a view that never scrolled could pass if the clamped value happened to be 0.
  EXPECT_GT(bar->value(), 0);
}

}  // namespace
}  // namespace elvarin::ui::testing_restore
