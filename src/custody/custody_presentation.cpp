// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_presentation.h"

#include <ostream>
#include <utility>

#include "core/error.h"

namespace elvarin::custody {
namespace {

using State = PresentationState;

// Every rejection in the constructor goes through this helper, so a bad payload and an unlisted
// state raise the same error.
[[noreturn]] void invalid_presentation() { throw core::ValueError("invalid custody presentation"); }

// Only for states that carry no payload. Given UNKNOWN, CURRENT or STALE it would throw, because
// the constructor requires fields for those.
CustodyPresentation plain(State state) { return CustodyPresentation(state); }

// Rules 2 to 5, shared by both entry points: a bare status, promotion
// ambiguity, a failed read or an unreadable status decide before the server
// reading is looked at.
std::optional<CustodyPresentation> local_verdict(const LocalReading& reading, LocalCustody& local) {
  // The first finding wins, and `local` is filled on the way for the caller's later rules. A
  // monostate reading matches neither branch and leaves `local` empty, which later counts as no
  // custody.
  if (const auto* status = std::get_if<CustodyStatus>(&reading)) {
    // A bare status cannot show that no installation or marker exists.
    if (status->version >= 2) return CustodyPresentation::unknown(Reason::NOT_RECONFIRMED);
    // Copying the status into the snapshot lets one set of checks serve both forms. Installation,
    // marker and failure stay empty, so a bare status is never seen as staged.
    local.status = *status;
  } else if (const auto* snapshot = std::get_if<LocalCustody>(&reading)) {
    local = *snapshot;
  }
  // The marker is tested before the failure, so a snapshot with both reports CUSTODY_AMBIGUOUS.
  if (local.ambiguity_marker) return CustodyPresentation::unknown(Reason::CUSTODY_AMBIGUOUS);
  if (local.failure) return CustodyPresentation::unknown(*local.failure);
  if (local.status) {
    const CustodyStatus& status = *local.status;
    // A value outside the enumeration would match none of the state tests in reconcile and fall
    // through to its comparison of revisions.
    if (!is_member(status.state)) return CustodyPresentation::unknown(Reason::LOCAL_CUSTODY_UNREADABLE);
    // reconcile hands captured_rrev to a STALE presentation, whose constructor throws without it.
    // Stopping an incomplete FULL status here turns that exception into an unknown state.
    if (status.state == CustodyState::FULL && (!status.captured_rrev || !status.captured_blob_digest)) {
      return CustodyPresentation::unknown(Reason::LOCAL_CUSTODY_UNREADABLE);
    }
  }
  // No verdict means the local side is usable as far as these rules go, not that custody exists.
  return std::nullopt;
}

bool staged(const LocalCustody& local) {
  return local.installation && local.installation->kind() == InstallationKind::STAGED;
}

// An absent status matches no state, not even NONE, which is why callers test `!local.status`
// separately.
bool in_state(const LocalCustody& local, CustodyState state) { return local.status && local.status->state == state; }

}  // namespace

std::string_view to_token(PresentationState state) noexcept {
  switch (state) {
    case State::CHECKING:
      return "checking";
    case State::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
      return "not_available_for_this_account";
    case State::NO_CUSTODY_ON_THIS_DEVICE:
      return "no_custody_on_this_device";
    case State::PENDING:
      return "pending";
    case State::PAIRED_DEVICE_ONLY:
      return "paired_device_only";
    case State::SETUP_IN_PROGRESS:
      return "setup_in_progress";
    case State::ANOTHER_DEVICE_HOLDS_KEY:
      return "another_device_holds_key";
    case State::UNKNOWN:
      return "unknown";
    case State::CURRENT:
      return "current";
    case State::STALE:
      return "stale";
    case State::ROTATED_ON_ANOTHER_DEVICE:
      return "rotated_on_another_device";
    case State::ROTATED_NO_RECOVERY_COPY:
      return "rotated_no_recovery_copy";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so the empty
  // token marks such a value without throwing.
  return "";
}

// These tokens are also part of the copy keys built by reason_copy_keys, so changing one changes
// which text is looked up.
std::string_view to_token(Reason reason) noexcept {
  switch (reason) {
    case Reason::LOCAL_CUSTODY_UNREADABLE:
      return "local_custody_unreadable";
    case Reason::OFFLINE:
      return "offline";
    case Reason::SIGN_IN_NEEDED:
      return "sign_in_needed";
    case Reason::SERVER_UNAVAILABLE:
      return "server_unavailable";
    case Reason::RESPONSE_UNREADABLE:
      return "response_unreadable";
    case Reason::UNSUPPORTED_VERSION:
      return "unsupported_version";
    case Reason::NOT_RECONFIRMED:
      return "not_reconfirmed";
    case Reason::ACCOUNT_UNAVAILABLE:
      return "account_unavailable";
    case Reason::CUSTODY_AMBIGUOUS:
      return "custody_ambiguous";
  }
  // The constructor and reason_copy_keys both take an empty token as the sign of an invalid
  // reason, so a new reason needs its case here before it can be shown.
  return "";
}

std::string_view to_token(Action action) noexcept {
  switch (action) {
    case Action::RESTORE:
      return "restore";
    case Action::REPLACE:
      return "replace";
    case Action::REVEAL:
      return "reveal";
  }
  return "";
}

std::string_view to_token(FetchState state) noexcept {
  switch (state) {
    case FetchState::KEY:
      return "key";
    case FetchState::CLOSED_GATE:
      return "closed_gate";
    case FetchState::OFFLINE:
      return "offline";
    case FetchState::UNAUTHENTICATED:
      return "unauthenticated";
    case FetchState::UNAVAILABLE:
      return "unavailable";
    case FetchState::UNREADABLE:
      return "unreadable";
    case FetchState::UNSUPPORTED_VERSION:
      return "unsupported_version";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, PresentationState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, Reason reason) { return out << to_token(reason); }
std::ostream& operator<<(std::ostream& out, Action action) { return out << to_token(action); }

// The stem "custody.status.full" gives "custody.status.full.title" and "custody.status.full.body".
CopyKeys CopyKeys::of_stem(std::string_view stem) {
  return {std::string(stem) + ".title", std::string(stem) + ".body"};
}

std::ostream& operator<<(std::ostream& out, const CopyKeys& keys) {
  return out << "CopyKeys(" << keys.title << ", " << keys.body << ")";
}

LocalCustody LocalCustody::from_record(const std::optional<CustodyRecord>& record) {
  LocalCustody local;
  if (!record) return local;
  local.status = record->metadata();
  local.installation = record->installation();
  local.ambiguity_marker = record->ambiguity_marker();
  return local;
}

// The error becomes a snapshot with only `failure` set, which local_verdict later turns into an
// unknown state with that reason.
LocalCustody LocalCustody::from_error(const CustodyError& error) {
  LocalCustody local;
  switch (error.code()) {
    case CustodyFailure::LOCKED:
      local.failure = Reason::SIGN_IN_NEEDED;
      break;
    case CustodyFailure::RECORD_CHANGED:
      local.failure = Reason::CUSTODY_AMBIGUOUS;
      break;
    case CustodyFailure::INVALID_ACCOUNT_ID:
      local.failure = Reason::ACCOUNT_UNAVAILABLE;
      break;
    case CustodyFailure::CORRUPT:
    case CustodyFailure::DOMAIN_CONFLICT:
    // A MISSING error counts as unreadable, not as an account without custody. That case is
    // expressed by passing no record to from_record.
    case CustodyFailure::MISSING:
    case CustodyFailure::STORAGE_FAILURE:
      local.failure = Reason::LOCAL_CUSTODY_UNREADABLE;
      break;
  }
  // Covers a code outside the listed ones. Without it the snapshot would be empty, and the later
  // rules would read a failed read as no custody and could offer RESTORE.
  if (!local.failure) local.failure = Reason::LOCAL_CUSTODY_UNREADABLE;
  return local;
}

// Gives the same reason as the LOCKED code above, so both ask for a sign-in.
LocalCustody LocalCustody::from_error(const security::KeyVaultInteractionRequired& /*error*/) {
  LocalCustody local;
  local.failure = Reason::SIGN_IN_NEEDED;
  return local;
}

LocalCustody LocalCustody::from_error(const security::KeyVaultUnavailable& /*error*/) {
  LocalCustody local;
  local.failure = Reason::LOCAL_CUSTODY_UNREADABLE;
  return local;
}

std::ostream& operator<<(std::ostream& out, const LocalCustody& local) {
  out << "LocalCustody(";
  if (local.failure) out << *local.failure;
  return out << ")";
}

// Absent values are left out. A key reading with revision 7 and version 2 prints as
// "CustodyKeyFetch(key, rrev 7, v 2)".
std::ostream& operator<<(std::ostream& out, const CustodyKeyFetch& fetch) {
  out << "CustodyKeyFetch(" << to_token(fetch.state);
  if (fetch.rrev) out << ", rrev " << *fetch.rrev;
  if (fetch.key_version) out << ", v " << *fetch.key_version;
  return out << ")";
}

CustodyPresentation::CustodyPresentation(PresentationState state, PresentationFields fields)
    : state_(state), fields_(std::move(fields)) {
  // The parameter has been moved from by now, so the checks must read the member.
  const PresentationFields& f = fields_;
  const bool reason = f.reason.has_value();
  // True as soon as either field is present, which is what rejecting stray fields needs. The state
  // that requires the pair tests both fields one by one, so CURRENT with an rrev but no
  // confirmed_at throws.
  const bool current = f.rrev.has_value() || f.confirmed_at.has_value();
  const bool stale = f.local_rrev.has_value() || f.server_rrev.has_value();
  switch (state) {
    case State::UNKNOWN:
      if (!reason || current || stale || to_token(*f.reason).empty()) invalid_presentation();
      return;
    case State::CURRENT:
      if (reason || stale || !f.rrev || !f.confirmed_at) invalid_presentation();
      return;
    case State::STALE:
      if (reason || current || !f.local_rrev || !f.server_rrev) invalid_presentation();
      return;
    case State::CHECKING:
    case State::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
    case State::NO_CUSTODY_ON_THIS_DEVICE:
    case State::PENDING:
    case State::PAIRED_DEVICE_ONLY:
    case State::SETUP_IN_PROGRESS:
    case State::ANOTHER_DEVICE_HOLDS_KEY:
    case State::ROTATED_ON_ANOTHER_DEVICE:
    case State::ROTATED_NO_RECOVERY_COPY:
      if (reason || current || stale) invalid_presentation();
      return;
  }
  // Each case above returns, so only a state outside the enumeration gets here.
  invalid_presentation();
}

// The stems do not always follow the state tokens: "paired_device_only" maps to
// "custody.status.uk_only", so the keys cannot be built from to_token.
CopyKeys state_copy_keys(PresentationState state) {
  switch (state) {
    case State::CHECKING:
      return CopyKeys::of_stem("custody.presentation.checking");
    case State::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
      return CopyKeys::of_stem("custody.presentation.not_available_for_this_account");
    case State::NO_CUSTODY_ON_THIS_DEVICE:
      return CopyKeys::of_stem("custody.status.none");
    case State::PENDING:
      return CopyKeys::of_stem("custody.status.pending");
    case State::PAIRED_DEVICE_ONLY:
      return CopyKeys::of_stem("custody.status.uk_only");
    case State::SETUP_IN_PROGRESS:
      return CopyKeys::of_stem("custody.presentation.setup_in_progress");
    case State::ANOTHER_DEVICE_HOLDS_KEY:
      return CopyKeys::of_stem("custody.presentation.another_device_holds_key");
    // A state alone has no reason, so this answers with the NOT_RECONFIRMED body.
    // CustodyPresentation::copy_keys never takes this path, since it goes through the reason
    // table.
    case State::UNKNOWN:
      return {"custody.presentation.unknown.title", "custody.presentation.unknown.not_reconfirmed.body"};
    case State::CURRENT:
      return CopyKeys::of_stem("custody.status.full");
    case State::STALE:
      return CopyKeys::of_stem("custody.presentation.stale");
    case State::ROTATED_ON_ANOTHER_DEVICE:
      return CopyKeys::of_stem("custody.presentation.rotated_on_another_device");
    case State::ROTATED_NO_RECOVERY_COPY:
      return CopyKeys::of_stem("custody.presentation.rotated_no_recovery_copy");
  }
  throw core::KeyError("unknown presentation state");
}

// Reasons share one title and differ in the body: OFFLINE gives
// "custody.presentation.unknown.offline.body".
CopyKeys reason_copy_keys(Reason reason) {
  const std::string_view token = to_token(reason);
  if (token.empty()) throw core::KeyError("unknown presentation reason");
  return {"custody.presentation.unknown.title", "custody.presentation.unknown." + std::string(token) + ".body"};
}

std::vector<Action> state_actions(PresentationState state) {
  switch (state) {
    case State::NO_CUSTODY_ON_THIS_DEVICE:
      return {Action::RESTORE, Action::REVEAL};
    case State::STALE:
      return {Action::REPLACE, Action::REVEAL};
    case State::ANOTHER_DEVICE_HOLDS_KEY:
    case State::ROTATED_ON_ANOTHER_DEVICE:
      return {Action::RESTORE};
    case State::CHECKING:
    case State::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
    case State::PENDING:
    case State::PAIRED_DEVICE_ONLY:
    case State::SETUP_IN_PROGRESS:
    case State::UNKNOWN:
    case State::CURRENT:
    // reconcile picks this state when the key reading has no blob digest. Unlike
    // ROTATED_ON_ANOTHER_DEVICE, it does not offer RESTORE.
    case State::ROTATED_NO_RECOVERY_COPY:
      return {};
  }
  throw core::KeyError("unknown presentation state");
}

CopyKeys CustodyPresentation::copy_keys() const {
  // The reason can be dereferenced without a test because the constructor refuses UNKNOWN without
  // one.
  return state_ == State::UNKNOWN ? reason_copy_keys(*fields_.reason) : state_copy_keys(state_);
}

std::vector<Action> CustodyPresentation::actions() const { return state_actions(state_); }

CustodyPresentation CustodyPresentation::reconcile(const LocalReading& reading, const CustodyKeyFetch& fetch,
                                                   double confirmed_at, bool rotation_raised) {
  // Comes before the local rules, so a closed gate hides even a failed or ambiguous local reading.
  if (fetch.state == FetchState::CLOSED_GATE) return plain(State::NOT_AVAILABLE_FOR_THIS_ACCOUNT);
  LocalCustody local;
  if (auto verdict = local_verdict(reading, local)) return *verdict;
  // Must stay ahead of the fetch-state switch: with full local custody, a raised rotation is shown
  // even when the server reading is offline. For other local states the flag is ignored.
  if (rotation_raised && in_state(local, CustodyState::FULL)) {
    // Only a version 2 key reading can show that the copy is absent. The same reading without a
    // raised rotation ends as RESPONSE_UNREADABLE further down.
    const bool no_copy = fetch.state == FetchState::KEY && fetch.key_version == 2 && !fetch.blob_digest;
    return plain(no_copy ? State::ROTATED_NO_RECOVERY_COPY : State::ROTATED_ON_ANOTHER_DEVICE);
  }
  switch (fetch.state) {
    case FetchState::OFFLINE:
      return unknown(Reason::OFFLINE);
    case FetchState::UNAUTHENTICATED:
      return unknown(Reason::SIGN_IN_NEEDED);
    case FetchState::UNAVAILABLE:
      return unknown(Reason::SERVER_UNAVAILABLE);
    case FetchState::UNREADABLE:
      return unknown(Reason::RESPONSE_UNREADABLE);
    case FetchState::UNSUPPORTED_VERSION:
      return unknown(Reason::UNSUPPORTED_VERSION);
    // CLOSED_GATE has already returned at the top and is listed only to complete the switch, so
    // KEY is what continues.
    case FetchState::KEY:
    case FetchState::CLOSED_GATE:
      break;
  }
  if (fetch.state != FetchState::KEY || !fetch.key_version) return unknown(Reason::RESPONSE_UNREADABLE);
  // The version is judged before the other fields, so a version 3 reading without a digest reports
  // UNSUPPORTED_VERSION rather than RESPONSE_UNREADABLE.
  if (*fetch.key_version != 2) return unknown(Reason::UNSUPPORTED_VERSION);
  if (!fetch.rrev || !fetch.blob_digest) return unknown(Reason::RESPONSE_UNREADABLE);
  // A staged installation outranks whatever the status says, including FULL.
  if (staged(local)) return plain(State::SETUP_IN_PROGRESS);
  if (in_state(local, CustodyState::PENDING)) return plain(State::PENDING);
  if (!local.status || in_state(local, CustodyState::NONE)) {
    return plain(fetch.sealed_account ? State::ANOTHER_DEVICE_HOLDS_KEY : State::NO_CUSTODY_ON_THIS_DEVICE);
  }
  if (in_state(local, CustodyState::UK_ONLY)) return plain(State::PAIRED_DEVICE_ONLY);
  const CustodyStatus& status = *local.status;
  // Both values must match. Local revision 5 against server revision 7 is STALE, and so is 7
  // against 7 with different digests. The test is for equality, so a higher local revision is
  // STALE too.
  if (status.captured_rrev == fetch.rrev && status.captured_blob_digest == fetch.blob_digest) {
    return CustodyPresentation(State::CURRENT, {.rrev = fetch.rrev, .confirmed_at = confirmed_at});
  }
  return CustodyPresentation(State::STALE, {.local_rrev = status.captured_rrev, .server_rrev = fetch.rrev});
}

CustodyPresentation CustodyPresentation::for_unregistered_key(const LocalReading& reading) {
  LocalCustody local;
  if (auto verdict = local_verdict(reading, local)) return *verdict;
  if (staged(local)) return plain(State::SETUP_IN_PROGRESS);
  if (in_state(local, CustodyState::PENDING)) return plain(State::PENDING);
  // With no server reading there is no sealed_account fact, so ANOTHER_DEVICE_HOLDS_KEY cannot
  // result here as it can in reconcile.
  if (!local.status || in_state(local, CustodyState::NONE)) return plain(State::NO_CUSTODY_ON_THIS_DEVICE);
  if (in_state(local, CustodyState::UK_ONLY)) return plain(State::PAIRED_DEVICE_ONLY);
  // Full local custody and no registered key cannot both be true: offer
  // nothing that would overwrite the record.
  return unknown(Reason::NOT_RECONFIRMED);
}

std::ostream& operator<<(std::ostream& out, const CustodyPresentation& presentation) {
  out << "CustodyPresentation(" << presentation.state();
  if (presentation.reason()) out << ", " << *presentation.reason();
  return out << ")";
}

// `store` and `fetch` must hold callables, since refresh invokes them untested and an empty
// std::function throws std::bad_function_call. `rotation_raised` may be empty.
CustodyPresentationModel::CustodyPresentationModel(CustodyReading store, CustodyKeyFetching fetch,
                                                   RotationRaised rotation_raised)
    : store_(std::move(store)), fetch_(std::move(fetch)), rotation_raised_(std::move(rotation_raised)) {}

CustodyPresentation CustodyPresentationModel::refresh(double confirmed_at) const {
  const std::optional<CustodyKeyFetch> fetch = fetch_();
  // reconcile has the same rule, but testing it here is what avoids calling `store_`.
  if (fetch && fetch->state == FetchState::CLOSED_GATE) return plain(State::NOT_AVAILABLE_FOR_THIS_ACCOUNT);
  LocalReading local;
  try {
    local = store_();
  } catch (const CustodyError& error) {
    // The failure is carried on as an ordinary reading, so the registered and unregistered paths
    // both report it through local_verdict.
    local = LocalCustody::from_error(error);
  } catch (const security::KeyVaultInteractionRequired& error) {
    local = LocalCustody::from_error(error);
  } catch (const security::KeyVaultUnavailable& error) {
    local = LocalCustody::from_error(error);
  }
  // Decided after the local read, because the unregistered case still depends on what this device
  // holds. The rotation callable is not consulted on this path.
  if (!fetch) return CustodyPresentation::for_unregistered_key(local);
  const bool raised = rotation_raised_ ? rotation_raised_() : false;
  return CustodyPresentation::reconcile(local, *fetch, confirmed_at, raised);
}

}  // namespace elvarin::custody
