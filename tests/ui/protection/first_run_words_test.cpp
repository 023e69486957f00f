// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QAccessible>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>

#include "app/custody_words_docx.h"
#include "document_export/package_parts.h"
#include "first_run_view_fixture.h"
#include "support/freed_memory_probe.h"
#include "support/temp_dir.h"
#include "ui/protection/first_run_words_saver.h"

namespace elvarin::ui::testing_first_run {
namespace {

namespace fs = std::filesystem;

// Tests the recovery words on the page: how cells cover and reveal them, how they are confirmed,
// cleared and saved, and how the keyboard reaches the controls. Most tests paint the fixture's
// twelve words, act on the widgets as a user would and read the labels back, taking the expected
// words from this splitter. The save tests replace the file dialog with a scripted chooser. It
// supplies the answer and can change the page while the choice is open, after which the test looks
// at the status line and at a temporary folder.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // Only a space separates words, which is enough for kWords, the one text passed in. The page
    // has to accept tabs and line breaks as well, and a row further down tests that.
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no space after it, so the loop leaves it behind.
  if (!word.empty()) words.push_back(word);
  return words;
}

// Slots count from 1, as the numbers on the cells do. This is the text on screen;
// accessible_text() is what assistive tools get, and the tests check the two separately.
QString shown_word(FirstRunProtectionView& view, int slot) { return view.cell(slot)->word_label()->shown_text(); }

const QString kMask = QString::fromUtf16(kHiddenWordMark);

TEST_F(FirstRunViewTest, PendingWordsShowTwelveCoveredCellsAndTheWordActions) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  EXPECT_EQ(view->title_label()->text(), QStringLiteral("Protect your notes"));
  EXPECT_TRUE(view->body_label()->text().startsWith(QStringLiteral("If you lose these words")));
  EXPECT_TRUE(view->word_panel()->isVisible());
  EXPECT_TRUE(view->word_actions()->isVisible());
  EXPECT_FALSE(view->intro_visible());
  EXPECT_FALSE(view->advisory_label()->isVisible());
  // Saving is possible at once, while confirming waits for the check box.
  EXPECT_TRUE(view->save_button()->isEnabled());
  EXPECT_FALSE(view->confirm_button()->isEnabled());
  EXPECT_EQ(view->confirm_button()->text(), QStringLiteral("I've saved my words"));
  EXPECT_EQ(view->confirm_box()->text(), QStringLiteral("I've saved my 12 recovery words somewhere safe"));
  for (int slot = 1; slot <= 12; ++slot) {
    FirstRunWordCell* cell = view->cell(slot);
    EXPECT_TRUE(cell->isVisible());
    EXPECT_TRUE(cell->isCheckable());
    EXPECT_GE(cell->minimumHeight(), 44);
    EXPECT_EQ(cell->accessibleName(), QString::number(slot));
    EXPECT_EQ(cell->number_label()->text(), QString::number(slot));
    EXPECT_EQ(shown_word(*view, slot), kMask);
    // A covered cell offers only its number to assistive tools, so the word is not read out before
    // the user asks for it.
    EXPECT_EQ(cell->word_label()->accessible_text(), QString::number(slot));
    // The label lies on top of the cell's button and has to let clicks through, or pressing on the
    // word would not toggle the cell.
    EXPECT_TRUE(cell->word_label()->testAttribute(Qt::WA_TransparentForMouseEvents));
  }
  EXPECT_TRUE(shown_actions().empty());
}

TEST_F(FirstRunViewTest, TheAdvisoryShowsAboveTheWordsOnlyWhenAsked) {
  // The last argument asks for the advisory; the empty one before it means no outcome.
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords), {}, true);
  EXPECT_TRUE(view->advisory_label()->isVisible());
  EXPECT_EQ(view->advisory_label()->text(), q(ADVISORY_COPY));
  view->clear_words();
  EXPECT_FALSE(view->advisory_label()->isVisible());
}

