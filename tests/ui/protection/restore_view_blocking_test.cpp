// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The blocking form: the chooser, pairing, Retry and the window's calls.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <stdexcept>

#include "restore_view_fixture.h"

namespace elvarin::ui::testing_restore {
namespace {

using Page = CustodyRestoreView::Page;

// Drives the restore view in its blocking form, from the chooser through the words page, pairing,
// Retry and sign-out. The view hands its work to runners that only store a completion, so a test
// decides when an answer arrives: later, twice or not at all. Most tests follow one order: build
// the view, answer the open dispatch with open_resting(), act on buttons, then answer the stored
// submit or retry. The phrase is never checked here, because the outcome is whatever the test
// passes to the completion.
const QString kPhrase = QStringLiteral("legal winner thank year wave sausage worth useful legal winner thank yellow");

TEST_F(RestoreViewTest, BlockingStartsOnTheChooser) {
  make_blocking();
  EXPECT_EQ(view->page(), Page::CHOOSER);
  EXPECT_EQ(view->title_label()->text(), QStringLiteral("Restore notes"));
  // isVisibleTo() asks whether the widget would show if the view did, so the check does not depend
  // on the state of the real window.
  EXPECT_FALSE(view->back_button()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->sign_out_button()->isVisibleTo(view.get()));
  EXPECT_EQ(view->sign_out_button()->text(), QStringLiteral("Sign out and erase this PC's local copy"));
  open_resting();
  // The whole list is compared, so a changed order or an extra text fails as well as a missing
  // one.
  EXPECT_EQ(view->rendered_texts(),
            (QStringList{"Restore notes", "Restore your notes on this device",
                         "You're signed in. Choose how to unlock your protected notes.", "Use my 12 recovery words",
                         "Type or paste the 12 words you saved when you set up protection.", "Use another device",
                         "Use the iPhone or PC where you set up protection. You'll approve this device from there.",
                         "I don't have either", "Sign out and erase this PC's local copy"}));
  // The explanation opens in place: the button leads to no other page.
  view->neither_button()->click();
  EXPECT_TRUE(view->rendered_texts().contains(QString::fromUtf8(
      "Without your other device or your 12 recovery words, this device can't unlock your protected notes. If you "
      "have another device signed in to Elvarin, check whether it can approve this one. You can still sign out "
      "below.")));
  EXPECT_EQ(view->page(), Page::CHOOSER);
}

TEST_F(RestoreViewTest, TheWordsOptionLeadsToTheFieldAndBack) {
  make_blocking();
  open_resting();
  EXPECT_EQ(announced_texts().front(), QStringLiteral("Restore your notes on this device"));
  view->words_option_button()->click();
  EXPECT_EQ(view->page(), Page::WORDS);
  EXPECT_EQ(announced_texts().back(), QStringLiteral("Enter your recovery words"));
  EXPECT_TRUE(view->words_field()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->words_field()->isEnabled());
  EXPECT_EQ(view->focusWidget(), view->paste_button());
  EXPECT_TRUE(view->rendered_texts().contains(QString::fromUtf8(
      "This account's notes are sealed with a key this PC does not have. Enter your recovery words to restore "
      "access.")));
  // The field is filled first so that leaving the page has something to erase; the words must not
  // survive a return to the chooser.
  view->words_field()->setText(kPhrase);
  view->choose_again_button()->click();
  EXPECT_EQ(view->page(), Page::CHOOSER);
  EXPECT_TRUE(view->words_field()->text().isEmpty());
}

TEST_F(RestoreViewTest, ARecommendedPairingIsListedFirstAndFocused) {
  make_blocking(true, [] { return true; });
  open_resting();
  const QStringList texts = view->rendered_texts();
  EXPECT_LT(texts.indexOf("Use another device"), texts.indexOf("Use my 12 recovery words"));
  EXPECT_TRUE(texts.contains("Recommended"));
  EXPECT_EQ(view->focusWidget(), view->pairing_button());
  // The badge text is appended to the option's own description, so a screen reader hears the
  // recommendation too.
  EXPECT_EQ(view->pairing_button()->accessibleDescription(),
            QStringLiteral("Use the iPhone or PC where you set up protection. You'll approve this device from "
                           "there. Recommended"));
}

TEST_F(RestoreViewTest, ARaisingRecommendationCountsAsNotRecommended) {
  // The explicit bool is needed because a lambda that only throws would deduce void and not
  // convert to the predicate type. The exception must stay inside the view, which then falls back
  // to listing the words first.
  make_blocking(true, []() -> bool { throw std::runtime_error("readiness"); });
  open_resting();
  const QStringList texts = view->rendered_texts();
  EXPECT_LT(texts.indexOf("Use my 12 recovery words"), texts.indexOf("Use another device"));
  EXPECT_FALSE(texts.contains("Recommended"));
}

TEST_F(RestoreViewTest, WithoutAPairingHandlerTheOptionIsUnavailable) {
  make_blocking(false);
  open_resting();
  EXPECT_FALSE(view->pairing_button()->isEnabled());
  EXPECT_TRUE(view->rendered_texts().contains(
      "Using another device isn't available for this account on this device right now."));
  // click() on a disabled button does nothing, so the handler count stays at 0.
  view->pairing_button()->click();
  EXPECT_EQ(runs.pairing_calls, 0);
}

TEST_F(RestoreViewTest, ThePairingButtonHandsOverToTheHandler) {
  make_blocking();
  open_resting();
  int requested = 0;
  QObject::connect(view.get(), &CustodyRestoreView::pairing_requested, [&requested] { ++requested; });
  // One click both emits the signal and calls the handler, once each.
  view->pairing_button()->click();
  EXPECT_EQ(requested, 1);
  EXPECT_EQ(runs.pairing_calls, 1);
}

TEST_F(RestoreViewTest, ARestoreInBlockingFormFinishesWithTheSync) {
  make_blocking();
  open_resting();
  view->words_option_button()->click();
  view->words_field()->setText(kPhrase);
  view->submit_button()->click();
  // Stops the test here if nothing was submitted, since indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(runs.submits.size(), 1U);
  // RESTORED is not the end in blocking form: the view still reports an unfinished restoration,
  // hides the word entry and the way back, and leaves Retry usable while the sync is outstanding.
  runs.submits[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_EQ(status_title(), QString::fromUtf8("Key restored \u2014 finishing secure sync"));
  EXPECT_TRUE(view->unfinished_restoration());
  EXPECT_FALSE(view->words_field()->isVisibleTo(view.get()));
  EXPECT_TRUE(view->retry_button()->isEnabled());
  EXPECT_FALSE(view->choose_again_button()->isVisibleTo(view.get()));

  // The sync failed after the key was installed, so the message says the keys are already held and
  // does not ask for the words again.
  view->baseline_failed();
  EXPECT_EQ(status_title(), QStringLiteral("This device already holds your keys"));
  EXPECT_EQ(status_body(), QStringLiteral("Check your connection and make sure you're still signed in, then try "
                                          "again. If it still doesn't work, restart Elvarin and try once more."));
}

TEST_F(RestoreViewTest, RetryReconfirmsAnUnconfirmedInstall) {
  make_blocking();
  open_resting();
  view->words_option_button()->click();
  view->words_field()->setText(kPhrase);
  view->submit_button()->click();
  // An unconfirmed install is neither success nor refusal. Retry then goes through the retry
  // runner, and the phrase is not submitted a second time.
  runs.submits[0](RestorationOutcome(RestorationState::NOT_YET_CONFIRMED));
  EXPECT_EQ(status_title(), QStringLiteral("Elvarin could not confirm the install"));
  ASSERT_TRUE(view->retry_button()->isEnabled());
  view->retry_button()->click();
  ASSERT_EQ(runs.retries.size(), 1U);
  // Checked before the retry is answered, so this is the text shown while confirmation is pending.
  EXPECT_EQ(status_title(), QStringLiteral("Confirming the restored key"));
  runs.retries[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_EQ(status_title(), QString::fromUtf8("Key restored \u2014 finishing secure sync"));
}

TEST_F(RestoreViewTest, PairingLoadingDropsALateAnswer) {
  make_blocking();
  open_resting();
  view->words_option_button()->click();
  view->words_field()->setText(kPhrase);
  view->submit_button()->click();
  // The submit is still unanswered at this point, and its completion stays in runs.submits.
  view->show_pairing_loading();
  EXPECT_EQ(view->page(), Page::LOADING);
  EXPECT_EQ(view->rendered_texts(), (QStringList{"Restore notes", QString::fromUtf8("Loading your notes\u2026"),
                                                 "Sign out and erase this PC's local copy"}));
  // Sign-out is the control left on the loading page, so focus moves there and not to a hidden
  // widget.
  EXPECT_EQ(view->focusWidget(), view->sign_out_button());
  // The refusal belongs to the submit that the loading page replaced. Acting on it would pull the
  // user off that page and show an error for an abandoned attempt.
  runs.submits[0](RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 2));
  EXPECT_EQ(view->page(), Page::LOADING);
  EXPECT_EQ(status_body(), QString::fromUtf8("Loading your notes\u2026"));
}

TEST_F(RestoreViewTest, AFailedPairedSaveIsAnnouncedOnceAndRetriedByTheWindow) {
  make_blocking();
  open_resting();
  int retries = 0;
  QObject::connect(view.get(), &CustodyRestoreView::pairing_retry_requested, [&retries] { ++retries; });
  // Reported twice on purpose: the same failure may be repeated by the caller but must be spoken
  // once.
  view->pairing_install_failed();
  view->pairing_install_failed();
  const QString failure = QStringLiteral(
      "Setup did not finish on this device. Try again to finish setting up this device. Your notes "
      "stay locked until setup finishes.");
  const std::vector<QString> spoken = announced_texts();
  EXPECT_EQ(std::count(spoken.begin(), spoken.end(), failure), 1);
  EXPECT_EQ(view->page(), Page::WORDS);
  EXPECT_FALSE(view->words_field()->isVisibleTo(view.get()));
  ASSERT_TRUE(view->retry_button()->isEnabled());
  // This retry belongs to the window, so it leaves as a signal and the view's own retry runner
  // records nothing. The button is disabled by the first click, which makes the second one below a
  // no-op.
  view->retry_button()->click();
  EXPECT_EQ(retries, 1);
  EXPECT_TRUE(runs.retries.empty());
  EXPECT_FALSE(view->retry_button()->isEnabled());
  view->retry_button()->click();
  EXPECT_EQ(retries, 1);
}

TEST_F(RestoreViewTest, SignOutIsOfferedEvenWhileAnOpenNeverAnswers) {
  make_blocking();
  int sign_outs = 0;
  QObject::connect(view.get(), &CustodyRestoreView::sign_out_requested, [&sign_outs] { ++sign_outs; });
  // open_resting() is left out, so the open dispatch is still in flight. The assertion guards that
  // precondition; without it the test would prove nothing about a stalled open.
  ASSERT_EQ(view->flight(), custody::RestorePath::OPEN);
  EXPECT_TRUE(view->words_option_button()->isEnabled());
  view->sign_out_button()->click();
  EXPECT_EQ(sign_outs, 1);
}

TEST_F(RestoreViewTest, ClearingTheAccountReturnsToTheChooser) {
  make_blocking();
  open_resting();
  view->words_option_button()->click();
  // Sets up state that clearing has to undo: another page and an opened explanation.
  view->neither_button()->setChecked(true);
  view->clear_account_content();
  EXPECT_EQ(view->page(), Page::CHOOSER);
  EXPECT_FALSE(view->neither_button()->isChecked());
  EXPECT_FALSE(view->sign_out_button()->isEnabled());
  EXPECT_FALSE(view->retry_button()->isEnabled());
}

TEST_F(RestoreViewTest, TheWindowsCallsDoNothingInSettingsEntryOrOnceShutDown) {
  make_settings();
  open_resting();
  // These three calls apply to the blocking form; in settings entry the view stays on the words
  // page with an empty status.
  view->show_pairing_loading();
  view->pairing_install_failed();
  view->show_chooser();
  EXPECT_EQ(view->page(), Page::WORDS);
  EXPECT_TRUE(status_title().isEmpty());
  // Destroys the settings view before the next is built; make() alone would construct the new one
  // while the old still existed.
  view.reset();
  make_blocking();
  view->shutdown();
  view->show_pairing_loading();
  EXPECT_EQ(view->page(), Page::CHOOSER);
  EXPECT_FALSE(view->words_option_button()->isEnabled());
}

TEST_F(RestoreViewTest, AnOpenThatFindsTheKeyRestoredFinishesInBlockingForm) {
  make_blocking();
  // Answers the open dispatch directly with RESTORED, with no phrase submitted, and must reach the
  // same finishing state as a successful submit.
  runs.opens[0](RestorationOutcome(RestorationState::RESTORED));
  EXPECT_EQ(status_title(), QString::fromUtf8("Key restored \u2014 finishing secure sync"));
  EXPECT_TRUE(view->unfinished_restoration());
  EXPECT_TRUE(view->retry_button()->isVisibleTo(view.get()));
  EXPECT_FALSE(view->pairing_button()->isVisibleTo(view.get()));
  // A runner that answers twice is heard once.
  runs.opens[0](RestorationOutcome::eligible_words(5));
  EXPECT_TRUE(view->unfinished_restoration());
}

TEST_F(RestoreViewTest, AnOutcomeBehindAnotherPageRestoresOnlyItsControls) {
  QStackedWidget stack;
  auto* other = new QWidget();
  stack.addWidget(other);
  // Built by hand because make() would show the view as its own window, while this test needs it
  // as a page of the stack.
  CustodyRestoreOptions o = options(true);
  o.pairing_handler = [this] { ++runs.pairing_calls; };
  view = std::make_unique<CustodyRestoreView>(std::move(o));
  stack.addWidget(view.get());
  stack.setCurrentWidget(view.get());
  stack.show();
  open_resting();
  view->words_option_button()->click();
  view->words_field()->setText(kPhrase);
  view->submit_button()->click();
  // Moves the view out of sight between the submit and its answer.
  stack.setCurrentWidget(other);
  // The refusal carries 0, and the words field stays disabled afterwards while sign-out becomes
  // usable. No status is set for a page nobody is looking at, and coming back does not replay it.
  runs.submits[0](RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 0));
  EXPECT_TRUE(status_title().isEmpty());
  stack.setCurrentWidget(view.get());
  EXPECT_TRUE(status_title().isEmpty());
  EXPECT_FALSE(view->words_field()->isEnabled());
  EXPECT_TRUE(view->sign_out_button()->isEnabled());
  // removeWidget() leaves the stack as the view's parent, so the parent is cleared as well.
  // Otherwise the stack would delete the view at the end of the test and the fixture's unique_ptr
  // would delete it again.
  stack.removeWidget(view.get());
  view->setParent(nullptr);
}

TEST_F(RestoreViewTest, TheChooserSetsTheTabOrder) {
  // The recommendation puts pairing ahead of the words option, and the expected order below
  // follows that.
  make_blocking(true, [] { return true; });
  const QWidget* order[] = {view->title_label(),         view->pairing_button(), view->words_option_button(),
                            view->neither_button(),      view->paste_button(),   view->clear_copied_button(),
                            view->words_field(),         view->submit_button(),  view->retry_button(),
                            view->choose_again_button(), view->sign_out_button()};
  // The next widget a Tab can stop at; containers in between take no focus.
  const auto next_stop = [](const QWidget* widget) {
    // The focus chain is a ring, so the loop also ends when it returns to its start. Visibility is
    // not considered, which lets one pass cover the widgets of hidden pages too.
    QWidget* next = widget->nextInFocusChain();
    while (next != widget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    return next;
  };
  // Compares neighbours: 11 widgets give 10 pairs, and the streamed index names the pair that
  // broke. The title is only a starting point, so its own focus policy is not tested.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) EXPECT_EQ(next_stop(order[i]), order[i + 1]) << i;
}

}  // namespace
}  // namespace elvarin::ui::testing_restore
