// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "core/error.h"
#include "ui/pairing/page_fakes.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing {
namespace {

// Ten characters without separators, so the spoken form is one run of single characters. The
// fingerprint below has four groups of four, the shape the page demands before it lets anyone
// compare.
const QString kCode = QStringLiteral("7K2M9QXC4T");
const QString kPrint = QStringLiteral("ABCD-EFGH-JKMN-PQRS");

// Each test plays the ceremony by emitting the scripted source's signals and then reads the page's
// widgets, the source's counters and the recorded speech. The source and the clock live as long as
// the fixture, while the page and its speech output are replaced by each call of page(). Counts
// therefore carry over from one page to the next unless a test resets the source.
class PairingViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_app(); }

  // A second call destroys the earlier page, so references taken from the first call must not be
  // used after it. The new page is built before the old one goes, and for that moment both exist
  // over the same source.
  PairingView& page(bool speech_present = true) {
    speech = std::make_shared<RecordingSpeech>(speech_present);
    view = std::make_unique<PairingView>(source, QStringLiteral("ada@example.com"), clock.clock(), speech);
    view->resize(480, 640);
    return *view;
  }
  PairingView& shown_page(bool speech_present = true) {
    PairingView& v = page(speech_present);
    v.show();
    // This is an EXPECT because gtest's ASSERT macros need a function that returns void, and this
    // one returns the page.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&v));
    v.activateWindow();
    // Qt gives keyboard focus inside the active window, so the focus checks need the page to be
    // active. The application state is emitted by hand as well, which lets the page count as in
    // front whatever the platform reports.
    QApplication::setActiveWindow(&v);
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    return v;
  }
  // Brings the page to the comparison in the order of a run: the code first, then the state, then
  // the fingerprint. The match and mismatch buttons are usable from here.
  PairingView& comparing() {
    PairingView& v = shown_page();
    Q_EMIT source.code_ready(kCode);
    Q_EMIT source.state_changed(QStringLiteral("compare"));
    Q_EMIT source.fingerprint_ready(kPrint);
    return v;
  }

  // The page refers to this source, so the source is declared first: members are destroyed in
  // reverse order, and the page goes while its source still exists.
  ScriptedNewDeviceSource source;
  ManualClock clock;
  std::shared_ptr<RecordingSpeech> speech;
  std::unique_ptr<PairingView> view;
};

TEST_F(PairingViewTest, APageNeedsItsClockAndSpeechOutput) {
  // Each line leaves out one thing and supplies the other, so a throw can be put down to the
  // missing one. The first has an empty clock with a valid speech output, the second a valid clock
  // with a null output.
  EXPECT_THROW(PairingView(source, QString(), PairingClock{}, std::make_shared<RecordingSpeech>()), core::ValueError);
  EXPECT_THROW(PairingView(source, QString(), clock.clock(), nullptr), core::ValueError);
}

TEST_F(PairingViewTest, TheCodeIsShownWithItsWarningAndReadAloudSpelledOut) {
  PairingView& v = shown_page();
  EXPECT_EQ(v.heading()->text(), "Getting ready to pair");
  EXPECT_EQ(v.stage_header()->text(), "Step 1 of 3\nConnect your devices");
  Q_EMIT source.code_ready(kCode);
  EXPECT_EQ(shown(v.value()), kCode);
  EXPECT_EQ(v.value()->accessibleName(), "Pairing code");
  // With no text interaction the code cannot be selected, and so cannot be copied from the label
  // by mouse or keyboard.
  EXPECT_EQ(v.value()->textInteractionFlags(), Qt::NoTextInteraction);
  EXPECT_EQ(shown(v.warning()), "Never read this code to anyone who contacted you.");
  EXPECT_TRUE(visible(v.route_note()));
  // Once the code is there the heading gives way to it, and the route note is shown.
  EXPECT_FALSE(visible(v.heading()));
  EXPECT_EQ(v.read_aloud_button()->text(), "Read code aloud");
  v.read_aloud_button()->click();
  ASSERT_EQ(speech->spoken.size(), 1u);
  // The recorded text is the spelled form, with a space between characters, and not the code as it
  // is displayed.
  EXPECT_EQ(speech->spoken[0], "7 K 2 M 9 Q X C 4 T");
}

