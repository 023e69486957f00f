// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/pairing/pairing_controller_values.h"

namespace elvarin::ui {
namespace {

using pairing::new_device::PairingPhase;
using pairing::new_device::PairingTerminal;

// The phase TERMINAL maps to "failed", because the phase alone does not say why a run ended. The
// more exact name comes from terminal_state_name and its reason.
TEST(PairingStateNamesTest, EveryPhaseHasItsName) {
  const std::vector<std::pair<PairingPhase, std::string>> table = {
      {PairingPhase::CREATED, "created"},
      {PairingPhase::AWAITING_APPROVER, "awaiting_approver"},
      {PairingPhase::OPENED, "opened"},
      {PairingPhase::COMPARE, "compare"},
      {PairingPhase::AWAITING_TRANSFER, "awaiting_transfer"},
      {PairingPhase::VERIFYING, "verifying"},
      {PairingPhase::INSTALLED, "installed"},
      {PairingPhase::TERMINAL, "failed"},
  };
  // The name is streamed into the failure message, since all rows share this one check.
  for (const auto& [phase, name] : table) EXPECT_EQ(state_name(phase), name) << name;
}

// Several reasons share one name, so the mapping cannot be turned back into a reason. Seven of the
// fifteen read "rejected", among them CORRUPT and STORAGE_FAILURE, and CHECKPOINT_DIVERGENCE joins
// MISMATCH. A new reason needs a row here.
TEST(PairingStateNamesTest, EveryTerminalReasonHasItsName) {
  const std::vector<std::pair<PairingTerminal, std::string>> table = {
      {PairingTerminal::CANCELLED, "cancelled"},
      {PairingTerminal::EXPIRED, "expired"},
      {PairingTerminal::MISMATCH, "mismatch"},
      {PairingTerminal::REJECTED, "rejected"},
      {PairingTerminal::POLICY_SUBSTITUTION, "policy_substitution"},
      {PairingTerminal::AUTHORITY_INCOMPATIBLE, "authority_incompatible"},
      {PairingTerminal::CHECKPOINT_CAPACITY, "checkpoint_capacity"},
      {PairingTerminal::PARAMS_MUTATED, "rejected"},
      {PairingTerminal::CHECKPOINT_DIVERGENCE, "mismatch"},
      {PairingTerminal::UNKNOWN_REFUSAL, "rejected"},
      {PairingTerminal::CORRUPT, "rejected"},
      {PairingTerminal::STORAGE_FAILURE, "rejected"},
      {PairingTerminal::VAULT_INTERACTION_REQUIRED, "rejected"},
      {PairingTerminal::VAULT_UNAVAILABLE, "rejected"},
      {PairingTerminal::KID_RETIRED, "failed"},
  };
  for (const auto& [reason, name] : table) EXPECT_EQ(terminal_state_name(reason), name) << name;
  // A missing reason gives "failed", the same text as KID_RETIRED and as the phase TERMINAL in the
  // test above.
  EXPECT_EQ(terminal_state_name(std::nullopt), "failed");
}

// The two lists together hold the eight phases of the name table, five before the gate or ended
// and three after it. TERMINAL counts as not past the gate, however far the run had come.
TEST(PairingStateNamesTest, PostGatePhasesAreTheThreeAfterTheDecision) {
  for (const PairingPhase phase : {PairingPhase::CREATED, PairingPhase::AWAITING_APPROVER, PairingPhase::OPENED,
                                   PairingPhase::COMPARE, PairingPhase::TERMINAL}) {
    EXPECT_FALSE(post_gate(phase)) << state_name(phase);
  }
  for (const PairingPhase phase : {PairingPhase::AWAITING_TRANSFER, PairingPhase::VERIFYING, PairingPhase::INSTALLED}) {
    EXPECT_TRUE(post_gate(phase)) << state_name(phase);
  }
}

TEST(PairingControllerValuesTest, TokensAreTheClosedTexts) {
  EXPECT_EQ(to_token(ConfirmationStatus::ACCEPTED), "accepted");
  EXPECT_EQ(to_token(ConfirmationStatus::QUEUED), "queued");
  EXPECT_EQ(to_token(ConfirmationStatus::REFUSED), "refused");
  EXPECT_EQ(to_token(ConfirmationRefusal::REJECTION_PENDING), "rejection_pending");
  EXPECT_EQ(to_token(ConfirmationRefusal::NOT_COMPARING), "not_comparing");
  EXPECT_EQ(to_token(ConfirmationRefusal::TOO_LATE), "too_late");
  // A status that nobody has filled in reads as no condition and no action, so its defaults have
  // tokens of their own.
  const ApproverStatus fresh;
  EXPECT_EQ(to_token(fresh.condition), "none");
  EXPECT_EQ(to_token(fresh.disposition), "no_action");
  const ApproverStatus retry{pairing::ApproverCondition::RATE_LIMITED, pairing::ApproverDisposition::RETRY_BOUNDED,
                             false, false, 4};
  EXPECT_EQ(to_token(retry.condition), "rate_limited");
  EXPECT_EQ(to_token(retry.disposition), "retry_bounded");
}

TEST(PairingControllerValuesTest, RunIdentitiesCompareByObject) {
  const RunIdentity first = make_run_identity();
  const RunIdentity second = make_run_identity();
  // Two identities made one after the other differ although nothing sets them apart by content,
  // while a copy equals its source. A holder can thus keep a copy and still recognise its run.
  EXPECT_NE(first, second);
  EXPECT_EQ(first, RunIdentity(first));
}

}  // namespace
}  // namespace elvarin::ui
