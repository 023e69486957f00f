// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/meeting_edits/meeting_edits_eligibility.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace elvarin::ui {
namespace {

constexpr char kAccount[] = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

NotesEligibilityFacts confirmed_plaintext() {
  NotesEligibilityFacts facts;
  facts.account_id = kAccount;
  facts.reported_id = kAccount;
  facts.mode = sealing::ContentMode::PLAINTEXT;
  facts.read_settled = true;
  facts.credential_boundary = 4;
  facts.snapshot = {std::string(kAccount), sealing::FieldAuthority::PLAINTEXT_AFFIRMED, 4};
  return facts;
}

struct Case {
  const char* name;
  std::function<void(NotesEligibilityFacts&)> change;
  bool eligible;
  std::string_view text;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
};

class NotesEligibilityTest : public ::testing::TestWithParam<Case> {};

TEST_P(NotesEligibilityTest, AnswersTheGateAndItsText) {
  NotesEligibilityFacts facts = confirmed_plaintext();
  GetParam().change(facts);
  const NotesEligibility answer = notes_generation_eligibility(facts);
  EXPECT_EQ(answer.eligible, GetParam().eligible);
  EXPECT_EQ(answer.text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, NotesEligibilityTest,
    ::testing::Values(
        Case{"ConfirmedPlaintext", [](NotesEligibilityFacts&) {}, true, ""},
        Case{"ReportedInUpperCaseWithBlanks",
             [](NotesEligibilityFacts& f) { f.reported_id = " 0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B "; }, true, ""},
        Case{"ReadFailed", [](NotesEligibilityFacts& f) { f.read_failed = true; }, false, kNotesUnconfirmedText},
        Case{"NoAccount", [](NotesEligibilityFacts& f) { f.account_id.reset(); }, false, kNotesUnconfirmedText},
        Case{"BlankAccount", [](NotesEligibilityFacts& f) { f.account_id = "  "; }, false, kNotesUnconfirmedText},
        Case{"OtherReportedAccount",
             [](NotesEligibilityFacts& f) { f.reported_id = "0190a1b2-c3d4-7e5f-8a9b-000000000000"; }, false,
             kNotesUnconfirmedText},
        Case{"ReadNotSettled", [](NotesEligibilityFacts& f) { f.read_settled = false; }, false, kNotesUnconfirmedText},
        Case{"Sealed", [](NotesEligibilityFacts& f) { f.mode = sealing::ContentMode::SEALED; }, false,
             kNotesProtectedText},
        Case{"Sealing", [](NotesEligibilityFacts& f) { f.mode = sealing::ContentMode::SEALING; }, false,
             kNotesProtectedText},
        Case{"AuthorityUnresolved",
             [](NotesEligibilityFacts& f) { f.snapshot.authority = sealing::FieldAuthority::UNRESOLVED; }, false,
             kNotesUnconfirmedText},
        Case{"SnapshotForAnotherBoundary", [](NotesEligibilityFacts& f) { f.snapshot.credential_boundary = 3; }, false,
             kNotesUnconfirmedText},
        Case{"SnapshotForNoAccount", [](NotesEligibilityFacts& f) { f.snapshot.account_id.reset(); }, false,
             kNotesUnconfirmedText}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::ui