// The control stays hidden for the code and for the fingerprint alike. The comparison then has no
// read-aloud button to focus, so the focus goes straight to the match button.
TEST_F(PairingViewTest, WithoutASpeechServiceTheReadAloudControlIsHidden) {
  PairingView& v = shown_page(false);
  Q_EMIT source.code_ready(kCode);
  EXPECT_FALSE(visible(v.read_aloud_button()));
  Q_EMIT source.fingerprint_ready(kPrint);
  EXPECT_FALSE(visible(v.read_aloud_button()));
  EXPECT_TRUE(v.match_button()->hasFocus());
}

TEST_F(PairingViewTest, EveryControlIsNamedAndReachedInOrderByKeyboard) {
  PairingView& v = comparing();
  for (QPushButton* button : {v.read_aloud_button(), v.match_button(), v.mismatch_button(), v.leave_button()}) {
    EXPECT_FALSE(button->text().isEmpty());
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << button->text().toStdString();
    // Neither default nor auto-default: no choice may be marked as the one that Return picks from
    // elsewhere in a window.
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }
  EXPECT_EQ(v.value()->accessibleName(), "Verification code");
  EXPECT_EQ(v.stage_header()->accessibleName(), "Step 2 of 3, Compare and approve");
  EXPECT_EQ(v.stage_header()->accessibleDescription(), "Current");
  // Read-aloud comes before the two choices, and leaving comes last, so a keyboard user can hear
  // the fingerprint before reaching a decision.
  EXPECT_TRUE(tab_order_is({v.read_aloud_button(), v.match_button(), v.mismatch_button(), v.leave_button()}));
  // The comparison takes the focus to its read-aloud control first.
  EXPECT_TRUE(v.read_aloud_button()->hasFocus());
  QTest::keyClick(v.read_aloud_button(), Qt::Key_Tab);
  EXPECT_TRUE(v.match_button()->hasFocus());
  // Return presses the focused choice; a held key does nothing.
  QTest::keyPress(v.match_button(), Qt::Key_Return, Qt::NoModifier);
  // A key press has been sent but no release, so the decision is made on the press.
  EXPECT_EQ(source.decisions, std::vector<bool>{true});
  // The last argument marks the event as an auto-repeat, which is what a held key produces. It
  // must not count as a second decision.
  QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(v.match_button(), &held);
  EXPECT_EQ(source.decisions.size(), 1u);
}

// Showing the code announces nothing, as the page is still on its first step. The move to
// "compare" changes the step and sets the announcement, joined from the step header's name and its
// status.
TEST_F(PairingViewTest, TheStepChangeIsAnnouncedOnceAndTheFingerprintSpokenInGroups) {
  PairingView& v = shown_page();
  Q_EMIT source.code_ready(kCode);
  EXPECT_TRUE(v.last_announcement().isEmpty());
  Q_EMIT source.state_changed(QStringLiteral("compare"));
  EXPECT_EQ(v.last_announcement(), "Step 2 of 3, Compare and approve, Current");
  Q_EMIT source.fingerprint_ready(kPrint);
  v.read_aloud_button()->click();
  ASSERT_EQ(speech->spoken.size(), 1u);
  // The button speaks what the page shows now: after the fingerprint has arrived it is the
  // fingerprint in groups, no longer the code.
  EXPECT_EQ(speech->spoken[0], "A B C D, E F G H, J K M N, P Q R S");
}

// The shapes tried are groups of three, three groups, no hyphens, an empty text and five groups.
// In each case the page cancels the run itself and shows neither the value nor the match button,
// so a malformed fingerprint is not offered for comparison.
TEST_F(PairingViewTest, AFingerprintOfAnyOtherShapeStopsTheCeremony) {
  for (const QString& bad :
       {QStringLiteral("ABC-DEF-GHJ-KMN"), QStringLiteral("ABCD-EFGH-JKMN"), QStringLiteral("ABCDEFGHJKMNPQRS"),
        QString(), QStringLiteral("ABCD-EFGH-JKMN-PQRS-TVWX")}) {
    SCOPED_TRACE(bad.toStdString());
    // The source outlives each page, so its counter is set back to make the expected 1 belong to
    // this row.
    source.cancels = 0;
    PairingView& v = shown_page();
    Q_EMIT source.code_ready(kCode);
    Q_EMIT source.fingerprint_ready(bad);
    EXPECT_EQ(source.cancels, 1);
    EXPECT_TRUE(v.terminal());
    EXPECT_EQ(v.heading()->text(), "Pairing stopped");
    EXPECT_FALSE(visible(v.value()));
    EXPECT_FALSE(visible(v.match_button()));
    EXPECT_EQ(v.leave_button()->text(), "Done");
  }
}