TEST_F(FirstRunViewTest, ACellRevealsOnlyItsOwnWordAndHidesItAgain) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // Slot 5 holds "lattice", the fifth word. The loop below then shows that the other eleven cells
  // stayed covered.
  view->cell(5)->click();
  EXPECT_EQ(shown_word(*view, 5), QStringLiteral("lattice"));
  EXPECT_EQ(view->cell(5)->word_label()->accessible_text(), QStringLiteral("lattice"));
  // Fetched once and read again after the cell is covered, so it also shows that the accessible
  // name follows the current state and is not a copy from the first reading.
  QAccessibleInterface* label = QAccessible::queryAccessibleInterface(view->cell(5)->word_label());
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("lattice"));
  for (int slot = 1; slot <= 12; ++slot) {
    if (slot != 5) {
      EXPECT_EQ(shown_word(*view, slot), kMask) << slot;
    }
  }
  view->cell(5)->click();
  EXPECT_EQ(shown_word(*view, 5), kMask);
  EXPECT_EQ(label->text(QAccessible::Name), QStringLiteral("5"));
}

struct WordsCase {
  std::string name;
  std::string words;
  // Whether the text counts as twelve words, which decides both revealing and saving.
  bool valid;
};

void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.name; }

class FirstRunWordsShapeTest : public FirstRunViewTest, public ::testing::WithParamInterface<WordsCase> {};

// Clicks all the cells whatever the text is. With a wrong number of words the clicks must leave
// the mask in place, so a user is not shown part of a phrase that cannot be used.
TEST_P(FirstRunWordsShapeTest, OnlyExactlyTwelveWordsRevealAndSave) {
  const WordsCase& c = GetParam();
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(c.words));
  for (int slot = 1; slot <= 12; ++slot) view->cell(slot)->click();
  const std::vector<std::string> expected = split(kWords);
  for (int slot = 1; slot <= 12; ++slot) {
    // Slot 1 reads expected[0], "orbit". The expected words come from kWords, so a valid row must
    // contain those same words, however they are spaced.
    EXPECT_EQ(shown_word(*view, slot), c.valid ? q(expected[static_cast<std::size_t>(slot - 1)]) : kMask) << slot;
  }
  EXPECT_EQ(view->save_button()->isEnabled(), c.valid);
}

// Eleven and thirteen lie just on either side of the only accepted count. Thirteen starts with the
// twelve good words, so a page that simply took the first twelve would fail. The row with tabs,
// doubled spaces and line breaks must give the same words as the plain one.
INSTANTIATE_TEST_SUITE_P(
    Shapes, FirstRunWordsShapeTest,
    ::testing::Values(WordsCase{"Twelve", std::string(kWords), true},
                      WordsCase{"ExtraSpacesAndLineBreaks",
                                "  orbit  velvet\tcanyon\nember lattice quartz  meadow falcon ripple saddle tundra "
                                "wicker \r\n",
                                true},
                      WordsCase{"Eleven", "orbit velvet canyon ember lattice quartz meadow falcon ripple saddle tundra",
                                false},
                      WordsCase{"Thirteen", std::string(kWords) + " extra", false}, WordsCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

TEST_F(FirstRunViewTest, TheConfirmButtonFollowsTheCheckBoxAndReportsConfirm) {
  QSignalSpy spy(view.get(), &FirstRunProtectionView::action_requested);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  EXPECT_FALSE(view->confirmed());
  // Uses click() on the box, as a user would, so the path from the box to the button is tested and
  // not just the stored state.
  view->confirm_box()->click();
  EXPECT_TRUE(view->confirmed());
  ASSERT_TRUE(view->confirm_button()->isEnabled());
  view->confirm_button()->click();
  ASSERT_EQ(spy.count(), 1);
  // Confirming is reported through the same signal as the page's other actions, under its own
  // name.
  EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("confirm"));
  view->confirm_box()->click();
  EXPECT_FALSE(view->confirm_button()->isEnabled());
  // Clearing the words unticks the box.
  view->confirm_box()->click();
  view->clear_words();
  EXPECT_FALSE(view->confirmed());
  EXPECT_FALSE(view->confirm_button()->isEnabled());
}

TEST_F(FirstRunViewTest, ADispatchDisablesConfirmAndSave) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // Enables the confirm button before the job starts; otherwise finding it disabled afterwards
  // would say nothing about the dispatch.
  view->confirm_box()->click();
  QSignalSpy drained(view.get(), &FirstRunProtectionView::worker_drained);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  ASSERT_TRUE(view->dispatch([gate] {
    gate.wait();
    // An empty result is acceptable here, because the test only looks at the buttons.
    return std::any();
  }));
  EXPECT_FALSE(view->confirm_button()->isEnabled());
  EXPECT_FALSE(view->save_button()->isEnabled());
  release.set_value();
  ASSERT_TRUE(drained.wait(10000));
  // Saving comes back as soon as the job has drained, without another paint, unlike the action
  // button on the introduction.
  EXPECT_TRUE(view->save_button()->isEnabled());
}

