// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

namespace elvarin::pairing {

// The closed vocabulary of the approving device's ceremony. Pure; any
// thread. Every token is the exact text stored in rows and shown to hosts.

// The phases a ceremony row holds: four before posting, `posted`, and nine
// terminal ones that never change again.
enum class ApproverState {
  DISCOVERED,
  IDENTITY_OK,
  PARAMS_POSTED,
  COMPARE,
  POSTED,
  ACKNOWLEDGED,
  MISMATCH,
  TRANSFERRED_UNACKNOWLEDGED,
  CANCELLED,
  EXPIRED,
  POLICY_SUBSTITUTION,
  AUTHORITY_INCOMPATIBLE,
  CHECKPOINT_CAPACITY,
  KEY_CHANGED,
};
std::string_view to_token(ApproverState state) noexcept;
std::optional<ApproverState> approver_state_from_token(std::string_view token) noexcept;
bool is_pre_posted(ApproverState state) noexcept;
bool is_terminal(ApproverState state) noexcept;
// `posted` or terminal: the row keeps evidence of a send intent.
bool is_retained(ApproverState state) noexcept;

// Why a ceremony ended (the row's terminal reason).
enum class ApproverReason {
  CANCELLED,
  DEADLINE,
  IDENTITY,
  MALFORMED,
  VERIFICATION,
  POLICY,
  AUTHORITY,
  CAPACITY,
  NO_CONTINUITY,
  ADOPTION_REFUSED,
  LOST_RESPONSE,
  MISMATCH,
  KEY_RETIRED,
  PAIRING_IDEMPOTENCY_CONFLICT,
  UNSENDABLE_COMMIT,
  KEY_CHANGED,
};
std::string_view to_token(ApproverReason reason) noexcept;
std::optional<ApproverReason> approver_reason_from_token(std::string_view token) noexcept;
// The reasons a stored row accepts: every ApproverReason and "gate_refused"
// (a commit whose transfer claim was lost).
inline constexpr std::string_view kGateRefusedReason = "gate_refused";
bool is_stored_reason(std::string_view token) noexcept;

// Why a step of the ceremony stopped.
enum class ApproverCondition {
  MALFORMED,
  UNKNOWN_STATE,
  INVALID_ACK,
  MISSING_ACK,
  UNSIGNED_METADATA,
  VALID_LATE_ACK,
  INVALID_LATE_ACK,
  DISCOVERY_IDENTITY,
  UNKNOWN_REFUSAL,
  EXPIRED,
  GENERATION_CONFLICT,
  KID_RETIRED,
  AUTH_REQUIRED,
  RATE_LIMITED,
  RELAY_UNAVAILABLE,
  TRANSPORT_ERROR,
  LOST_TRANSFER_RESPONSE,
  STORAGE_FAILURE,
  ADOPTION_REFUSAL,
};
std::string_view to_token(ApproverCondition condition) noexcept;
std::optional<ApproverCondition> approver_condition_from_token(std::string_view token) noexcept;

// The local outcomes that end no ceremony; `none` stands for no condition.
enum class ApproverLocalCondition {
  NONE,
  KEY_UPDATE_NEEDED,
  GATE_REFUSED,
  BUSY,
  DUPLICATE,
  SENT,
  TOO_LATE,
};
std::string_view to_token(ApproverLocalCondition condition) noexcept;
std::optional<ApproverLocalCondition> approver_local_condition_from_token(std::string_view token) noexcept;

// What the host does after a condition.
enum class ApproverDisposition {
  REFUSE_AND_CLEAR,
  REFUSE_AND_RETAIN,
  RETRY_BOUNDED,
};
std::string_view to_token(ApproverDisposition disposition) noexcept;
std::optional<ApproverDisposition> approver_disposition_from_token(std::string_view token) noexcept;

enum class ApproverLocalDisposition { NO_ACTION };
std::string_view to_token(ApproverLocalDisposition disposition) noexcept;

// The condition's disposition in the row's phase (none: no row).
ApproverDisposition disposition(ApproverCondition condition, std::optional<ApproverState> state) noexcept;
// The same by text; a condition or phase text that names no member is
// core::ValueError, never a default.
ApproverDisposition disposition(std::string_view condition, std::optional<std::string_view> state);

std::ostream& operator<<(std::ostream& out, ApproverState state);
std::ostream& operator<<(std::ostream& out, ApproverReason reason);
std::ostream& operator<<(std::ostream& out, ApproverCondition condition);
std::ostream& operator<<(std::ostream& out, ApproverDisposition disposition);

}  // namespace elvarin::pairing
