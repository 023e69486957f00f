// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/custody_status_summary.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace elvarin::protection {
namespace {

using custody::CustodyPresentation;
using custody::PresentationState;
using custody::Reason;

struct SummaryCase {
  std::string name;
  CustodyPresentation presentation;
  StatusSummary expected;
};
std::ostream& operator<<(std::ostream& out, const SummaryCase& c) { return out << c.name; }

CustodyPresentation bare(PresentationState state) { return CustodyPresentation(state); }

class SummaryTableTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTableTest, AnswersTheStatesTreatment) {
  EXPECT_EQ(describe(GetParam().presentation), GetParam().expected);
}

const std::string kRotated = "Your account's key changed on another device";

INSTANTIATE_TEST_SUITE_P(
    EveryState, SummaryTableTest,
    ::testing::Values(
        SummaryCase{"checking",
                    bare(PresentationState::CHECKING),
                    {"Checking recovery key\u2026", "arrow_clockwise", "neutral"}},
        SummaryCase{"current",
                    CustodyPresentation(PresentationState::CURRENT, {.rrev = 3, .confirmed_at = 1'700'000'000.0}),
                    {"Recovery key is current", "checkmark_circle", "success"}},
        SummaryCase{"another_device",
                    bare(PresentationState::ANOTHER_DEVICE_HOLDS_KEY),
                    {"Key held on another device", "key", "neutral"}},
        SummaryCase{"paired_only",
                    bare(PresentationState::PAIRED_DEVICE_ONLY),
                    {"Notes available on this device", "info", "neutral"}},
        SummaryCase{"no_custody",
                    bare(PresentationState::NO_CUSTODY_ON_THIS_DEVICE),
                    {"No recovery key on this device", "key", "neutral"}},
        // Pending and setup in progress share one headline and treatment.
        SummaryCase{"pending", bare(PresentationState::PENDING), {"Recovery setup unfinished", "warning", "warning"}},
        SummaryCase{"setup_in_progress",
                    bare(PresentationState::SETUP_IN_PROGRESS),
                    {"Recovery setup unfinished", "warning", "warning"}},
        SummaryCase{"stale",
                    CustodyPresentation(PresentationState::STALE, {.local_rrev = 1, .server_rrev = 2}),
                    {"Saved words need updating", "warning", "warning"}},
        SummaryCase{"not_available",
                    bare(PresentationState::NOT_AVAILABLE_FOR_THIS_ACCOUNT),
                    {"Recovery key not available yet", "lock_closed", "neutral"}},
        SummaryCase{"rotated", bare(PresentationState::ROTATED_ON_ANOTHER_DEVICE), {kRotated, "key", "warning"}},
        SummaryCase{"rotated_no_copy", bare(PresentationState::ROTATED_NO_RECOVERY_COPY), {kRotated, "key", "warning"}},
        // Whatever the reason, an unknown state keeps one headline; the
        // reason shows only in the body.
        SummaryCase{"unknown_offline",
                    CustodyPresentation::unknown(Reason::OFFLINE),
                    {"Recovery key not confirmed", "question_circle", "question"}},
        SummaryCase{"unknown_sign_in",
                    CustodyPresentation::unknown(Reason::SIGN_IN_NEEDED),
                    {"Recovery key not confirmed", "question_circle", "question"}},
        SummaryCase{"unknown_ambiguous",
                    CustodyPresentation::unknown(Reason::CUSTODY_AMBIGUOUS),
                    {"Recovery key not confirmed", "question_circle", "question"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::protection
