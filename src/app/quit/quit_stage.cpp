// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/quit_stage.h"

#include <string>

#include "core/error.h"

namespace elvarin::app {

std::string_view to_token(QuitStage stage) noexcept {
  switch (stage) {
    case QuitStage::kQuitAccepted:
      return "quit_accepted";
    case QuitStage::kProducersStopped:
      return "producers_stopped";
    case QuitStage::kSocketClosed:
      return "socket_closed";
    case QuitStage::kJournalFinalized:
      return "journal_finalized";
    case QuitStage::kCredentialsDrained:
      return "credentials_drained";
    case QuitStage::kExiting:
      return "exiting";
  }
  return "quit_accepted";
}

std::string_view to_token(QuitOutcome outcome) noexcept {
  switch (outcome) {
    case QuitOutcome::kCompleted:
      return "completed";
    case QuitOutcome::kFailed:
      return "failed";
    case QuitOutcome::kTimedOut:
      return "timed_out";
  }
  return "failed";
}

QuitStage quit_stage_from_token(std::string_view token) {
  for (QuitStage stage : kQuitStages) {
    if (to_token(stage) == token) return stage;
  }
  throw core::ValueError(std::string(kUnknownQuitToken));
}

QuitOutcome quit_outcome_from_token(std::string_view token) {
  for (QuitOutcome outcome : {QuitOutcome::kCompleted, QuitOutcome::kFailed, QuitOutcome::kTimedOut}) {
    if (to_token(outcome) == token) return outcome;
  }
  throw core::ValueError(std::string(kUnknownQuitToken));
}

}  // namespace elvarin::app