// Covering is reversible: the page keeps the words and the state of each cell and only takes them
// off the screen. Clearing, tested further down, drops them.
TEST_F(FirstRunViewTest, CoveringHidesTheWordsAndUncoveringBringsBackTheSameCells) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  view->cell(2)->click();
  view->set_covered(true);
  EXPECT_TRUE(view->cover()->isVisible());
  EXPECT_EQ(view->cover()->objectName(), QStringLiteral("Page"));
  EXPECT_EQ(view->cover()->geometry(), view->rect());
  // A widget can only have focus in an active window, and the platform may not activate the test's
  // window. The second half accepts that case.
  EXPECT_TRUE(view->cover()->hasFocus() || !view->isActiveWindow());
  EXPECT_FALSE(view->word_panel()->isVisible());
  EXPECT_FALSE(view->word_actions()->isVisible());
  EXPECT_FALSE(view->save_button()->isEnabled());
  // The words are still held, which is what allows the uncovered page to show them again without a
  // new paint.
  EXPECT_NE(view->pending(), nullptr);
  // Resized while covered, because a cover that kept its old size would leave part of the page in
  // view.
  view->resize(700, 600);
  EXPECT_EQ(view->cover()->geometry(), view->rect());
  view->set_covered(false);
  EXPECT_FALSE(view->cover()->isVisible());
  EXPECT_TRUE(view->word_panel()->isVisible());
  EXPECT_TRUE(view->word_actions()->isVisible());
  EXPECT_TRUE(view->cell(2)->isChecked());
  // Slot 2 was opened before covering and is still open, showing "velvet".
  EXPECT_EQ(shown_word(*view, 2), QStringLiteral("velvet"));
}

TEST_F(FirstRunViewTest, WordsArrivingUnderTheCoverStayHidden) {
  // The cover goes on first, the reverse of the test above. A paint with words must respect it and
  // not bring the panel to the front.
  view->set_covered(true);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  EXPECT_FALSE(view->word_panel()->isVisible());
  EXPECT_FALSE(view->word_actions()->isVisible());
  EXPECT_TRUE(view->cover()->isVisible());
  view->set_covered(false);
  EXPECT_TRUE(view->word_panel()->isVisible());
}

TEST_F(FirstRunViewTest, ACheckFailedReasonWinsOverPendingWords) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords), {}, false, sealing::GateFailure::CHECK_FAILED);
  EXPECT_EQ(view->title_label()->text(), QStringLiteral("We couldn't check your account's protection"));
  // The words came in the same call as the failure and are dropped, not kept for later.
  EXPECT_EQ(view->pending(), nullptr);
  EXPECT_FALSE(view->word_panel()->isVisible());
}

