// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/restore_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/copy/copy.h"
#include "protection_logic/recovery_ui_copy.h"

namespace elvarin::protection {
namespace {

using custody::CopyKeys;
using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using custody::RestorePath;

TEST(RecoveryUiCopyTest, HoldsTheTwentyFourKeysAndRefusesOthers) {
  EXPECT_EQ(recovery_ui_copy().size(), 24U);
  std::set<std::string_view> keys;
  for (const auto& entry : recovery_ui_copy()) {
    EXPECT_FALSE(entry.text.empty()) << entry.key;
    keys.insert(entry.key);
  }
  EXPECT_EQ(keys.size(), 24U);
  EXPECT_EQ(recovery_ui_text("paste.action"), "Paste words");
  EXPECT_EQ(recovery_ui_text("summary.checking"), "Checking recovery key\u2026");
  EXPECT_THROW(recovery_ui_text("paste.missing"), core::KeyError);
}

struct TerminalCase {
  std::string name;
  RestorationOutcome outcome;
  bool terminal;
};
std::ostream& operator<<(std::ostream& out, const TerminalCase& c) { return out << c.name; }

class TerminalOutcomeTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalOutcomeTest, Classifies) {
  EXPECT_EQ(is_terminal_outcome(GetParam().outcome), GetParam().terminal) << GetParam().outcome;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TerminalOutcomeTest,
    testing::Values(
        TerminalCase{"EligibleWords", RestorationOutcome::eligible_words(3), false},
        TerminalCase{"EligibleWordsNoneLeft", RestorationOutcome::eligible_words(0), true},
        TerminalCase{"WrongPhraseWithTries", RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 2), false},
        TerminalCase{"WrongPhraseLastTry", RestorationOutcome::refused(RestorationRefusal::WRONG_PHRASE, 0), true},
        TerminalCase{"WrongAccount", RestorationOutcome::refused(RestorationRefusal::WRONG_ACCOUNT), true},
        TerminalCase{"Exhausted", RestorationOutcome::refused(RestorationRefusal::ATTEMPTS_EXHAUSTED), true},
        TerminalCase{"NoKey", RestorationOutcome::refused(RestorationRefusal::KEY_NOT_REGISTERED), true},
        TerminalCase{"NoBlob", RestorationOutcome::refused(RestorationRefusal::NO_RECOVERY_BLOB), true},
        TerminalCase{"Unsupported", RestorationOutcome::refused(RestorationRefusal::UNSUPPORTED_VERSION), true},
        TerminalCase{"Offline", RestorationOutcome::refused(RestorationRefusal::OFFLINE), false},
        TerminalCase{"Pairing", RestorationOutcome(RestorationState::ELIGIBLE_PAIRING), true},
        TerminalCase{"NotAvailable", RestorationOutcome(RestorationState::NOT_AVAILABLE), true},
        TerminalCase{"Ambiguous", RestorationOutcome(RestorationState::BLOCKED_AMBIGUOUS), true},
        TerminalCase{"Erased", RestorationOutcome(RestorationState::ERASED_SUBJECT), true},
        TerminalCase{"Revoked", RestorationOutcome(RestorationState::REVOKED), true},
        TerminalCase{"Restored", RestorationOutcome(RestorationState::RESTORED), false},
        TerminalCase{"NotConfirmed", RestorationOutcome(RestorationState::NOT_YET_CONFIRMED), false}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

TEST(RestoreCopyChoiceTest, BlockingFormPaintsItsOwnPairs) {
  const RestorationOutcome restored(RestorationState::RESTORED);
  const RestorationOutcome unconfirmed(RestorationState::NOT_YET_CONFIRMED);
  EXPECT_EQ(restore_copy_choice(restored, RestorePath::OPEN, true, false),
            (CopyKeys{"restoration.finishing.title", "restoration.finishing.body"}));
  EXPECT_EQ(restore_copy_choice(restored, RestorePath::OPEN, false, false), std::nullopt);
  EXPECT_EQ(restore_copy_choice(restored, RestorePath::SUBMIT, false, false),
            (CopyKeys{"restoration.restored.title", "restoration.restored.body"}));
  EXPECT_EQ(restore_copy_choice(unconfirmed, RestorePath::OPEN, true, true),
            (CopyKeys{"restoration.blocking.reconciling.title", "restoration.blocking.reconciling.body"}));
  EXPECT_EQ(restore_copy_choice(unconfirmed, RestorePath::OPEN, true, false),
            (CopyKeys{"restoration.not_confirmed.title", "restoration.not_confirmed.body"}));
}

TEST(ResolveStatusTest, OwnWordingComesFirstAndTheRestoredBodyIsFilled) {
  EXPECT_EQ(resolve_status({"restoration.finishing.title", "restoration.finishing.body"}, ""),
            (StatusTexts{"Key restored \u2014 finishing secure sync",
                         "Your notes are being brought back. This finishes on its own."}));
  EXPECT_EQ(resolve_status({"restoration.refused.words.title", "restoration.refused.words.body"}, ""),
            (StatusTexts{"Those words did not work",
                         "Check all 12 words and their order, then try again. If they still do not work, use a "
                         "device that already holds your keys."}));
  const StatusTexts restored =
      resolve_status({"restoration.restored.title", "restoration.restored.body"}, "2026-03-04 05:06 UTC");
  EXPECT_EQ(restored.title, "Restoration complete");
  EXPECT_NE(restored.body.find("restored on 2026-03-04 05:06 UTC."), std::string::npos) << restored.body;
}

TEST(ResolveStatusTest, RefusesKeysItCannotFill) {
  // Another templated body of the shared table.
  try {
    resolve_status({"restoration.restored.title", "pairing.installed.body"}, "x");
    FAIL() << "filled a field it does not know";
  } catch (const core::MissingCopyFieldError& error) {
    EXPECT_STREQ(error.what(), "pairing.installed.body is not a field this screen can fill");
  }
  EXPECT_THROW(resolve_status({"restoration.nothing.title", "restoration.failed.body"}, ""), core::UnknownCopyKeyError);
}

TEST(FormatRestoredOnTest, WritesUtcMinutes) { EXPECT_EQ(format_restored_on(1772600765.9), "2026-03-04 05:06 UTC"); }

}  // namespace
}  // namespace elvarin::protection
