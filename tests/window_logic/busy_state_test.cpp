// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/busy_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace elvarin::window_logic {
namespace {

// Runs account_boundary_busy and busy_reason_text over a table of cases, and
// account_work_in_flight over a list of flags. Each BusyCase carries a function that changes a
// fresh BusyState; the test body then compares two busy answers, with and without the second
// argument, and the reason text with the row. The last test works without the table: it sets one
// AccountWork flag at a time through member pointers, so no flag can hide behind another.
struct BusyCase {
  const char* name;
  // May be null, as in the idle row, which then checks a default BusyState. The test body has to
  // look before calling, because calling an empty std::function throws.
  std::function<void(BusyState&)> set;
  bool busy;
  // The answer expected when false is passed as the second argument. It differs from busy only in
  // the rows that set nothing but pipelines_in_flight or pipeline_thread; live_thread still
  // counts, though it shares their reason text.
  bool busy_without_processing;
  std::string reasons;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name in
// failures instead of its raw bytes.
void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.name; }

class BusyStateTest : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyStateTest, AnswersAndNamesTheReasons) {
  const auto& c = GetParam();
  BusyState state;
  if (c.set) c.set(state);
  EXPECT_EQ(account_boundary_busy(state), c.busy);
  EXPECT_EQ(account_boundary_busy(state, false), c.busy_without_processing);
  EXPECT_EQ(busy_reason_text(state), c.reasons);
}

// The rows also fix how reasons are joined: one stands alone, two are joined by ", and ", and
// longer lists use commas with ", and " before the last. The idle state still yields a general
// sentence, so the text is not empty when nothing is busy. The "everything" row fills BusyState by
// position, so adding or reordering its fields changes what that row sets.
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyStateTest,
    ::testing::Values(
        BusyCase{"idle", nullptr, false, false, "work is still in progress"},
        BusyCase{"recording", [](auto& s) { s.recording = true; }, true, true, "transcription is in progress"},
        BusyCase{"one_pipeline", [](auto& s) { s.pipelines_in_flight = 1; }, true, false,
                 "a meeting is still being processed"},
        BusyCase{"two_pipelines", [](auto& s) { s.pipelines_in_flight = 2; }, true, false,
                 "some meetings are still being processed"},
        BusyCase{"pipeline_thread_only", [](auto& s) { s.pipeline_thread = true; }, true, false,
                 "a meeting is still being processed"},
        BusyCase{"live_thread_only", [](auto& s) { s.live_thread = true; }, true, true,
                 "a meeting is still being processed"},
        BusyCase{"sync", [](auto& s) { s.sync_thread = true; }, true, true, "sync is running"},
        BusyCase{"notes", [](auto& s) { s.notes_thread = true; }, true, true, "notes are being generated"},
        BusyCase{"ui_mutation", [](auto& s) { s.ui_mutation_in_flight = true; }, true, true,
                 "an edit is still syncing"},
        BusyCase{"dialog_thread", [](auto& s) { s.dialog_thread_running = true; }, true, true,
                 "a sharing action is finishing"},
        BusyCase{"browser_sign_in", [](auto& s) { s.browser_auth = true; }, true, true, "sign-in is in progress"},
        BusyCase{"account_action", [](auto& s) { s.account_action = true; }, true, true, "sign-in is in progress"},
        BusyCase{"both_sign_in_kinds_name_one_reason",
                 [](auto& s) {
                   // Both flags map to the same words, so the text has to name them once instead
                   // of repeating the reason.
                   s.browser_auth = true;
                   s.account_action = true;
                 },
                 true, true, "sign-in is in progress"},
        BusyCase{"recording_and_sync",
                 [](auto& s) {
                   s.recording = true;
                   s.sync_thread = true;
                 },
                 true, true, "transcription is in progress, and sync is running"},
        BusyCase{"sync_and_notes",
                 [](auto& s) {
                   s.sync_thread = true;
                   s.notes_thread = true;
                 },
                 true, true, "sync is running, and notes are being generated"},
        BusyCase{"everything", [](auto& s) { s = BusyState{true, 3, true, true, true, true, true, true, true, true}; },
                 true, true,
                 "transcription is in progress, some meetings are still being processed, sync is running, notes "
                 "are being generated, an edit is still syncing, a sharing action is finishing, and sign-in is in "
                 "progress"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountWorkInFlightTest, AnySingleFlagCounts) {
  // The list is written by hand: a flag added to AccountWork is not tested until its pointer is
  // added here.
  bool AccountWork::*const flags[] = {&AccountWork::recording,           &AccountWork::processing,
                                      &AccountWork::pipeline_worker,     &AccountWork::sync_worker,
                                      &AccountWork::notes_worker,        &AccountWork::live_worker,
                                      &AccountWork::browser_auth_active, &AccountWork::account_action_active};
  EXPECT_FALSE(account_work_in_flight(AccountWork{}));
  for (const auto flag : flags) {
    // A new object for each pass clears the flag set by the previous one.
    AccountWork work;
    work.*flag = true;
    EXPECT_TRUE(account_work_in_flight(work));
  }
}

}  // namespace
}  // namespace elvarin::window_logic