TEST_F(FirstRunViewTest, AnExistingKeyKeepsTheConfirmationWithoutCells) {
  // With a key already on the device the twelve cells are hidden, but the text, the panel and the
  // check box stay, so the user can still confirm.
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords), custody::EnrolmentOutcome::LOCAL_CUSTODY_PRESENT);
  EXPECT_TRUE(view->body_label()->text().startsWith(QStringLiteral("If you lose these words")));
  EXPECT_TRUE(view->word_panel()->isVisible());
  EXPECT_TRUE(view->confirm_box()->isVisible());
  for (int slot = 1; slot <= 12; ++slot) EXPECT_FALSE(view->cell(slot)->isVisible()) << slot;
}

TEST_F(FirstRunViewTest, ClearingTheWordsDropsThemEverywhere) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // All the cells are opened and a save status is shown, so that each thing checked below really
  // has to be cleared.
  for (int slot = 1; slot <= 12; ++slot) view->cell(slot)->click();
  view->show_save_status(SaveKind::SAVED);
  view->clear_words();
  EXPECT_EQ(view->pending(), nullptr);
  EXPECT_FALSE(view->save_status_label()->isVisible());
  EXPECT_TRUE(view->save_status_label()->text().isEmpty());
  // The save button repeats the status as its accessible description, so an old message must go
  // from there too.
  EXPECT_TRUE(view->save_button()->accessibleDescription().isEmpty());
  EXPECT_FALSE(view->save_button()->isEnabled());
  for (int slot = 1; slot <= 12; ++slot) {
    EXPECT_FALSE(view->cell(slot)->isChecked());
    EXPECT_EQ(shown_word(*view, slot), kMask);
    EXPECT_EQ(view->cell(slot)->accessibleName(), QString::number(slot));
  }
  EXPECT_FALSE(view->word_panel()->isVisible());
  EXPECT_FALSE(view->word_actions()->isVisible());
}

TEST_F(FirstRunViewTest, ClosingThePageClearsTheWords) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  view->cell(1)->click();
  // Closing hides the window but does not destroy the object, which the fixture owns. The state
  // can therefore be read afterwards.
  view->close();
  EXPECT_EQ(view->pending(), nullptr);
  EXPECT_EQ(shown_word(*view, 1), kMask);
  EXPECT_EQ(view->title_label()->text(), QStringLiteral("Checking custody"));
}

// Looks for the words in freed memory after they have been revealed, drawn, covered and cleared.
// It needs AddressSanitizer support in the build and is skipped elsewhere.
TEST_F(FirstRunViewTest, NoCopyOfARevealedWordOutlivesClearing) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  // The two halves of the phrase, six words each, in the plain form in which the page receives it.
  const std::string first = "orbit velvet canyon ember lattice quartz";
  const std::string second = "meadow falcon ripple saddle tundra wicker";
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  {
    // Words are short, so look for each one in its UTF-16 form.
    std::vector<std::string> wide;
    // Builds the bytes of each word as a QString holds them on a little-endian machine: one
    // character byte followed by a zero. "orbit" becomes ten bytes, which plain five-byte text
    // would not match.
    for (const std::string& word : split(kWords)) {
      std::string bytes;
      for (char c : word) {
        bytes += c;
        bytes += '\0';
      }
      wide.push_back(bytes);
    }
    // Looks for "orbit", "lattice", "ripple" and "wicker" in their wide form, plus both halves of
    // the phrase in the plain form.
    test_support::FreedMemoryProbe probe({wide[0], wide[4], wide[8], wide[11], first, second}, 8);
    for (int slot = 1; slot <= 12; ++slot) view->cell(slot)->click();
    // grab() draws the page, so copies made while painting text are covered as well.
    view->grab();
    view->set_covered(true);
    view->set_covered(false);
    view->grab();
    view->clear_words();
    EXPECT_EQ(probe.finish(), std::vector<std::string>());
    // Shows that the probe really saw memory being freed. Without this, a probe that watched
    // nothing would also report no finds.
    EXPECT_GT(probe.freed_blocks(), 0U);
  }
}

// The grid.

