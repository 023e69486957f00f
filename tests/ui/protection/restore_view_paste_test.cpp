// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The paste panel, the clipboard and what is left of the phrase in memory.
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include "crypto/recovery_secret_codec.h"
#include "restore_view_fixture.h"
#include "support/freed_memory_probe.h"

namespace elvarin::ui::testing_restore {
namespace {

// A valid phrase (a published BIP39 vector) and ones the decoder refuses.
constexpr std::string_view kValid = "legal winner thank year wave sausage worth useful legal winner thank yellow";

class RestorePasteTest : public RestoreViewTest {
 protected:
  void SetUp() override {
    RestoreViewTest::SetUp();
    QGuiApplication::clipboard()->clear();
  }
  void TearDown() override {
    RestoreViewTest::TearDown();
    QGuiApplication::clipboard()->clear();
  }
  static void copy_to_clipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }
  QString feedback() const { return view->paste_feedback_label()->text(); }
};

TEST_F(RestorePasteTest, PastingNumberedWordsFillsThePlainWords) {
  make_settings();
  open_resting();
  copy_to_clipboard(QStringLiteral("1. legal\n2. winner\n3. thank\n"));
  view->paste_button()->click();
  EXPECT_EQ(view->words_field()->text(), QStringLiteral("legal winner thank"));
  EXPECT_EQ(view->words_field()->cursorPosition(), view->words_field()->text().size());
  EXPECT_TRUE(view->words_field()->hasFocus());
  EXPECT_EQ(feedback(), QStringLiteral("Recovery words pasted. Check them, then restore."));
  EXPECT_TRUE(view->clear_copied_button()->isVisibleTo(view.get()));
  EXPECT_EQ(announced_texts().back(), QStringLiteral("Recovery words pasted"));
  EXPECT_TRUE(view->submit_button()->isEnabled());
}

TEST_F(RestorePasteTest, ABlankOrOverlongPasteLeavesTheFieldAndSaysWhy) {
  make_settings();
  open_resting();
  view->words_field()->setText(QStringLiteral("typed"));
  struct Case {
    QString clipboard;
    const char* message;
  };
  for (const Case& c : {Case{QStringLiteral(" \u00a0\n"),
                             "There's no text to paste. Copy your 12 recovery words, then "
                             "try again."},
                        Case{QString(4097, QLatin1Char('a')), "That paste is too long to be recovery words."}}) {
    copy_to_clipboard(c.clipboard);
    view->paste_button()->click();
    EXPECT_EQ(view->words_field()->text(), QStringLiteral("typed"));
    EXPECT_EQ(feedback(), QString::fromUtf8(c.message));
    EXPECT_EQ(announced_texts().back(), QString::fromUtf8(c.message));
    EXPECT_FALSE(view->clear_copied_button()->isVisibleTo(view.get()));
  }
}

TEST_F(RestorePasteTest, ClearCopiedWordsEmptiesTheClipboard) {
  make_settings();
  open_resting();
  copy_to_clipboard(q(kValid));
  view->paste_button()->click();
  view->clear_copied_button()->click();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  EXPECT_EQ(feedback(),
            QStringLiteral("Cleared from the clipboard on this PC. Clipboard history may still hold a copy."));
  EXPECT_FALSE(view->clear_copied_button()->isVisibleTo(view.get()));
  EXPECT_EQ(view->words_field()->text(), q(kValid));
}

TEST_F(RestorePasteTest, CopyingAnythingElseWithdrawsTheClear) {
  make_settings();
  open_resting();
  copy_to_clipboard(q(kValid));
  view->paste_button()->click();
  copy_to_clipboard(QStringLiteral("a link from a browser"));
  EXPECT_FALSE(view->clear_copied_button()->isVisibleTo(view.get()));
  EXPECT_EQ(feedback(), QStringLiteral("Recovery words pasted. Check them, then restore."));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a link from a browser"));
}

TEST_F(RestorePasteTest, TypingResetsThePanel) {
  make_settings();
  open_resting();
  copy_to_clipboard(q(kValid));
  view->paste_button()->click();
  QTest::keyClick(view->words_field(), Qt::Key_Backspace);
  EXPECT_TRUE(feedback().isEmpty());
  EXPECT_FALSE(view->clear_copied_button()->isVisibleTo(view.get()));
  // The clipboard still holds the words, but the screen no longer clears it.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), q(kValid));
}

TEST_F(RestorePasteTest, NothingIsPastedBeforeTheScreenOpens) {
  make_settings();
  copy_to_clipboard(q(kValid));
  EXPECT_FALSE(view->paste_button()->isEnabled());
  view->paste_button()->click();
  EXPECT_TRUE(view->words_field()->text().isEmpty());
}

// The decoder behind the runner judges what the field sent; the screen only
// paints its verdict. Each case goes through the paste button as a person
// would send it.
struct PhraseCase {
  std::string name;
  std::string pasted;
  bool accepted;
};
std::ostream& operator<<(std::ostream& out, const PhraseCase& c) { return out << c.name; }

class RestorePhraseTest : public RestorePasteTest, public ::testing::WithParamInterface<PhraseCase> {};

TEST_P(RestorePhraseTest, TheVerdictComesFromTheDecoder) {
  runs.submit_override = [this](security::SecureBytes phrase, RestoreCompletion done) {
    runs.phrases.emplace_back(phrase.text());
    try {
      (void)crypto::default_recovery_codec().decode_any(phrase.text());
      done(RestorationOutcome(RestorationState::RESTORED));
    } catch (const crypto::RecoverySecretError&) {
      done(RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 4));
    }
  };
  make_settings();
  open_resting();
  copy_to_clipboard(q(GetParam().pasted));
  view->paste_button()->click();
  view->submit_button()->click();
  ASSERT_EQ(runs.phrases.size(), 1U);
  EXPECT_EQ(status_title(),
            GetParam().accepted ? QStringLiteral("Restoration complete") : QStringLiteral("Those words did not work"));
  EXPECT_EQ(view->words_field()->isEnabled(), !GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Phrases, RestorePhraseTest,
    ::testing::Values(
        PhraseCase{"Valid", std::string(kValid), true},
        PhraseCase{"ValidNumberedOnLines",
                   "1. legal\n2. winner\n3. thank\n4. year\n5. wave\n6. sausage\n7. worth\n8. useful\n9. legal\n10. "
                   "winner\n11. thank\n12. yellow\n",
                   true},
        PhraseCase{"ValidInCapitals", "LEGAL WINNER THANK YEAR WAVE SAUSAGE WORTH USEFUL LEGAL WINNER THANK YELLOW",
                   true},
        PhraseCase{"ElevenWords", "legal winner thank year wave sausage worth useful legal winner thank", false},
        PhraseCase{"ThirteenWords",
                   "legal winner thank year wave sausage worth useful legal winner thank yellow yellow", false},
        PhraseCase{"AWordNotInTheList", "legal winner thank year wave sausage worth useful legal winner thank elvarin",
                   false},
        PhraseCase{"WrongChecksum", "legal winner thank year wave sausage worth useful legal winner thank thank",
                   false}),
    [](const ::testing::TestParamInfo<PhraseCase>& info) { return info.param.name; });

// UTF-16, as the field's buffers hold it.
std::string utf16_bytes(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST_F(RestorePasteTest, NoCopyOfThePhraseOutlivesTheSubmit) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  const std::string phrase(kValid);
  const std::string wide = utf16_bytes(phrase);
  make_settings();
  open_resting();
  copy_to_clipboard(q(phrase));
  view->paste_button()->click();
  view->clear_copied_button()->click();
  ASSERT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  ASSERT_EQ(view->words_field()->text(), q(phrase));
  // Compare only inside the watch; the runner's copy is the one the test
  // keeps, and it wipes itself.
  runs.submit_override = [this](security::SecureBytes received, RestoreCompletion done) {
    runs.phrases.emplace_back(received.size(), 'x');
    runs.submits.push_back(std::move(done));
  };
  {
    test_support::FreedMemoryProbe probe({phrase, wide}, 16);
    view->submit_button()->click();
    runs.submits.back()(RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 3));
    view->hide();
    view.reset();
    runs.submits.clear();
    EXPECT_EQ(probe.finish(), std::vector<std::string>());
    EXPECT_GT(probe.freed_blocks(), 0U);
  }
  EXPECT_EQ(runs.phrases, std::vector<std::string>{std::string(phrase.size(), 'x')});
}

TEST_F(RestorePasteTest, NoCopyOfThePhraseOutlivesEmptyingTheField) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs the AddressSanitizer build";
  const std::string phrase(kValid);
  const std::string wide = utf16_bytes(phrase);
  make_settings();
  open_resting();
  view->words_field()->setText(q(phrase));
  {
    test_support::FreedMemoryProbe probe({phrase, wide}, 16);
    view->clear_entry();
    view.reset();
    EXPECT_EQ(probe.finish(), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace elvarin::ui::testing_restore