// A refusal alone does not decide the outcome. Refused with REJECTION_PENDING, the page keeps
// waiting with both choices disabled. Refused with NOT_COMPARING or TERMINAL and nothing pending,
// it cancels once and becomes terminal.
TEST_F(PairingViewTest, TheChoicesAreForwardedAndARefusalStopsUnlessARejectionIsPending) {
  struct Case {
    bool match;
    ConfirmationResult answer;
    bool pending_after;
    bool stops;
  };
  const Case cases[] = {
      {true, ConfirmationResult::accepted(), true, false},
      {false, ConfirmationResult::queued(), true, false},
      {true, ConfirmationResult::refused(ConfirmationRefusal::REJECTION_PENDING), true, false},
      {true, ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING), false, true},
      {false, ConfirmationResult::refused(ConfirmationRefusal::TERMINAL), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.match << " " << c.answer);
    source.reset();
    source.answer = c.answer;
    PairingView& v = comparing();
    // The pending flag is set after the page has reached the comparison and just before the click,
    // as if the click itself had brought it about. Set earlier, it would already hold while the
    // page is being built.
    source.pending = c.pending_after;
    (c.match ? v.match_button() : v.mismatch_button())->click();
    // The choice is handed on in each row, also where the answer is a refusal: the page does not
    // judge beforehand whether the source will take it.
    EXPECT_EQ(source.decisions, std::vector<bool>{c.match});
    EXPECT_EQ(source.cancels, c.stops ? 1 : 0);
    EXPECT_EQ(v.terminal(), c.stops);
    if (!c.stops) {
      // Both choices are disabled after an accepted one, so the same page cannot send a second,
      // different decision.
      EXPECT_FALSE(v.match_button()->isEnabled());
      EXPECT_FALSE(v.mismatch_button()->isEnabled());
      EXPECT_EQ(v.body()->text(), "Applying your choice. Please wait.");
    } else {
      EXPECT_EQ(v.body()->text(), "Pairing stopped, start again on both devices.");
    }
  }
}

// Traced in seconds: 120 shows 2:00, and a later report of 200 is ignored because it would raise
// the display. One second on the clock gives 1:59, and a report of 30 is lower, so it is taken at
// once. Then 45 seconds pass, which would leave minus 15, and the display stops at 0:00.
TEST_F(PairingViewTest, TheCountdownNeverGoesUpAndRunsOutWithTheClock) {
  PairingView& v = shown_page();
  Q_EMIT source.code_ready(kCode);
  Q_EMIT source.remaining_changed(120.0);
  EXPECT_EQ(shown(v.remaining()), "Time left 2:00");
  Q_EMIT source.remaining_changed(200.0);
  EXPECT_EQ(shown(v.remaining()), "Time left 2:00");
  clock.now += 1.0;
  // The manual clock moves without real time passing, so the test calls the refresh itself and
  // does not wait for the timer.
  v.refresh_countdown();
  EXPECT_EQ(shown(v.remaining()), "Time left 1:59");
  EXPECT_TRUE(v.countdown_timer().isActive());
  Q_EMIT source.remaining_changed(30.0);
  EXPECT_EQ(shown(v.remaining()), "Time left 0:30");
  clock.now += 45.0;
  v.refresh_countdown();
  EXPECT_EQ(shown(v.remaining()), "Time left 0:00");
  // At zero there is nothing left to count, so the timer stops.
  EXPECT_FALSE(v.countdown_timer().isActive());
  // The ceremony then reports the end of its time.
  Q_EMIT source.failed(QStringLiteral("expired"));
  EXPECT_FALSE(visible(v.remaining()));
  EXPECT_EQ(v.heading()->text(), "Pairing expired");
  EXPECT_EQ(v.body()->text(),
            "This pairing session expired before it finished. Nothing was installed. Start a new pairing request to "
            "try again.");
}