TEST_F(FirstRunViewTest, TheGridUsesThreeColumnsAtMostAndFewerAsThePageNarrows) {
  FirstRunWordGrid* grid = view->word_grid();
  EXPECT_EQ(grid->columns(), 3);
  // Widths are given in multiples of the measured cell, so the test does not depend on the font in
  // use.
  const int cell = grid->cell_size().width();
  ASSERT_GT(cell, 0);
  EXPECT_EQ(grid->columns_for(10 * cell), 3);
  // Three cells need two gaps of 8, or 16 in addition to their widths, so 20 is enough. The next
  // check leaves exactly one gap of 8 for two cells.
  EXPECT_EQ(grid->columns_for(3 * cell + 20), 3);
  EXPECT_EQ(grid->columns_for(2 * cell + 8), 2);
  EXPECT_EQ(grid->columns_for(cell), 1);
  // Even a width that cannot hold one cell gives one column, so the number of rows can still be
  // worked out.
  EXPECT_EQ(grid->columns_for(1), 1);
  const int height = grid->cell_size().height();
  // One column means twelve rows and eleven gaps. With cells 44 high that is 528 + 88 = 616, while
  // three columns need four rows and three gaps, 176 + 24 = 200.
  EXPECT_EQ(grid->height_for(cell), 12 * height + 11 * 8);
  EXPECT_EQ(grid->height_for(10 * cell), 4 * height + 3 * 8);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // Narrows the grid directly; the columns must follow from the resize alone, without another
  // paint.
  grid->resize(cell, grid->height());
  EXPECT_EQ(grid->columns(), 1);
  EXPECT_GE(grid->minimumHeight(), 12 * height);
}

// Keyboard and names.

TEST_F(FirstRunViewTest, EveryControlOfTheWordsPageIsReachableByTab) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  std::vector<QWidget*> wanted;
  for (int slot = 1; slot <= 12; ++slot) wanted.push_back(view->cell(slot));
  wanted.push_back(view->save_button());
  wanted.push_back(view->confirm_box());
  wanted.push_back(view->sign_out_button());
  for (QWidget* widget : wanted) EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus) << widget->metaObject()->className();
  // Walk the focus chain from the page once around.
  std::vector<QWidget*> chain;
  QWidget* at = view.get();
  // The chain is a ring that should lead back to the page. The limit ends the test if it does not.
  for (int step = 0; step < 400; ++step) {
    at = at->nextInFocusChain();
    if (at == view.get()) break;
    // The chain also holds hidden, disabled and unfocusable widgets. Keeping those that Tab would
    // stop at is what makes the list match what a user can reach.
    if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) chain.push_back(at);
  }
  for (QWidget* widget : wanted) EXPECT_NE(std::find(chain.begin(), chain.end(), widget), chain.end());
  // The confirm button joins the chain once the box is ticked.
  view->confirm_box()->click();
  // The walk above ran with the box unticked, when this button was disabled and so left out of the
  // list.
  EXPECT_TRUE(view->confirm_button()->isEnabled());
  EXPECT_TRUE(view->confirm_button()->focusPolicy() & Qt::TabFocus);
}

TEST_F(FirstRunViewTest, TheSpaceKeyRevealsAFocusedCell) {
  // Keyboard focus is given only inside the active window.
  QApplication::setActiveWindow(view.get());
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  view->cell(7)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(view->cell(7), Qt::Key_Space);
  EXPECT_EQ(shown_word(*view, 7), QStringLiteral("meadow"));
  // The second press covers the word again, so Space toggles the cell just as a click does.
  QTest::keyClick(view->cell(7), Qt::Key_Space);
  EXPECT_EQ(shown_word(*view, 7), kMask);
}

TEST_F(FirstRunViewTest, TheCoverTakesTheFocusFromTheWords) {
  QApplication::setActiveWindow(view.get());
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  view->cell(1)->setFocus(Qt::TabFocusReason);
  // If focus stayed on a cell, the keyboard could still open a word behind the cover.
  view->set_covered(true);
  EXPECT_EQ(QApplication::focusWidget(), view->cover());
}

