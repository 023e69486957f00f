// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/blocking_page.h"

#include <algorithm>

#include "core/error.h"

namespace elvarin::sealing {
namespace {

using custody::RestorationRefusal;
using custody::RestorationState;

SnapshotOwner owner_of(const BlockingSnapshot& snapshot) { return {snapshot.account, snapshot.generation}; }

bool owns_operation(const BlockingSnapshot& snapshot, std::string_view kind) {
  const SnapshotOwner owner = owner_of(snapshot);
  return std::any_of(snapshot.operations.begin(), snapshot.operations.end(), [&](const OwnedOperation& operation) {
    return operation.kind == kind && operation.owner == owner && operation.running && operation.bounded;
  });
}

ExitSpec user(std::string id, bool enabled, bool destructive = false) {
  return ExitSpec{std::move(id), ExitTrigger::USER, enabled, destructive};
}
ExitSpec automatic(std::string id, bool enabled) {
  return ExitSpec{std::move(id), ExitTrigger::AUTOMATIC, enabled, false};
}

std::string_view access_exit(AccessReason reason) {
  switch (reason) {
    case AccessReason::VAULT_FAILURE:
      return "retry_vault_access";
    case AccessReason::CLEANUP_PENDING:
      return "retry_local_cleanup";
    case AccessReason::AUTH_TRANSITION:
      return "resume_secure_verification";
    case AccessReason::OWNERSHIP_UNVERIFIED:
      return "verify_account_and_sync";
    case AccessReason::POLICY_PERSISTENCE:
      return "retry_policy_sync";
    case AccessReason::OFFLINE_DENIED:
      return "check_organization_policy";
    case AccessReason::DEVICE_LOCKED:
      return "unlock_device";
    case AccessReason::NONE:
      break;
  }
  return {};
}

bool classification_pending(ProtectionEvidence protection) {
  return protection == ProtectionEvidence::UNKNOWN || protection == ProtectionEvidence::CHECKING ||
         protection == ProtectionEvidence::ERROR;
}

void restore_exits(const BlockingSnapshot& snapshot, std::vector<ExitSpec>& exits) {
  std::optional<RestorationEvidence> evidence = snapshot.restoration;
  if (evidence && evidence->owner != owner_of(snapshot)) evidence.reset();  // stale evidence counts as absent
  if (evidence && (is_terminal_restoration_state(evidence->state) ||
                   (evidence->refusal && is_terminal_restoration_refusal(*evidence->refusal)) ||
                   evidence->attempts_remaining == 0)) {
    return;
  }
  bool submit = false;
  if (evidence && (!evidence->attempts_remaining || *evidence->attempts_remaining > 0)) {
    submit = evidence->state == RestorationState::ELIGIBLE_WORDS ||
             (evidence->state == RestorationState::REFUSED && evidence->earned_by_submission && evidence->refusal &&
              !is_terminal_restoration_refusal(*evidence->refusal));
  }
  exits.push_back(user("submit_words", submit));
  exits.push_back(user("retry_open_flight", snapshot.retry_available));
  exits.push_back(automatic("open_flight_completes", owns_operation(snapshot, "restore_flight")));
}

}  // namespace

bool is_terminal_restoration_state(RestorationState state) noexcept {
  switch (state) {
    case RestorationState::NOT_AVAILABLE:
    case RestorationState::BLOCKED_AMBIGUOUS:
    case RestorationState::ELIGIBLE_PAIRING:
    case RestorationState::ERASED_SUBJECT:
    case RestorationState::REVOKED:
      return true;
    default:
      return false;
  }
}

bool is_terminal_restoration_refusal(RestorationRefusal refusal) noexcept {
  switch (refusal) {
    case RestorationRefusal::ATTEMPTS_EXHAUSTED:
    case RestorationRefusal::KEY_NOT_REGISTERED:
    case RestorationRefusal::NO_RECOVERY_BLOB:
    case RestorationRefusal::UNSUPPORTED_VERSION:
    case RestorationRefusal::WRONG_ACCOUNT:
      return true;
    default:
      return false;
  }
}

AccessReason access_reason_for(const BlockingSnapshot& s) {
  if (s.vault_failure) return AccessReason::VAULT_FAILURE;
  if (s.cleanup_pending) return AccessReason::CLEANUP_PENDING;
  if (s.auth_transition_pending) return AccessReason::AUTH_TRANSITION;
  if (s.ownership_unverified) return AccessReason::OWNERSHIP_UNVERIFIED;
  if (s.policy_persistence_failed) return AccessReason::POLICY_PERSISTENCE;
  if (s.offline_denied) return AccessReason::OFFLINE_DENIED;
  if (s.device_locked) return AccessReason::DEVICE_LOCKED;
  return AccessReason::NONE;
}

std::optional<BlockingPage> resolve_blocking_page(const BlockingSnapshot& s) {
  if (s.wipe_active || s.cleanup_pending) return BlockingPage::WIPE;
  if (s.signed_out) return BlockingPage::SIGNED_OUT;
  if (access_reason_for(s) != AccessReason::NONE) return BlockingPage::ACCESS;
  if (classification_pending(s.protection)) return BlockingPage::PROTECTION;
  if (s.protection == ProtectionEvidence::RECOVERY_REQUIRED) {
    switch (s.custody) {
      case CustodyEvidence::ABSENT:
      case CustodyEvidence::UK_ONLY:
      case CustodyEvidence::UNKNOWN:
      case CustodyEvidence::UNREADABLE:
        return BlockingPage::RESTORE_FROM_WORDS;
      case CustodyEvidence::FULL_RETIRED:
      case CustodyEvidence::PENDING:
        return s.baseline_pending ? BlockingPage::CUSTODY_BLOCKED : BlockingPage::CUSTODY_STATUS;
      case CustodyEvidence::FULL_CURRENT:
        return BlockingPage::PROTECTION;
    }
  }
  if (s.baseline_pending) return BlockingPage::BASELINE;
  if (s.protection == ProtectionEvidence::ENROLMENT_REQUIRED) return BlockingPage::PROTECTION;
  return std::nullopt;
}

bool can_display_content(const BlockingSnapshot& s) {
  const std::optional<BlockingPage> page = resolve_blocking_page(s);
  return !page || *page == BlockingPage::CUSTODY_STATUS;
}

bool can_record(const BlockingSnapshot& s) {
  return can_display_content(s) && !s.read_only && s.protection == ProtectionEvidence::OPEN;
}

bool can_mutate(const BlockingSnapshot& s) { return can_record(s); }

std::optional<int> pending_destination(const BlockingSnapshot& s) {
  if (s.pending_intent && s.pending_intent->owner == owner_of(s)) return s.pending_intent->destination;
  return std::nullopt;
}

std::vector<ExitSpec> exits_for(const BlockingSnapshot& s, std::optional<BlockingPage> page) {
  std::vector<ExitSpec> exits;
  if (!page) return exits;
  switch (*page) {
    case BlockingPage::WIPE:
      exits.push_back(automatic("wipe_completes", owns_operation(s, "wipe")));
      break;
    case BlockingPage::SIGNED_OUT:
      exits.push_back(user("sign_in", true));
      break;
    case BlockingPage::ACCESS:
      if (owns_operation(s, "sync")) {
        exits.push_back(automatic("access_recheck_completes", true));
      } else if (const AccessReason reason = access_reason_for(s); reason != AccessReason::NONE) {
        exits.push_back(user(std::string(access_exit(reason)), true, reason == AccessReason::CLEANUP_PENDING));
      }
      break;
    case BlockingPage::PROTECTION:
      if (s.protection == ProtectionEvidence::ENROLMENT_REQUIRED) {
        exits.push_back(user("begin_enrolment", true));
      } else if (classification_pending(s.protection)) {
        exits.push_back(user("retry_classification", s.retry_available));
        exits.push_back(automatic("classification_completes", owns_operation(s, "classification")));
      }
      break;
    case BlockingPage::RESTORE_FROM_WORDS:
      restore_exits(s, exits);
      break;
    case BlockingPage::BASELINE:
      exits.push_back(user("retry_baseline", s.retry_available));
      exits.push_back(
          automatic("baseline_completes", s.baseline_mode != BaselineMode::CONTROL_ONLY && owns_operation(s, "sync")));
      break;
    case BlockingPage::CUSTODY_STATUS:
      exits.push_back(user("dismiss_custody_status", true));
      break;
    case BlockingPage::CUSTODY_BLOCKED:
      break;
  }
  exits.push_back(user("sign_out", true, true));
  exits.push_back(user("erase", true, true));
  return exits;
}

void debug_validate_snapshot(const BlockingSnapshot& s) {
  if (s.protection == ProtectionEvidence::RECOVERY_REQUIRED && s.custody == CustodyEvidence::FULL_CURRENT) {
    throw core::RuntimeError("recovery evidence contradicts a current key");
  }
}

std::string_view to_token(ProtectionEvidence value) noexcept {
  switch (value) {
    case ProtectionEvidence::UNKNOWN:
      return "unknown";
    case ProtectionEvidence::CHECKING:
      return "checking";
    case ProtectionEvidence::ERROR:
      return "error";
    case ProtectionEvidence::OPEN:
      return "open";
    case ProtectionEvidence::RECOVERY_REQUIRED:
      return "recovery_required";
    case ProtectionEvidence::ENROLMENT_REQUIRED:
      return "enrolment_required";
  }
  return "invalid";
}

std::string_view to_token(CustodyEvidence value) noexcept {
  switch (value) {
    case CustodyEvidence::UNKNOWN:
      return "unknown";
    case CustodyEvidence::UNREADABLE:
      return "unreadable";
    case CustodyEvidence::ABSENT:
      return "absent";
    case CustodyEvidence::UK_ONLY:
      return "uk_only";
    case CustodyEvidence::PENDING:
      return "pending";
    case CustodyEvidence::FULL_CURRENT:
      return "full_current";
    case CustodyEvidence::FULL_RETIRED:
      return "full_retired";
  }
  return "invalid";
}

std::string_view to_token(AccessReason value) noexcept {
  switch (value) {
    case AccessReason::NONE:
      return "none";
    case AccessReason::VAULT_FAILURE:
      return "vault_failure";
    case AccessReason::CLEANUP_PENDING:
      return "cleanup_pending";
    case AccessReason::AUTH_TRANSITION:
      return "auth_transition";
    case AccessReason::OWNERSHIP_UNVERIFIED:
      return "ownership_unverified";
    case AccessReason::POLICY_PERSISTENCE:
      return "policy_persistence";
    case AccessReason::OFFLINE_DENIED:
      return "offline_denied";
    case AccessReason::DEVICE_LOCKED:
      return "device_locked";
  }
  return "invalid";
}

std::string_view to_token(BaselineMode value) noexcept {
  switch (value) {
    case BaselineMode::CONTROL_ONLY:
      return "control_only";
    case BaselineMode::CONTROL_FIRST:
      return "control_first";
    case BaselineMode::FULL:
      return "full";
  }
  return "invalid";
}

std::string_view to_token(BlockingPage value) noexcept {
  switch (value) {
    case BlockingPage::WIPE:
      return "wipe";
    case BlockingPage::SIGNED_OUT:
      return "signed_out";
    case BlockingPage::ACCESS:
      return "access";
    case BlockingPage::PROTECTION:
      return "protection";
    case BlockingPage::RESTORE_FROM_WORDS:
      return "restore_from_words";
    case BlockingPage::BASELINE:
      return "baseline";
    case BlockingPage::CUSTODY_STATUS:
      return "custody_status";
    case BlockingPage::CUSTODY_BLOCKED:
      return "custody_blocked";
  }
  return "invalid";
}

std::string_view to_token(ExitTrigger value) noexcept {
  switch (value) {
    case ExitTrigger::USER:
      return "user";
    case ExitTrigger::AUTOMATIC:
      return "automatic";
  }
  return "invalid";
}

}  // namespace elvarin::sealing
