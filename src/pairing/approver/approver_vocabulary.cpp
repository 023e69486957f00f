// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_vocabulary.h"

#include <array>
#include <ostream>
#include <string>
#include <utility>

#include "core/error.h"

namespace elvarin::pairing {
namespace {

// Maps the approver enums to their stored text and back, and decides what a host does after a
// condition. The tables pair enumerators with tokens; token_of and member_of search them in
// opposite directions, and the public conversions mostly just pick a table. The text overload of
// disposition parses its arguments and passes them to the enum overload, whose answer can turn on
// the row's phase. N must equal the number of entries: one entry too many does not compile, one
// too few leaves a value-initialised pair of the zero enumerator and empty text.
template <class Enum, std::size_t N>
using Table = std::array<std::pair<Enum, std::string_view>, N>;

// Tokens are unique within a table but not across tables: "mismatch" is both a state and a reason,
// "expired" both a state and a condition. Text must therefore be parsed with the function of its
// own enum. Rewording a token here would leave rows stored with the old text unparsable.
constexpr Table<ApproverState, 14> kStates{{
    {ApproverState::DISCOVERED, "discovered"},
    {ApproverState::IDENTITY_OK, "identity_ok"},
    {ApproverState::PARAMS_POSTED, "params_posted"},
    {ApproverState::COMPARE, "compare"},
    {ApproverState::POSTED, "posted"},
    {ApproverState::ACKNOWLEDGED, "acknowledged"},
    {ApproverState::MISMATCH, "mismatch"},
    {ApproverState::TRANSFERRED_UNACKNOWLEDGED, "transferred_unacknowledged"},
    {ApproverState::CANCELLED, "cancelled"},
    {ApproverState::EXPIRED, "expired"},
    {ApproverState::POLICY_SUBSTITUTION, "policy_substitution"},
    {ApproverState::AUTHORITY_INCOMPATIBLE, "authority_incompatible"},
    {ApproverState::CHECKPOINT_CAPACITY, "checkpoint_capacity"},
    {ApproverState::KEY_CHANGED, "key_changed"},
}};

// The stored reason "gate_refused" has no entry here, so approver_reason_from_token does not
// recognise it; is_stored_reason adds it.
constexpr Table<ApproverReason, 16> kReasons{{
    {ApproverReason::CANCELLED, "cancelled"},
    {ApproverReason::DEADLINE, "deadline"},
    {ApproverReason::IDENTITY, "identity"},
    {ApproverReason::MALFORMED, "malformed"},
    {ApproverReason::VERIFICATION, "verification"},
    {ApproverReason::POLICY, "policy"},
    {ApproverReason::AUTHORITY, "authority"},
    {ApproverReason::CAPACITY, "capacity"},
    {ApproverReason::NO_CONTINUITY, "no_continuity"},
    {ApproverReason::ADOPTION_REFUSED, "adoption_refused"},
    {ApproverReason::LOST_RESPONSE, "lost_response"},
    {ApproverReason::MISMATCH, "mismatch"},
    {ApproverReason::KEY_RETIRED, "key_retired"},
    {ApproverReason::PAIRING_IDEMPOTENCY_CONFLICT, "pairing_idempotency_conflict"},
    {ApproverReason::UNSENDABLE_COMMIT, "unsendable_commit"},
    {ApproverReason::KEY_CHANGED, "key_changed"},
}};

constexpr Table<ApproverCondition, 19> kConditions{{
    {ApproverCondition::MALFORMED, "malformed"},
    {ApproverCondition::UNKNOWN_STATE, "unknown_state"},
    {ApproverCondition::INVALID_ACK, "invalid_ack"},
    {ApproverCondition::MISSING_ACK, "missing_ack"},
    {ApproverCondition::UNSIGNED_METADATA, "unsigned_metadata"},
    {ApproverCondition::VALID_LATE_ACK, "valid_late_ack"},
    {ApproverCondition::INVALID_LATE_ACK, "invalid_late_ack"},
    {ApproverCondition::DISCOVERY_IDENTITY, "discovery_identity"},
    {ApproverCondition::UNKNOWN_REFUSAL, "unknown_refusal"},
    {ApproverCondition::EXPIRED, "expired"},
    {ApproverCondition::GENERATION_CONFLICT, "generation_conflict"},
    {ApproverCondition::KID_RETIRED, "kid_retired"},
    {ApproverCondition::AUTH_REQUIRED, "auth_required"},
    {ApproverCondition::RATE_LIMITED, "rate_limited"},
    {ApproverCondition::RELAY_UNAVAILABLE, "relay_unavailable"},
    {ApproverCondition::TRANSPORT_ERROR, "transport_error"},
    {ApproverCondition::LOST_TRANSFER_RESPONSE, "lost_transfer_response"},
    {ApproverCondition::STORAGE_FAILURE, "storage_failure"},
    {ApproverCondition::ADOPTION_REFUSAL, "adoption_refusal"},
}};

// "none" is an ordinary token: parsing it gives NONE, while unknown text gives nullopt. Callers
// have to keep the two apart.
constexpr Table<ApproverLocalCondition, 7> kLocalConditions{{
    {ApproverLocalCondition::NONE, "none"},
    {ApproverLocalCondition::KEY_UPDATE_NEEDED, "key_update_needed"},
    {ApproverLocalCondition::GATE_REFUSED, "gate_refused"},
    {ApproverLocalCondition::BUSY, "busy"},
    {ApproverLocalCondition::DUPLICATE, "duplicate"},
    {ApproverLocalCondition::SENT, "sent"},
    {ApproverLocalCondition::TOO_LATE, "too_late"},
}};

constexpr Table<ApproverDisposition, 3> kDispositions{{
    {ApproverDisposition::REFUSE_AND_CLEAR, "refuse_and_clear"},
    {ApproverDisposition::REFUSE_AND_RETAIN, "refuse_and_retain"},
    {ApproverDisposition::RETRY_BOUNDED, "retry_bounded"},
}};

// The returned view points at a string literal, so it stays valid after the call. An enumerator
// without an entry gives an empty view and no error, so a new member needs its table row as well.
template <class Enum, std::size_t N>
std::string_view token_of(const Table<Enum, N>& table, Enum value) noexcept {
  for (const auto& [member, token] : table) {
    if (member == value) return token;
  }
  return {};
}

// The match is exact, including case: "posted" finds POSTED, "Posted" gives nullopt.
template <class Enum, std::size_t N>
std::optional<Enum> member_of(const Table<Enum, N>& table, std::string_view token) noexcept {
  for (const auto& [member, text] : table) {
    if (text == token) return member;
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_token(ApproverState state) noexcept { return token_of(kStates, state); }
std::optional<ApproverState> approver_state_from_token(std::string_view token) noexcept {
  return member_of(kStates, token);
}

// The other two phase predicates are derived from this list, so a new phase before posting has to
// be added here.
bool is_pre_posted(ApproverState state) noexcept {
  return state == ApproverState::DISCOVERED || state == ApproverState::IDENTITY_OK ||
         state == ApproverState::PARAMS_POSTED || state == ApproverState::COMPARE;
}

// Defined by exclusion: a new enumerator counts as terminal until it is named here or in
// is_pre_posted.
bool is_terminal(ApproverState state) noexcept { return !is_pre_posted(state) && state != ApproverState::POSTED; }

// COMPARE gives false, while POSTED and CANCELLED give true. disposition relies on this to choose
// between clearing and keeping the row.
bool is_retained(ApproverState state) noexcept { return !is_pre_posted(state); }

std::string_view to_token(ApproverReason reason) noexcept { return token_of(kReasons, reason); }
std::optional<ApproverReason> approver_reason_from_token(std::string_view token) noexcept {
  return member_of(kReasons, token);
}

// A true result does not mean the text converts to an ApproverReason: "gate_refused" passes here
// but has no enumerator.
bool is_stored_reason(std::string_view token) noexcept {
  return token == kGateRefusedReason || approver_reason_from_token(token).has_value();
}

std::string_view to_token(ApproverCondition condition) noexcept { return token_of(kConditions, condition); }
std::optional<ApproverCondition> approver_condition_from_token(std::string_view token) noexcept {
  return member_of(kConditions, token);
}

std::string_view to_token(ApproverLocalCondition condition) noexcept { return token_of(kLocalConditions, condition); }
std::optional<ApproverLocalCondition> approver_local_condition_from_token(std::string_view token) noexcept {
  return member_of(kLocalConditions, token);
}

std::string_view to_token(ApproverDisposition disposition) noexcept { return token_of(kDispositions, disposition); }
std::optional<ApproverDisposition> approver_disposition_from_token(std::string_view token) noexcept {
  return member_of(kDispositions, token);
}

// The enum has a single member, so the argument is ignored; a second member would need a real
// lookup.
std::string_view to_token(ApproverLocalDisposition) noexcept { return "no_action"; }

ApproverDisposition disposition(ApproverCondition condition, std::optional<ApproverState> state) noexcept {
  // No row counts as not retained, the same as a phase before posting.
  const bool retained = state && is_retained(*state);
  // There is no default label, so a compiler that checks enum switches can point out a missing
  // condition. One left out would get the phase-based answer of the last return.
  switch (condition) {
    case ApproverCondition::RATE_LIMITED:
    case ApproverCondition::RELAY_UNAVAILABLE:
      return ApproverDisposition::RETRY_BOUNDED;
    case ApproverCondition::GENERATION_CONFLICT:
    case ApproverCondition::KID_RETIRED:
    case ApproverCondition::AUTH_REQUIRED:
    case ApproverCondition::INVALID_ACK:
    case ApproverCondition::MISSING_ACK:
    case ApproverCondition::UNSIGNED_METADATA:
    case ApproverCondition::VALID_LATE_ACK:
    case ApproverCondition::INVALID_LATE_ACK:
    case ApproverCondition::STORAGE_FAILURE:
      return ApproverDisposition::REFUSE_AND_RETAIN;
    case ApproverCondition::LOST_TRANSFER_RESPONSE:
      // An empty optional compares unequal to POSTED, so without a row the answer is to refuse and
      // retain.
      return state == ApproverState::POSTED ? ApproverDisposition::RETRY_BOUNDED
                                            : ApproverDisposition::REFUSE_AND_RETAIN;
    case ApproverCondition::TRANSPORT_ERROR:
      // The phase works the other way round from the case above: POSTED refuses and retains, while
      // COMPARE or no row allows a bounded retry.
      return retained ? ApproverDisposition::REFUSE_AND_RETAIN : ApproverDisposition::RETRY_BOUNDED;
    case ApproverCondition::MALFORMED:
    case ApproverCondition::UNKNOWN_STATE:
    case ApproverCondition::DISCOVERY_IDENTITY:
    case ApproverCondition::UNKNOWN_REFUSAL:
    case ApproverCondition::EXPIRED:
    case ApproverCondition::ADOPTION_REFUSAL:
      break;
  }
  // A malformed message clears a row in COMPARE but keeps one in POSTED, because a retained row is
  // evidence that must outlast the refusal.
  return retained ? ApproverDisposition::REFUSE_AND_RETAIN : ApproverDisposition::REFUSE_AND_CLEAR;
}

ApproverDisposition disposition(std::string_view condition, std::optional<std::string_view> state) {
  const std::optional<ApproverCondition> member = approver_condition_from_token(condition);
  // The condition is checked first, so when both texts are unknown this is the error the caller
  // sees.
  if (!member) throw core::ValueError("Unknown approver condition.");
  std::optional<ApproverState> phase;
  // An absent state means no row and is accepted; only text that is present but unknown throws.
  if (state) {
    phase = approver_state_from_token(*state);
    if (!phase) throw core::ValueError("Unknown approver state.");
  }
  return disposition(*member, phase);
}

// The four operators print the token, so a value without a table entry prints as nothing.
std::ostream& operator<<(std::ostream& out, ApproverState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, ApproverReason reason) { return out << to_token(reason); }
std::ostream& operator<<(std::ostream& out, ApproverCondition condition) { return out << to_token(condition); }
std::ostream& operator<<(std::ostream& out, ApproverDisposition disposition) { return out << to_token(disposition); }

}  // namespace elvarin::pairing