TEST_F(FirstRunViewTest, TheIntroductionsControlsAreReachableByTab) {
  view->paint(model_of(GateState::PROTECT_EXISTING));
  std::vector<QWidget*> chain;
  QWidget* at = view.get();
  for (int step = 0; step < 400; ++step) {
    at = at->nextInFocusChain();
    if (at == view.get()) break;
    if (at->isVisible() && at->isEnabled() && (at->focusPolicy() & Qt::TabFocus)) chain.push_back(at);
  }
  // The casts give the list one element type; pointers to different classes could not be deduced
  // together.
  for (QWidget* widget :
       {static_cast<QWidget*>(view->disclosure_button()), static_cast<QWidget*>(view->action("protect")),
        static_cast<QWidget*>(view->action("retry")), static_cast<QWidget*>(view->sign_out_button())}) {
    EXPECT_NE(std::find(chain.begin(), chain.end(), widget), chain.end()) << widget->objectName().toStdString();
  }
  // No word cell is reachable while no words are on the page.
  EXPECT_EQ(std::find(chain.begin(), chain.end(), view->cell(1)), chain.end());
}

TEST_F(FirstRunViewTest, TheChoiceKeepsTheFocusedAnswerAcrossARepaint) {
  QApplication::setActiveWindow(view.get());
  const FirstRunPageModel choice = model_of(GateState::PROTECT_FRESH, FirstRunState::CHOICE);
  view->paint(choice);
  // The first paint of the choice puts focus on the text and not on an answer.
  EXPECT_EQ(QApplication::focusWidget(), view->body_scroll());
  view->action("decline")->setFocus(Qt::TabFocusReason);
  // Paints the same model again, as a host may do at any time. Focus must stay on the answer the
  // user has moved to and not jump back to the text.
  view->paint(choice);
  EXPECT_EQ(QApplication::focusWidget(), view->action("decline"));
}

// Saving.

class ScriptedChooser final : public WordsFileChooser {
 public:
  // An empty answer stands for a dialog that the user cancelled.
  std::optional<ChosenWordsFile> answer;
  std::function<void()> while_open;
  // Lets a test show that the user was not asked at all.
  int calls = 0;
  QString title;
  fs::path proposed;
  QString filters;

  std::optional<ChosenWordsFile> choose(QWidget* /*parent*/, const QString& t, const fs::path& p,
                                        const QString& f) override {
    ++calls;
    title = t;
    proposed = p;
    filters = f;
    // Runs after the question is recorded and before the answer goes back, which is where a lock
    // or an account change would fall while a real dialog is open.
    if (while_open) while_open();
    return answer;
  }
};

std::string read(const fs::path& path) {
  // Binary mode keeps "\r\n" as written. In text mode Windows would turn it into "\n" and the
  // searches for line ends would fail.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FirstRunSaveTest : public FirstRunViewTest {
 protected:
  // Builds a request whose parts all belong to the fixture. It holds a pointer to the chooser, so
  // it must not be used after the test has ended.
  WordsSaveRequest request() {
    WordsSaveRequest r;
    r.chooser = &chooser;
    r.options = app::default_words_file_options();
    // Replaces the default location, so the record goes into a temporary folder of its own, apart
    // from the folder that receives the saved files.
    r.options.save_record = home.path() / "recovery-words-saves";
    r.folder = folder.path();
    return r;
  }

  ScriptedChooser chooser;
  test_support::TempDir folder;
  test_support::TempDir home;
};

