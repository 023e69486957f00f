// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_approver_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "security/device_auth_cancel_flag.h"
#include "ui/pairing/page_fakes.h"
#include "ui/pairing/typed_field.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::testing {
namespace {

namespace np = ::elvarin::pairing;

// Ten characters, the most the code field takes, so a test can type an eleventh and see it
// dropped.
const QString kCode = QStringLiteral("7K2M9QXC4T");
// Four groups of four joined by hyphens, the one shape these tests show the page accepting. Other
// groupings cancel the run.
const QString kPrint = QStringLiteral("ABCD-EFGH-JKMN-PQRS");
const std::string kAccount = "0190f3a4-0000-7000-8000-000000000001";

// Builds the confirmation that the source reports as pending. Two calls with the same generation
// describe the same ceremony, though each has its own document object. Passing 2 changes only the
// generation, which is how a test makes the ceremony move on while a gate is running.
np::ApproverConfirmation confirmation(std::int64_t generation = 1) {
  auto document = std::make_shared<np::RelaySession>();
  document->account_id = kAccount;
  document->session_id = "0190f3a4-0000-7000-8000-0000000000aa";
  document->kid = "0190f3a4-0000-7000-8000-0000000000bb";
  document->generation = generation;
  return {{std::byte{1}, std::byte{2}, std::byte{3}}, kPrint.toStdString(), document};
}

// Drives one approver page with everything around it under the test's control. The runners only
// store their callbacks, so a test decides when a lookup or a presence check answers, and can
// change the source or the page in between. The helpers build on each other: page() opens the
// entry step, comparing() starts a run on it and shows the fingerprint, and gating() types the
// word and presses Give key. The source and the counters live as long as the fixture, so a test
// that opens several pages has to clear what it counts.
class PairingApproverViewTest : public ::testing::Test {
 protected:
  // Qt widgets can't be built without an application object, so this has to come before the first
  // page.
  void SetUp() override { ui_app(); }

  // Records the code and keeps the callback instead of answering. The lookup stays open until the
  // test calls discovered, which is empty before the first Find.
  PairingDiscoverRunner discover() {
    return [this](const QString& code, std::function<void(const PairingDiscoverResult&)> done) {
      codes.push_back(code);
      discovered = std::move(done);
    };
  }
  // Keeps the gate open until the test calls authorized. The cancel flag is shared with the page,
  // so a test can check that the page set it and still answer afterwards, as a presence check that
  // finished too late would. A second gate replaces both the flag and the callback of the first.
  PairingAuthorizeRunner authorize() {
    return [this](const np::ApproverConfirmation&, WId, bool reauth, std::shared_ptr<security::CancelFlag> cancel,
                  std::function<void(const np::ApproverGateResult&)> done) {
      ++gates;
      last_reauth = reauth;
      gate_cancel = std::move(cancel);
      authorized = std::move(done);
    };
  }
  // Opens a fresh page and destroys the one before it, so a reference from an earlier call must
  // not be used again. The source is shared by all pages of a test and keeps its recorded calls
  // and its scripted answers.
  PairingApproverView& page(bool speech_present = true) {
    // The old page goes before the new one is built, so two pages never listen to the same source
    // at once.
    view.reset();
    speech = std::make_shared<RecordingSpeech>(speech_present);
    view = std::make_unique<PairingApproverView>(source, discover(), authorize(), clock.clock(), speech);
    view->resize(520, 720);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->activateWindow();
    QApplication::setActiveWindow(view.get());
    // Sent by hand so that the page hears of an active application whatever the platform reports.
    // The same signal lifts the cover in the lock and minimise tests.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    return *view;
  }
  // A page whose run was found and shows the fingerprint.
  PairingApproverView& comparing(bool speech_present = true) {
    PairingApproverView& v = page(speech_present);
    // The start has to come first: it gives the source the run identity that send() puts on each
    // event, and the page ignores events of another run.
    EXPECT_TRUE(v.start_approver(kAccount, np::RelaySession{}));
    // In place before the events, so the page can find it while it handles them.
    source.confirmation = confirmation();
    source.send("state_changed", QStringLiteral("params_posted"));
    source.send("fingerprint_ready", kPrint);
    return v;
  }
  // Sends key presses instead of setting the text, so the field's own handling of typing is what
  // gets tested.
  void type_word(PairingApproverView& v, const QString& word) {
    v.word_field()->setFocus();
    QTest::keyClicks(v.word_field(), word);
  }
  // Typed GIVE and pressed Give key; the gate is running.
  PairingApproverView& gating() {
    PairingApproverView& v = comparing();
    type_word(v, QStringLiteral("GIVE"));
    v.give_button()->click();
    // The count is for the whole fixture, so a test that calls this again must first set gates
    // back to 0.
    EXPECT_EQ(gates, 1);
    return v;
  }
  // Minted for the account and session that confirmation() names, so a token refused in these
  // tests is refused for what happened to the ceremony and not for whom it was made out to.
  np::GateTokenHandle token() { return issuer.mint(kAccount, confirmation().relay_document->session_id); }

