// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <string_view>

namespace elvarin::app {

// The teardown stages of an accepted quit, in the order they run.
enum class QuitStage {
  kQuitAccepted,
  kProducersStopped,
  kSocketClosed,
  kJournalFinalized,
  kCredentialsDrained,
  kExiting
};
enum class QuitOutcome { kCompleted, kFailed, kTimedOut };

inline constexpr std::array<QuitStage, 6> kQuitStages = {QuitStage::kQuitAccepted,       QuitStage::kProducersStopped,
                                                         QuitStage::kSocketClosed,       QuitStage::kJournalFinalized,
                                                         QuitStage::kCredentialsDrained, QuitStage::kExiting};

inline constexpr std::string_view kUnknownQuitToken = "Unknown quit stage or outcome.";

std::string_view to_token(QuitStage stage) noexcept;
std::string_view to_token(QuitOutcome outcome) noexcept;
// Both raise core::ValueError(kUnknownQuitToken) for any other token.
QuitStage quit_stage_from_token(std::string_view token);
QuitOutcome quit_outcome_from_token(std::string_view token);

}  // namespace elvarin::app