// Three waiting states show the time. Verifying, receipt reconciliation and a mismatch hide it
// although the source still reports 90 seconds, so the state decides and not the value.
TEST_F(PairingViewTest, TheCountdownShowsOnlyWhileWaitingOrComparing) {
  struct Case {
    const char* state;
    bool visible;
  };
  const Case cases[] = {{"awaiting_approver", true},       {"compare", true},
                        {"awaiting_transfer", true},       {"verifying", false},
                        {"receipt_reconciliation", false}, {"mismatch", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    source.reset();
    PairingView& v = shown_page();
    Q_EMIT source.code_ready(kCode);
    Q_EMIT source.state_changed(QString::fromLatin1(c.state));
    Q_EMIT source.remaining_changed(90.0);
    EXPECT_EQ(shown(v.remaining()).isEmpty(), !c.visible);
  }
  // No code has been emitted for this page, so it is still in its preparing stage when the time
  // arrives.
  PairingView& v = page();
  Q_EMIT source.remaining_changed(90.0);
  EXPECT_FALSE(visible(v.remaining())) << "hidden while preparing";
}

// A reason the page does not know, such as "something_new", falls back to the general text, the
// same one "stopped" gets. The heading is alike for the whole table and the body carries the
// difference.
TEST_F(PairingViewTest, EachFailureReasonShowsItsOwnText) {
  struct Case {
    const char* reason;
    const char* body;
  };
  const Case cases[] = {
      {"kid_retired", "Your account key changed during pairing. Start again on both devices."},
      {"key_update_needed",
       "Open Elvarin on your other device to update its account key, then start again on both devices."},
      {"key_changed_elsewhere",
       "Your account key was changed on another device. Pairing stopped; start again on both devices."},
      {"operation_in_progress",
       "Another recovery or pairing operation is in progress. Wait for it to finish before starting again."},
      {"stopped", "Pairing stopped, start again on both devices."},
      {"something_new", "Pairing stopped, start again on both devices."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    PairingView& v = shown_page();
    Q_EMIT source.failed(QString::fromLatin1(c.reason));
    EXPECT_TRUE(v.terminal());
    EXPECT_EQ(v.heading()->text(), "Pairing stopped");
    EXPECT_EQ(v.body()->text(), c.body);
    EXPECT_EQ(v.leave_button()->text(), "Done");
  }
  // After the retired-key state, any reason reads as the key change.
  PairingView& v = shown_page();
  // The state "failed" is the name that KID_RETIRED gets in terminal_state_name. The page
  // remembers it, so the vaguer reason that follows does not replace the key-change text.
  Q_EMIT source.state_changed(QStringLiteral("failed"));
  Q_EMIT source.failed(QStringLiteral("stopped"));
  EXPECT_EQ(v.body()->text(), "Your account key changed during pairing. Start again on both devices.");
}

// Leaving has two meanings. During the comparison it cancels the run, goes back and clears the
// value. While a receipt is unconfirmed it closes the page without a cancel, because the run has
// to go on by itself.
TEST_F(PairingViewTest, LeavingAnUnfinishedCeremonyCancelsButAPendingReceiptStaysAlive) {
  PairingView& v = comparing();
  QSignalSpy back(&v, &PairingView::back_requested);
  v.leave_button()->click();
  EXPECT_EQ(source.cancels, 1);
  EXPECT_EQ(back.count(), 1);
  EXPECT_TRUE(v.closed());
  EXPECT_TRUE(v.value()->text().isEmpty());

  // The first page left a cancel behind in the shared source, and the reference to it ends with
  // the next shown_page().
  source.reset();
  PairingView& r = shown_page();
  Q_EMIT source.state_changed(QStringLiteral("receipt_reconciliation"));
  EXPECT_EQ(r.heading()->text(), "Not yet confirmed");
  EXPECT_EQ(r.leave_button()->text(), "Close");
  EXPECT_EQ(r.stage_header()->accessibleDescription(), "Needs attention");
  r.leave_button()->click();
  EXPECT_EQ(source.cancels, 0);
  // Hiding an already closed page must not bring a late cancel either.
  r.hide();
  EXPECT_EQ(source.cancels, 0);
  // Shown again, it follows the run where it stands.
  source.presentation = "installed";
  // Showing the page opens it again, and it reads the source's present state. No installed signal
  // is emitted here, yet the page shows the finished text.
  r.show();
  EXPECT_FALSE(r.closed());
  EXPECT_EQ(r.heading()->text(), "Key received");
  EXPECT_EQ(r.body()->text(),
            "This device now holds custody for ada@example.com. You can use meetings protected by zero-access "
            "encryption here.");
}

// Hiding counts as leaving even when no button was pressed, so an unfinished comparison is
// cancelled once and the page is closed. After the installed signal there is nothing left to
// cancel, and the same hide leaves the counter at 0.
TEST_F(PairingViewTest, NavigatingAwayDetachesAndCancelsWhileAFinishedPageDoesNot) {
  PairingView& v = comparing();
  v.hide();
  EXPECT_EQ(source.cancels, 1);
  EXPECT_TRUE(v.closed());
  source.reset();
  PairingView& done = shown_page();
  Q_EMIT source.installed();
  EXPECT_EQ(done.stage_header()->accessibleDescription(), "Complete");
  EXPECT_EQ(done.leave_button()->text(), "Done");
  done.hide();
  EXPECT_EQ(source.cancels, 0);
}

TEST_F(PairingViewTest, ALateAttachCatchesUpWithTheRun) {
  // Both values are set before the page exists and no signal follows, so the page has to read them
  // from the source while it is being built. It is not even shown in this test.
  source.presentation = "failed";
  source.failure = "key_update_needed";
  PairingView& v = page();
  EXPECT_TRUE(v.terminal());
  EXPECT_EQ(v.body()->text(),
            "Open Elvarin on your other device to update its account key, then start again on both devices.");
}

// The cover follows the application state both ways. While it is up, the leave button and the
// scroll area are disabled and read-aloud stays silent, since speaking the code would give away
// what the cover hides.
TEST_F(PairingViewTest, TheBackgroundCoversTheCodeAndSilencesReadAloud) {
  PairingView& v = shown_page();
  Q_EMIT source.code_ready(kCode);
  EXPECT_FALSE(v.covered());
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(v.covered());
  EXPECT_FALSE(v.leave_button()->isEnabled());
  EXPECT_FALSE(v.scroll_area()->isEnabled());
  v.read_aloud_button()->click();
  EXPECT_TRUE(speech->spoken.empty());
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(v.covered());
  // A locked session covers the page even while the application counts as active. The next active
  // state lifts the cover again.
  v.session_locked();
  EXPECT_TRUE(v.covered());
  EXPECT_EQ(source.cancels, 0) << "a cover never ends the ceremony";
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(v.covered());
}

TEST_F(PairingViewTest, AccountContentClearedForgetsTheLabel) {
  PairingView& v = shown_page();
  // The finished page puts the account label into its body, so clearing empties the heading and
  // the body too. It also closes the page, and the unfinished run is cancelled once.
  v.clear_account_content();
  EXPECT_TRUE(v.closed());
  EXPECT_EQ(source.cancels, 1);
  EXPECT_TRUE(v.heading()->text().isEmpty());
  EXPECT_TRUE(v.body()->text().isEmpty());
}

}  // namespace
}  // namespace elvarin::ui::testing

namespace elvarin::ui::testing {
namespace {

TEST_F(PairingViewTest, MinimisingCoversTheCodeWithoutEndingTheCeremony) {
  PairingView& v = shown_page();
  Q_EMIT source.code_ready(kCode);
  // Minimising is not the same as hide(): the page is covered but stays open, and the run goes on.
  // Treating the two alike would end a ceremony whenever the user looks at another window.
  v.showMinimized();
  EXPECT_TRUE(v.covered());
  EXPECT_FALSE(v.closed());
  EXPECT_EQ(source.cancels, 0);
  v.read_aloud_button()->click();
  EXPECT_TRUE(speech->spoken.empty());
}

}  // namespace
}  // namespace elvarin::ui::testing
