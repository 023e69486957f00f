// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/recovery_decision.h"

#include <gtest/gtest.h>

#include "core/diagnostics/vocabulary.h"
#include "transcription_test_support.h"

namespace elvarin::transcription {
namespace {

using RecoveryDecisionTest = TranscriptionFixture;

// Walks the three vocabularies and logs one record per token, holding the other two fields at
// fixed tokens. A token added to a vocabulary is covered without a change here.
TEST_F(RecoveryDecisionTest, EveryTriggerActionAndReasonIsWritten) {
  namespace diagnostics = core::diagnostics;
  std::size_t expected = 0;
  for (const auto& [vocabulary, field] :
       {std::pair{&diagnostics::kRecoveryTriggers, "trigger"}, std::pair{&diagnostics::kRecoveryActions, "action"},
        std::pair{&diagnostics::kRecoveryReasons, "reason"}}) {
    for (const std::string_view token : vocabulary->tokens()) {
      // Only the field under test takes the token: the reason "proof_absent" is logged with
      // trigger "retry" and action "retain".
      const std::string_view trigger = std::string_view(field) == "trigger" ? token : "retry";
      const std::string_view action = std::string_view(field) == "action" ? token : "retain";
      const std::string_view reason = std::string_view(field) == "reason" ? token : "user_kept";
      log_recovery_decision(nullptr, trigger, true, action, reason);
      ++expected;
      const auto written = records("recovery.decision");
      // The log is read again after every call, so a dropped record stops the test at its own
      // token, before back() is used.
      ASSERT_EQ(written.size(), expected) << token;
      EXPECT_EQ(written.back()[field], std::string(token));
    }
  }
}

TEST_F(RecoveryDecisionTest, WithoutATranscriberTheTranscriptFieldsAreUnknownAndFalse) {
  log_recovery_decision(nullptr, "auto_offer", false, "retain", "proof_absent");
  const auto record = records("recovery.decision").at(0);
  // Ordered JSON keeps members as written, so this pins their order as well as their values.
  EXPECT_EQ(record.dump(), R"({"event":"recovery.decision","action":"retain","trigger":"auto_offer","cache_hit":false,)"
                           R"("transcript_status":"unknown","transcript_pass":"unknown","identity_match":false,)"
                           R"("has_content":false,"proof":false,"reason":"proof_absent"})");
}

TEST_F(RecoveryDecisionTest, ATokenOutsideTheVocabularyDropsTheRecord) {
  // The first call has the unlisted token as its action, the second as its reason. One surviving
  // record, even a partial one, fails the check.
  log_recovery_decision(nullptr, "retry", true, "erase", "final_confirmed");
  log_recovery_decision(nullptr, "retry", true, "discard", "because");
  EXPECT_TRUE(records("recovery.decision").empty());
}

}  // namespace
}  // namespace elvarin::transcription