  // The page refers to the source and the clock, so both are declared before it and are destroyed
  // after it.
  ScriptedApproverSource source;
  ManualClock clock;
  std::shared_ptr<RecordingSpeech> speech;
  std::unique_ptr<PairingApproverView> view;
  std::vector<QString> codes;
  std::function<void(const PairingDiscoverResult&)> discovered;
  std::function<void(const np::ApproverGateResult&)> authorized;
  std::shared_ptr<security::CancelFlag> gate_cancel;
  bool last_reauth = false;
  int gates = 0;
  np::ApproverGateIssuer issuer;
};

// Each line leaves out one argument and keeps the rest valid, so every throw can be put down to
// that one argument.
TEST_F(PairingApproverViewTest, APageNeedsBothRunnersAClockAndASpeechOutput) {
  const auto speech_output = std::make_shared<RecordingSpeech>();
  EXPECT_THROW(PairingApproverView(source, {}, authorize(), clock.clock(), speech_output), core::ValueError);
  EXPECT_THROW(PairingApproverView(source, discover(), {}, clock.clock(), speech_output), core::ValueError);
  EXPECT_THROW(PairingApproverView(source, discover(), authorize(), {}, speech_output), core::ValueError);
  EXPECT_THROW(PairingApproverView(source, discover(), authorize(), clock.clock(), nullptr), core::ValueError);
}

TEST_F(PairingApproverViewTest, TheEntryAsksForTheCodeAndEveryControlIsNamed) {
  PairingApproverView& v = page();
  EXPECT_EQ(v.stage_header()->text(), "Step 1 of 3\nEnter the code");
  EXPECT_EQ(shown(v.body()), "Type the pairing code shown on your new device.");
  EXPECT_TRUE(visible(v.code_field()));
  EXPECT_FALSE(visible(v.give_button()));
  EXPECT_EQ(v.code_field()->accessibleName(), "Pairing code");
  EXPECT_EQ(v.word_field()->accessibleName(), "Type GIVE after comparing both devices");
  EXPECT_EQ(v.word_field()->placeholderText(), "Type GIVE after comparing both devices");
  EXPECT_EQ(v.fingerprint()->accessibleName(), "Verification code");
  for (QPushButton* button : {v.find_button(), v.read_aloud_button(), v.give_button(), v.mismatch_button(),
                              v.retry_button(), v.leave_button()}) {
    EXPECT_FALSE(button->text().isEmpty());
    // In a dialog, Qt lets Enter press an autoDefault button. Keeping it off means that Enter in a
    // field can't set off a button by that route.
    EXPECT_FALSE(button->autoDefault());
    // Tested as a bit and not for equality, since Qt::StrongFocus also contains the tab bit.
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
  }
  EXPECT_EQ(v.code_field()->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_TRUE(tab_order_is({v.code_field(), v.find_button()}));
  v.code_field()->setFocus();
  // The helper above only reads the focus chain. A real Tab press shows that focus also moves that
  // way.
  QTest::keyClick(v.code_field(), Qt::Key_Tab);
  EXPECT_TRUE(v.find_button()->hasFocus());
}

TEST_F(PairingApproverViewTest, ACodeThatIsNotTypedIsRefused) {
  // Each entry brings the code in by a route other than single key presses. All of them must leave
  // the field empty and show the same notice.
  const std::vector<std::pair<const char*, std::function<void(TypedField&)>>> ways = {
      {"paste shortcut",
       [](TypedField& f) {
         QApplication::clipboard()->setText(kCode);
         QTest::keyClick(&f, Qt::Key_V, Qt::ControlModifier);
       }},
      {"shift insert",
       [](TypedField& f) {
         QApplication::clipboard()->setText(kCode);
         QTest::keyClick(&f, Qt::Key_Insert, Qt::ShiftModifier);
       }},
      {"inserted text", [](TypedField& f) { f.insert(kCode); }},
      {"input-method commit",
       [](TypedField& f) {
         // An input method can commit the whole code as one string without any key press, so a
         // filter on key events alone would let it through.
         QInputMethodEvent event;
         event.setCommitString(kCode);
         QApplication::sendEvent(&f, &event);
       }},
      {"middle click", [](TypedField& f) { QTest::mouseClick(&f, Qt::MiddleButton); }},
      {"dragged text",
       [](TypedField& f) {
         QMimeData data;
         data.setText(kCode);
         // Qt delivers a drop only to a widget that accepted the drag, so refusing the enter event
         // is enough to keep the text out.
         QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&f, &enter);
         EXPECT_FALSE(enter.isAccepted());
       }},
  };
  for (const auto& [name, attempt] : ways) {
    SCOPED_TRACE(name);
    // A new page for each way, or the notice left by one would pass the check for the next.
    PairingApproverView& v = page();
    v.code_field()->setFocus();
    attempt(*v.code_field());
    EXPECT_TRUE(v.code_field()->text().isEmpty());
    EXPECT_EQ(shown(v.notice()), "For your safety, type the code yourself.");
  }
  // Typed one character at a time it is taken, up to ten characters.
  PairingApproverView& v = page();
  v.code_field()->setFocus();
  // Eleven key presses, the ten of the code and a Z. The field keeps the first ten and drops the Z
  // without a notice.
  QTest::keyClicks(v.code_field(), kCode + QStringLiteral("Z"));
  EXPECT_EQ(v.code_field()->text(), kCode);
  EXPECT_TRUE(shown(v.notice()).isEmpty());
}

TEST_F(PairingApproverViewTest, FindingHandsTheCodeOnAsTypedAndExplainsEachFailure) {
  struct Case {
    const char* name;
    PairingDiscoverResult result;
    bool busy_after;
    const char* notice;
  };
  // The first two cases get the same answer, false. What tells them apart is whether the source is
  // busy once the answer arrives: if it is, another run is in the way, otherwise no device was
  // found. A gate failure brings its own text.
  const Case cases[] = {
      {"no waiting device", false, false, "Couldn't find that device. Check the code and try again."},
      {"a run started elsewhere", false, true,
       "Another recovery or pairing operation is in progress. Wait for it to finish before starting again."},
      {"the gate refused", np::ApproverGateFailure::LOCKED, false, "Unlock Elvarin before adding a device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    codes.clear();
    // Undoes the busy case before it, which would otherwise stop the next Find before it reached
    // the runner.
    source.busy = false;
    PairingApproverView& v = page();
    v.code_field()->setFocus();
    // Look-alike characters are the runner's to read; the page sends what was typed.
    QTest::keyClicks(v.code_field(), QStringLiteral("7k2m9qxc4o"));
    v.find_button()->click();
    ASSERT_EQ(codes, std::vector<QString>{QStringLiteral("7k2m9qxc4o")});
    EXPECT_TRUE(v.busy());
    // With the button off while the lookup is open, a second press can't start another one.
    EXPECT_FALSE(v.find_button()->isEnabled());
    // Set before the callback runs, because the page picks its notice while handling the answer.
    source.busy = c.busy_after;
    discovered(c.result);
    EXPECT_FALSE(v.busy());
    EXPECT_EQ(shown(v.notice()), c.notice);
    EXPECT_TRUE(v.find_button()->isEnabled());
  }
}

TEST_F(PairingApproverViewTest, FindingDoesNothingWithoutACodeOrWhileTheControllerIsBusy) {
  PairingApproverView& v = page();
  v.find_button()->click();
  EXPECT_TRUE(codes.empty());
  v.code_field()->setFocus();
  QTest::keyClicks(v.code_field(), kCode);
  // No event announces this, so the notice below shows that the page asks the source at the moment
  // of the click.
  source.busy = true;
  v.find_button()->click();
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(shown(v.notice()),
            "Another recovery or pairing operation is in progress. Wait for it to finish before starting again.");
}

// The bad values are four groups of three, three groups of four, sixteen characters without
// hyphens, and nothing. None may be shown for comparison: the page cancels its run, stops and
// leaves the fingerprint empty.
TEST_F(PairingApproverViewTest, AFingerprintOfAnyOtherShapeCancelsTheRun) {
  for (const QString& bad : {QStringLiteral("ABC-DEF-GHJ-KMN"), QStringLiteral("ABCD-EFGH-JKMN"),
                             QStringLiteral("ABCDEFGHJKMNPQRS"), QString()}) {
    SCOPED_TRACE(bad.toStdString());
    source.cancelled_runs.clear();
    PairingApproverView& v = page();
    ASSERT_TRUE(v.start_approver(kAccount, np::RelaySession{}));
    source.send("fingerprint_ready", bad);
    ASSERT_EQ(source.cancelled_runs.size(), 1u);
    // The page still knows its run after cancelling it, and the cancel names that run.
    EXPECT_EQ(source.cancelled_runs[0], v.run_identity());
    EXPECT_TRUE(v.terminal());
    EXPECT_EQ(v.heading()->text(), "Pairing stopped");
    EXPECT_EQ(v.body()->text(), "Start again on both devices when you are ready.");
    EXPECT_TRUE(v.fingerprint()->text().isEmpty());
  }
}

TEST_F(PairingApproverViewTest, OnlyTheTypedWordInAnyCaseEnablesGiveKey) {
  struct Case {
    const char* typed;
    bool enables;
  };
  // Case is ignored but spaces are not trimmed: "give" enables the button, while "GIVE " with its
  // trailing space does not.
  const Case cases[] = {{"GIVE", true},   {"give", true},   {"Give", true},  {" GIVE", false},
                        {"GI VE", false}, {"GIVE ", false}, {"GAVE", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    PairingApproverView& v = comparing();
    EXPECT_FALSE(v.give_button()->isEnabled());
    type_word(v, QString::fromLatin1(c.typed));
    EXPECT_EQ(v.give_button()->isEnabled(), c.enables);
  }
}

TEST_F(PairingApproverViewTest, TheComparisonShowsTheFingerprintAndReadsItAloudInGroups) {
  PairingApproverView& v = comparing();
  EXPECT_EQ(shown(v.fingerprint()), kPrint);
  EXPECT_EQ(v.stage_header()->accessibleName(), "Step 2 of 3, Compare and approve");
  EXPECT_EQ(v.last_announcement(), "Step 2 of 3, Compare and approve, Current");
  EXPECT_EQ(shown(v.disclosure()),
            "The device you are pairing will be able to read all your notes. Give it your key only if it is yours "
            "and every comparison character matches.");
  EXPECT_TRUE(
      tab_order_is({v.leave_button(), v.read_aloud_button(), v.word_field(), v.give_button(), v.mismatch_button()}));
  v.read_aloud_button()->click();
  ASSERT_EQ(speech->spoken.size(), 1u);
  // Each hyphen becomes a comma and the characters are spaced apart, so ABCD-EFGH is spoken as "A
  // B C D, E F G H" and not read as words.
  EXPECT_EQ(speech->spoken[0], "A B C D, E F G H, J K M N, P Q R S");
  // This replaces the page, so v is no longer valid from here on.
  PairingApproverView& quiet = comparing(false);
  EXPECT_FALSE(visible(quiet.read_aloud_button()));
}

// Follows the whole successful path: the gate grants, the token goes to the source, the key is
// sent, and the receipt ends the run. The page stays busy after the hand-over and is finished only
// with the receipt, not when the key is sent.
TEST_F(PairingApproverViewTest, AGrantedGateHandsTheTokenOverOnce) {
  PairingApproverView& v = gating();
  EXPECT_EQ(shown(v.notice()), "Confirm it's you to give this device your account key.");
  // Give key is off while the gate runs, so a second press can't open another one.
  EXPECT_FALSE(v.give_button()->isEnabled());
  const auto granted = token();
  authorized(np::ApproverGateResult::granted(granted));
  ASSERT_EQ(source.confirmed_tokens.size(), 1u);
  EXPECT_EQ(source.confirmed_tokens[0], granted);
  // A token that the source accepted is not withdrawn.
  EXPECT_TRUE(source.invalidated.empty());
  EXPECT_TRUE(v.busy());
  source.send("state_changed", QStringLiteral("posted"));
  EXPECT_EQ(v.heading()->text(), "Key sent");
  source.send("receipt_confirmed");
  EXPECT_EQ(v.heading()->text(), "Device added");
  EXPECT_EQ(v.leave_button()->text(), "Done");
  EXPECT_TRUE(v.terminal());
}

// A refused gate ends only the attempt, not the ceremony. The typed word still counts, so Give key
// is enabled again at once, and pressing it opens a new gate instead of reusing the old answer.
TEST_F(PairingApproverViewTest, ADeniedOrCancelledPresenceCheckStaysOnThePageAndMayBeRetried) {
  struct Case {
    np::ApproverGateFailure failure;
    const char* text;
  };
  const Case cases[] = {
      {np::ApproverGateFailure::CANCELLED, "Approval stopped. Confirm it's you to try again."},
      {np::ApproverGateFailure::AUTH_RETRY,
       "Elvarin needs to confirm it's you before giving this device your account key. Try again."},
      {np::ApproverGateFailure::HELLO_REQUIRED,
       "Set up Windows Hello in Sign-in options, or approve from another device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // gating() expects the count to be exactly 1, and the retry of the case before left it at 2.
    gates = 0;
    source.confirmed_tokens.clear();
    PairingApproverView& v = gating();
    authorized(np::ApproverGateResult::refused(c.failure));
    EXPECT_EQ(shown(v.notice()), c.text);
    EXPECT_TRUE(source.confirmed_tokens.empty());
    EXPECT_FALSE(v.terminal());
    EXPECT_TRUE(v.give_button()->isEnabled());
    v.give_button()->click();
    EXPECT_EQ(gates, 2) << "each Give key runs a fresh gate";
  }
}

// Covers three ways in which a granted token has no use. In each, the page must invalidate the
// account's gate, so that no granted token is left over for a later ceremony.
TEST_F(PairingApproverViewTest, ATokenThatCannotBeUsedIsInvalidatedAtOnce) {
  // The ceremony changed between the gate and the hand-off.
  PairingApproverView& changed = gating();
  // Only the generation differs, 2 against the 1 that was compared. That is enough for the page to
  // keep the token back, report a mismatch and stop.
  source.confirmation = confirmation(2);
  authorized(np::ApproverGateResult::granted(token()));
  EXPECT_TRUE(source.confirmed_tokens.empty());
  EXPECT_EQ(source.mismatches, 1);
  EXPECT_EQ(source.invalidated, std::vector<std::string>{kAccount});
  EXPECT_EQ(changed.heading()->text(), "Pairing stopped");
  EXPECT_EQ(changed.body()->text(), "The groups did not match. Start again on both devices.");

  // The hand-off was refused.
  gates = 0;
  source.invalidated.clear();
  // Here the token does reach the source, which turns it down. The page has to invalidate it and
  // drop its busy state, so that the person can try again.
  source.confirm_answer = ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING);
  PairingApproverView& refused = gating();
  authorized(np::ApproverGateResult::granted(token()));
  EXPECT_EQ(source.invalidated, std::vector<std::string>{kAccount});
  EXPECT_EQ(shown(refused.notice()), "Pairing couldn't continue. Try again.");
  EXPECT_FALSE(refused.busy());

  // The person said they don't match while the gate ran.
  gates = 0;
  source.invalidated.clear();
  source.confirmed_tokens.clear();
  source.confirm_answer = ConfirmationResult::accepted();
  PairingApproverView& late = gating();
  late.mismatch_button()->click();
  EXPECT_TRUE(gate_cancel->is_set());
  // Setting the cancel flag doesn't ensure that the gate answers with a refusal. A grant that
  // arrives after the mismatch must still be kept from the source.
  authorized(np::ApproverGateResult::granted(token()));
  EXPECT_TRUE(source.confirmed_tokens.empty());
  EXPECT_EQ(source.invalidated, std::vector<std::string>{kAccount});
}

// Once the source says that it is too late, the page can't claim that pairing stopped, since the
// key may already be with the other device. It stays unfinished, and a cancelled event doesn't
// change that. Only the acknowledgement settles it, as "Device added".
TEST_F(PairingApproverViewTest, AMismatchTooLateForTheSendWaitsForTheReceipt) {
  source.mismatch_answer = ConfirmationResult::refused(ConfirmationRefusal::TOO_LATE);
  PairingApproverView& v = gating();
  v.mismatch_button()->click();
  EXPECT_EQ(v.heading()->text(), "Receipt unconfirmed");
  EXPECT_EQ(v.leave_button()->text(), "Close");
  EXPECT_FALSE(v.terminal());
  EXPECT_EQ(v.stage_header()->accessibleDescription(), "Needs attention");
  source.send("state_changed", QStringLiteral("cancelled"));
  EXPECT_EQ(v.heading()->text(), "Receipt unconfirmed");
  source.send("state_changed", QStringLiteral("acknowledged"));
  EXPECT_EQ(v.heading()->text(), "Device added");
}

TEST_F(PairingApproverViewTest, TheCountdownNeverGoesUpAndRunsOut) {
  PairingApproverView& v = comparing();
  ApproverStatus status;
  // 245 seconds are 4 minutes and 5 seconds, shown as 4:05. The later update of 300 would read
  // 5:00 and is not shown, because the time left may only fall.
  status.remaining_seconds = 245;
  source.send("approver_update", QVariant::fromValue(status));
  EXPECT_EQ(shown(v.remaining()), "Time left 4:05");
  status.remaining_seconds = 300;
  source.send("approver_update", QVariant::fromValue(status));
  EXPECT_EQ(shown(v.remaining()), "Time left 4:05");
  clock.now += 5;
  // Called by hand, as the test moves the clock without waiting for real time. Five seconds take
  // 245 to 240, shown as 4:00. A further 600 would go below zero and stops at 0:00.
  v.refresh_countdown();
  EXPECT_EQ(shown(v.remaining()), "Time left 4:00");
  clock.now += 600;
  v.refresh_countdown();
  EXPECT_EQ(shown(v.remaining()), "Time left 0:00");
  // Reaching 0:00 is not what ends the run here. The page shows "Pairing expired" when the
  // controller's event says so.
  source.send("state_changed", QStringLiteral("expired"));
  EXPECT_FALSE(visible(v.remaining()));
  EXPECT_EQ(v.heading()->text(), "Pairing expired");
  EXPECT_EQ(v.body()->text(), "Start again on both devices.");
}

TEST_F(PairingApproverViewTest, ControllerStatusesBecomeNoticesAndRetries) {
  PairingApproverView& v = comparing();
  ApproverStatus status;
  status.disposition = np::ApproverDisposition::RETRY_BOUNDED;
  source.send("approver_update", QVariant::fromValue(status));
  EXPECT_EQ(shown(v.notice()), "Pairing couldn't continue. Try again.");
  EXPECT_TRUE(visible(v.retry_button()));
  // Without a pending confirmation the retry asks the controller to go on.
  source.confirmation.reset();
  source.send("approver_update", QVariant::fromValue(status));
  v.retry_button()->click();
  EXPECT_EQ(source.advances, 1);
  // Starts from an empty status each time, so that the notice comes from the one field set next
  // and not from one left over.
  status = {};
  status.reauthentication_required = true;
  source.send("approver_update", QVariant::fromValue(status));
  EXPECT_EQ(shown(v.notice()), "Sign in again before adding a device.");
  status = {};
  status.condition = np::ApproverCondition::KID_RETIRED;
  source.send("approver_update", QVariant::fromValue(status));
  EXPECT_EQ(v.heading()->text(), "Account key changed");
}

// Leaving by the button and being hidden both cancel a running ceremony, once each. After the
// acknowledgement there is nothing left to cancel, so leaving then must send nothing.
TEST_F(PairingApproverViewTest, LeavingMidCeremonyCancelsTheRunButAFinishedPageDoesNot) {
  PairingApproverView& v = comparing();
  QSignalSpy back(&v, &PairingApproverView::back_requested);
  v.leave_button()->click();
  EXPECT_EQ(back.count(), 1);
  ASSERT_EQ(source.cancelled_runs.size(), 1u);
  EXPECT_EQ(source.cancelled_runs[0], source.run);
  EXPECT_TRUE(v.fingerprint()->text().isEmpty());

  source.cancelled_runs.clear();
  PairingApproverView& away = comparing();
  away.hide();
  EXPECT_EQ(source.cancelled_runs.size(), 1u) << "navigating away cancels participation";

  // Cleared before the hidden page is replaced, so the empty list at the end also shows that
  // destroying a page whose run was already cancelled doesn't cancel it again.
  source.cancelled_runs.clear();
  PairingApproverView& done = comparing();
  source.send("state_changed", QStringLiteral("acknowledged"));
  done.leave_button()->click();
  EXPECT_TRUE(source.cancelled_runs.empty());
}

// A lock sets the cancel flag, covers the page and ends its busy state without waiting for the
// gate to answer. The grant that still arrives is invalidated and never handed on.
TEST_F(PairingApproverViewTest, ALockDuringThePresenceCheckCancelsItAndCoversThePage) {
  PairingApproverView& v = gating();
  v.session_locked();
  EXPECT_TRUE(gate_cancel->is_set());
  EXPECT_TRUE(v.covered());
  EXPECT_FALSE(v.busy());
  authorized(np::ApproverGateResult::granted(token()));
  EXPECT_TRUE(source.confirmed_tokens.empty());
  EXPECT_EQ(source.invalidated, std::vector<std::string>{kAccount});
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(v.covered());
}

TEST_F(PairingApproverViewTest, EventsOfAnotherRunAreIgnored) {
  PairingApproverView& v = comparing();
  // Emitted directly because send() always uses the current run. With the page's own identity,
  // this event would end the run.
  Q_EMIT source.approver_event(make_run_identity(), QStringLiteral("state_changed"), QStringLiteral("cancelled"));
  EXPECT_FALSE(v.terminal());
  EXPECT_EQ(shown(v.fingerprint()), kPrint);
}

}  // namespace
}  // namespace elvarin::ui::testing

namespace elvarin::ui::testing {
namespace {

// Unlike hide(), minimising keeps the run alive: the presence check is cancelled and the page
// covered, but the source gets no cancel. The late grant is dropped, and the typed word is still
// there when the page comes back.
TEST_F(PairingApproverViewTest, MinimisingDuringThePresenceCheckCancelsItAndCoversThePage) {
  PairingApproverView& v = gating();
  v.showMinimized();
  EXPECT_TRUE(gate_cancel->is_set());
  EXPECT_TRUE(v.covered());
  EXPECT_FALSE(v.closed());
  EXPECT_TRUE(source.cancelled_runs.empty()) << "a cover never ends the ceremony";
  authorized(np::ApproverGateResult::granted(token()));
  EXPECT_TRUE(source.confirmed_tokens.empty());
  v.showNormal();
  Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(v.covered());
  EXPECT_TRUE(v.give_button()->isEnabled()) << "Give key may run a fresh gate";
}

}  // namespace
}  // namespace elvarin::ui::testing

namespace elvarin::ui::testing {
namespace {

TEST_F(PairingApproverViewTest, TheCountdownStandsBesideTheCaptionUntilTheyNoLongerFit) {
  PairingApproverView& v = comparing();
  ApproverStatus status;
  status.remaining_seconds = 120;
  source.send("approver_update", QVariant::fromValue(status));
  ASSERT_TRUE(visible(v.remaining()));
  EXPECT_TRUE(v.countdown_beside_caption());
  // Too narrow for caption and countdown side by side. Going back to 520 shows that the place is
  // worked out again on each change of width, not just once.
  v.resize(120, 720);
  EXPECT_FALSE(v.countdown_beside_caption());
  v.resize(520, 720);
  EXPECT_TRUE(v.countdown_beside_caption());
  // After the key is sent the countdown moves below the buttons.
  source.send("state_changed", QStringLiteral("posted"));
  EXPECT_TRUE(visible(v.remaining()));
  EXPECT_FALSE(v.countdown_beside_caption());
}

}  // namespace
}  // namespace elvarin::ui::testing
