// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/first_run_protection.h"

namespace elvarin::sealing {

std::string_view to_token(GateState value) noexcept {
  switch (value) {
    case GateState::CHECKING:
      return "checking";
    case GateState::PROTECT_FRESH:
      return "protect_fresh";
    case GateState::PROTECT_EXISTING:
      return "protect_existing";
    case GateState::RESTORE_FROM_WORDS:
      return "restore_from_words";
    case GateState::READ_ONLY_FALLBACK:
      return "read_only_fallback";
    case GateState::PROCEED:
      return "proceed";
  }
  return "invalid";
}

std::string_view to_token(CheckingReason value) noexcept {
  switch (value) {
    case CheckingReason::STORAGE_FAILURE:
      return "storage_failure";
    case CheckingReason::STATUS_UNAVAILABLE:
      return "status_unavailable";
    case CheckingReason::UNSUPPORTED_STAGE:
      return "unsupported_stage";
    case CheckingReason::WORKER_FAILED:
      return "worker_failed";
  }
  return "invalid";
}

std::string_view to_token(GateFailure value) noexcept {
  switch (value) {
    case GateFailure::CHECK_FAILED:
      return "check_failed";
    case GateFailure::PROTECTION_FAILED:
      return "protection_failed";
  }
  return "invalid";
}

std::string to_token(const GateReason& value) {
  return std::visit([](const auto& reason) { return std::string(to_token(reason)); }, value);
}

std::string_view to_token(AdmissionResult value) noexcept {
  switch (value) {
    case AdmissionResult::PENDING:
      return "pending";
    case AdmissionResult::WRITABLE:
      return "writable";
    case AdmissionResult::READ_ONLY:
      return "read_only";
    case AdmissionResult::CHECK_FAILED:
      return "check_failed";
  }
  return "invalid";
}

std::string_view to_token(WordsCustodyKind value) noexcept {
  switch (value) {
    case WordsCustodyKind::NONE:
      return "none";
    case WordsCustodyKind::PENDING:
      return "pending";
    case WordsCustodyKind::FULL:
      return "full";
    case WordsCustodyKind::UK_ONLY:
      return "uk_only";
    case WordsCustodyKind::UNAVAILABLE:
      return "unavailable";
    case WordsCustodyKind::UNREADABLE:
      return "unreadable";
  }
  return "invalid";
}

std::string_view to_token(WordsResume value) noexcept {
  switch (value) {
    case WordsResume::CREATE:
      return "create";
    case WordsResume::REVEAL:
      return "reveal";
    case WordsResume::UNAVAILABLE:
      return "unavailable";
    case WordsResume::LOCAL_FAILURE:
      return "local_failure";
  }
  return "invalid";
}

std::string_view to_token(AcknowledgeOutcome value) noexcept {
  switch (value) {
    case AcknowledgeOutcome::CUSTODY_CHANGED:
      return "custody_changed";
    case AcknowledgeOutcome::NOT_CURRENT:
      return "not_current";
    case AcknowledgeOutcome::STORAGE_FAILURE:
      return "storage_failure";
    case AcknowledgeOutcome::SEALING_FAILED:
      return "sealing_failed";
  }
  return "invalid";
}

}  // namespace elvarin::sealing