TEST_F(FirstRunSaveTest, SavesATextFileAndSaysSo) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  chooser.answer = ChosenWordsFile{folder.path() / "my words.txt", std::string(kWordsTextFilter)};
  EXPECT_EQ(save_first_run_words(view.get(), request()), SaveKind::SAVED);
  EXPECT_EQ(chooser.title, QStringLiteral("Save recovery words"));
  EXPECT_EQ(chooser.proposed, folder.path() / "Elvarin recovery words.txt");
  EXPECT_EQ(chooser.filters, QStringLiteral("Text file (*.txt);;Word document (*.docx)"));
  const std::string text = read(folder.path() / "my words.txt");
  // The number, the word and the Windows line end are matched together, so a word in the wrong
  // position fails.
  EXPECT_NE(text.find("1. orbit\r\n"), std::string::npos);
  EXPECT_NE(text.find("12. wicker\r\n"), std::string::npos);
  EXPECT_EQ(view->save_status_label()->text(), QStringLiteral("Saved. Keep the file somewhere safe."));
  EXPECT_TRUE(view->save_status_label()->isVisible());
  EXPECT_EQ(view->save_button()->accessibleDescription(), view->save_status_label()->text());
}

TEST_F(FirstRunSaveTest, TheWordFilterSavesAWordDocumentUnderItsOwnName) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // The chosen name ends in .txt but the filter is the Word one. The filter wins: words.txt is
  // saved as words.docx and no file is left under the first name.
  chooser.answer = ChosenWordsFile{folder.path() / "words.txt", std::string(kWordsWordFilter)};
  EXPECT_EQ(save_first_run_words(view.get(), request()), SaveKind::SAVED);
  EXPECT_FALSE(fs::exists(folder.path() / "words.txt"));
  const std::string bytes = read(folder.path() / "words.docx");
  const auto parts = document_export::unpack(std::as_bytes(std::span(bytes.data(), bytes.size())));
  // A .docx file is a package of parts, and this one carries the document's text. at() throws if
  // it is absent, which fails the test.
  const std::string& body = parts.at("word/document.xml");
  for (const std::string& word : split(kWords)) EXPECT_NE(body.find(word), std::string::npos) << word;
}

struct SaveStatusCase {
  std::string name;
  // Prepares the folder and the chooser's answer just before the save, with the paths of the
  // running test.
  std::function<void(ScriptedChooser&, const fs::path&)> arrange;
  SaveKind kind;
  std::string text;
};

void PrintTo(const SaveStatusCase& c, std::ostream* out) { *out << c.name; }

class FirstRunSaveStatusTest : public FirstRunSaveTest, public ::testing::WithParamInterface<SaveStatusCase> {};

TEST_P(FirstRunSaveStatusTest, ReportsHowTheSaveEnded) {
  const SaveStatusCase& c = GetParam();
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  c.arrange(chooser, folder.path());
  EXPECT_EQ(save_first_run_words(view.get(), request()), c.kind);
  EXPECT_EQ(view->save_status_label()->text(), q(c.text));
  // The label and the lookup function are both compared with the expected text, so the page cannot
  // drift from the shared wording.
  EXPECT_EQ(q(save_file_status(c.kind)), q(c.text));
  // The words stay on the page whatever happened.
  EXPECT_NE(view->pending(), nullptr);
}

// Cancelled, name taken and folder missing each need their own message, because the user has to do
// something different next. In all three the words must still be on the page for another try.
INSTANTIATE_TEST_SUITE_P(
    Endings, FirstRunSaveStatusTest,
    ::testing::Values(
        SaveStatusCase{"Cancelled", [](ScriptedChooser& c, const fs::path&) { c.answer.reset(); }, SaveKind::NOT_SAVED,
                       "Not saved. You can try again, or write them down."},
        SaveStatusCase{"NameTaken",
                       [](ScriptedChooser& c, const fs::path& folder) {
                         // The temporary stream closes at the end of this statement, so the file
                         // is complete before the save begins. The answer is "words" without an
                         // extension, so the clash appears only once ".docx" has been added.
                         std::ofstream(folder / "words.docx") << "someone else's";
                         c.answer = ChosenWordsFile{folder / "words", std::string(kWordsWordFilter)};
                       },
                       SaveKind::EXISTS, "A different file with that name already exists. Choose another name."},
        SaveStatusCase{"FolderMissing",
                       [](ScriptedChooser& c, const fs::path& folder) {
                         // The folder "gone" is not created, so the file cannot be written there.
                         c.answer = ChosenWordsFile{folder / "gone" / "words.txt", std::string(kWordsTextFilter)};
                       },
                       SaveKind::FAILED,
                       "Couldn't save the file. Your words are still here, so write them down or try again."}),
    [](const ::testing::TestParamInfo<SaveStatusCase>& info) { return info.param.name; });

