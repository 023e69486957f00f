// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "custody/restoration_vocabulary.h"

namespace elvarin::sealing {

// Which blocking page keeps a protected account from its content, from one
// immutable, account-scoped snapshot of the facts. Pure functions: no I/O,
// no timers; the host gathers the facts, owns expiry and navigation, and
// wires every exit a page declares. Any thread.

// The restoration states and refusals after which words cannot restore on
// this device.
bool is_terminal_restoration_state(custody::RestorationState state) noexcept;
bool is_terminal_restoration_refusal(custody::RestorationRefusal refusal) noexcept;

enum class ProtectionEvidence { UNKNOWN, CHECKING, ERROR, OPEN, RECOVERY_REQUIRED, ENROLMENT_REQUIRED };
enum class CustodyEvidence { UNKNOWN, UNREADABLE, ABSENT, UK_ONLY, PENDING, FULL_CURRENT, FULL_RETIRED };
// In priority order.
enum class AccessReason {
  NONE,
  VAULT_FAILURE,
  CLEANUP_PENDING,
  AUTH_TRANSITION,
  OWNERSHIP_UNVERIFIED,
  POLICY_PERSISTENCE,
  OFFLINE_DENIED,
  DEVICE_LOCKED,
};
enum class BaselineMode { CONTROL_ONLY, CONTROL_FIRST, FULL };
// Only custody_status still lets cached content be read.
enum class BlockingPage {
  WIPE,
  SIGNED_OUT,
  ACCESS,
  PROTECTION,
  RESTORE_FROM_WORDS,
  BASELINE,
  CUSTODY_STATUS,
  CUSTODY_BLOCKED
};
enum class ExitTrigger { USER, AUTOMATIC };

std::string_view to_token(ProtectionEvidence value) noexcept;
std::string_view to_token(CustodyEvidence value) noexcept;
std::string_view to_token(AccessReason value) noexcept;
std::string_view to_token(BaselineMode value) noexcept;
std::string_view to_token(BlockingPage value) noexcept;
std::string_view to_token(ExitTrigger value) noexcept;

// (account id, protection generation)
using SnapshotOwner = std::pair<std::string, std::int64_t>;

struct ExitSpec {
  std::string id;
  ExitTrigger trigger = ExitTrigger::USER;
  bool enabled = false;
  bool destructive = false;
  friend bool operator==(const ExitSpec&, const ExitSpec&) = default;
};

struct OwnedOperation {
  std::string kind;  // "wipe", "sync", "classification", "restore_flight"
  SnapshotOwner owner;
  bool running = false;  // scheduled or running
  bool bounded = false;  // will complete within a bound
};

struct PendingIntent {
  int destination = 0;  // page index
  std::string reason;
  SnapshotOwner owner;
};

// Carries no words, key id, digest or revision.
struct RestorationEvidence {
  custody::RestorationState state = custody::RestorationState::IDLE;
  std::optional<custody::RestorationRefusal> refusal;
  std::optional<std::int64_t> attempts_remaining;
  SnapshotOwner owner;
  bool earned_by_submission = false;
};

struct BlockingSnapshot {
  std::string account;
  std::int64_t generation = 0;
  bool wipe_active = false;
  bool cleanup_pending = false;
  bool signed_out = false;
  bool vault_failure = false;
  bool policy_persistence_failed = false;
  bool offline_denied = false;
  bool device_locked = false;
  bool auth_transition_pending = false;
  bool ownership_unverified = false;
  ProtectionEvidence protection = ProtectionEvidence::UNKNOWN;
  CustodyEvidence custody = CustodyEvidence::UNKNOWN;
  bool baseline_pending = false;
  BaselineMode baseline_mode = BaselineMode::FULL;
  bool read_only = false;
  bool retry_available = false;
  std::vector<OwnedOperation> operations;
  bool worker_busy = false;  // rendering only; no decision reads it
  bool fence_navigation_pending = false;
  std::optional<PendingIntent> pending_intent;
  std::optional<RestorationEvidence> restoration;
};

AccessReason access_reason_for(const BlockingSnapshot& snapshot);
std::optional<BlockingPage> resolve_blocking_page(const BlockingSnapshot& snapshot);
// Display includes export.
bool can_display_content(const BlockingSnapshot& snapshot);
bool can_record(const BlockingSnapshot& snapshot);
bool can_mutate(const BlockingSnapshot& snapshot);
std::optional<int> pending_destination(const BlockingSnapshot& snapshot);
// The page's own exits, then "sign_out" and "erase"; none for no page.
std::vector<ExitSpec> exits_for(const BlockingSnapshot& snapshot, std::optional<BlockingPage> page);
// Debugging only: AssertionError-like core::RuntimeError for contradictory
// evidence. Never on the production path.
void debug_validate_snapshot(const BlockingSnapshot& snapshot);

}  // namespace elvarin::sealing