TEST_F(FirstRunSaveTest, AFailureNamesNoWord) {
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  chooser.answer = ChosenWordsFile{folder.path() / "gone" / "words.txt", std::string(kWordsTextFilter)};
  // The result is ignored because the table above already checks it; this test is about the
  // wording of the message.
  save_first_run_words(view.get(), request());
  for (const std::string& word : split(kWords)) {
    EXPECT_FALSE(view->save_status_label()->text().contains(q(word))) << word;
  }
}

TEST_F(FirstRunSaveTest, ASaveWhoseWordsWentWhileTheDialogWasOpenWritesNothing) {
  // Three ways for words to leave the screen during the dialog. Covering keeps them on the page
  // but out of sight, while the other two drop them. The save must be abandoned in all three.
  const std::vector<std::pair<std::string, std::function<void(FirstRunProtectionView&)>>> interruptions = {
      {"covered", [](FirstRunProtectionView& v) { v.set_covered(true); }},
      {"hidden", [](FirstRunProtectionView& v) { v.paint_hidden(HiddenReason::LOCKED_SESSION); }},
      {"account", [](FirstRunProtectionView& v) { v.clear_account_content(); }}};
  for (const auto& [name, interrupt] : interruptions) {
    // The first round leaves the page covered. Without this, the next save would be turned away
    // before the chooser opened and the interruption would not run.
    view->set_covered(false);
    view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
    chooser.answer = ChosenWordsFile{folder.path() / (name + ".txt"), std::string(kWordsTextFilter)};
    // The copy in the capture list is needed because a structured binding cannot be captured by
    // its plain name in C++17.
    chooser.while_open = [this, interrupt = interrupt] { interrupt(*view); };
    // No value means the save was abandoned, which differs from NOT_SAVED for a user who cancels.
    // An abandoned save also leaves the status line empty.
    EXPECT_EQ(save_first_run_words(view.get(), request()), std::nullopt) << name;
    EXPECT_FALSE(fs::exists(folder.path() / (name + ".txt"))) << name;
    EXPECT_TRUE(view->save_status_label()->text().isEmpty()) << name;
  }
  // A host that says the attempt moved on abandons too.
  view->set_covered(false);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  // Removes the interruption, so that only still_current can stop this save.
  chooser.while_open = nullptr;
  chooser.answer = ChosenWordsFile{folder.path() / "late.txt", std::string(kWordsTextFilter)};
  WordsSaveRequest r = request();
  r.still_current = [] { return false; };
  EXPECT_EQ(save_first_run_words(view.get(), r), std::nullopt);
  EXPECT_FALSE(fs::exists(folder.path() / "late.txt"));
}

TEST_F(FirstRunSaveTest, NothingIsAskedWithoutWordsOrUnderTheCover) {
  // A new page has no words, so this call ends early for lack of them; the second one ends early
  // because of the cover.
  EXPECT_EQ(save_first_run_words(view.get(), request()), std::nullopt);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  view->set_covered(true);
  EXPECT_EQ(save_first_run_words(view.get(), request()), std::nullopt);
  EXPECT_EQ(chooser.calls, 0);
}

TEST_F(FirstRunSaveTest, TheSaveButtonAsksTheHost) {
  QSignalSpy spy(view.get(), &FirstRunProtectionView::save_words_requested);
  view->paint(model_of(GateState::PROTECT_FRESH), words_of(kWords));
  EXPECT_EQ(view->save_button()->text(), QStringLiteral("Save to a file"));
  view->save_button()->click();
  // The button only sends a signal. The host decides when to call save_first_run_words(), so no
  // file is chosen or written here.
  EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace elvarin::ui::testing_first_run
