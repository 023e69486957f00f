// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_gate.h"

#include <array>
#include <mutex>
#include <ostream>
#include <utility>

#include "api/client/client_types.h"
#include "core/error.h"
#include "security/device_auth.h"
#include "security/device_auth_cancel_flag.h"
#include "security/device_auth_verifier.h"

namespace elvarin::pairing {
namespace {

struct FailureRow {
  ApproverGateFailure failure;
  std::string_view token;
  std::string_view text;
};

constexpr std::array<FailureRow, 9> kFailures{{
    {ApproverGateFailure::AUTH_RETRY, "auth_retry",
     "Elvarin needs to confirm it's you before giving this device your account key. Try again."},
    {ApproverGateFailure::HELLO_REQUIRED, "hello_required",
     "Set up Windows Hello in Sign-in options, or approve from another device."},
    {ApproverGateFailure::MANAGED, "managed",
     "Your organization disabled Windows Hello. Ask IT to enable it, then set it up on this PC, or approve from "
     "another device."},
    {ApproverGateFailure::LOCKED, "locked", "Unlock Elvarin before adding a device."},
    {ApproverGateFailure::SESSION_STALE, "session_stale", "Sign in again before adding a device."},
    {ApproverGateFailure::KEY_UPDATE_NEEDED, "key_update_needed", "This account needs a key update before pairing."},
    {ApproverGateFailure::BOUNDARY_CHANGED, "boundary_changed",
     "Your sign-in changed. Start pairing again on both devices."},
    {ApproverGateFailure::CANCELLED, "cancelled", "Approval stopped. Confirm it's you to try again."},
    {ApproverGateFailure::BUSY, "busy", "Finish confirming it's you before trying again."},
}};

const FailureRow& row_of(ApproverGateFailure failure) noexcept {
  for (const FailureRow& row : kFailures) {
    if (row.failure == failure) return row;
  }
  return kFailures[0];
}

bool is_set(const security::CancelFlag* cancel) { return cancel != nullptr && cancel->is_set(); }

// A missing port, or one that does not answer true, denies.
bool probe(const ApproverGate::AccountProbe& port, const std::string& account_id) { return port && port(account_id); }

}  // namespace

std::string_view to_token(ApproverGateFailure failure) noexcept { return row_of(failure).token; }

std::optional<ApproverGateFailure> approver_gate_failure_from_token(std::string_view token) noexcept {
  for (const FailureRow& row : kFailures) {
    if (row.token == token) return row.failure;
  }
  return std::nullopt;
}

std::string copy_key(ApproverGateFailure failure) {
  return "pairing.approver.gate." + std::string(to_token(failure)) + ".body";
}

std::string_view english_text(ApproverGateFailure failure) noexcept { return row_of(failure).text; }

std::ostream& operator<<(std::ostream& out, ApproverGateFailure failure) { return out << to_token(failure); }

ApproverGateResult ApproverGateResult::granted(GateTokenHandle token) {
  if (!token) throw core::ValueError("A granted result needs a token.");
  ApproverGateResult result;
  result.token_ = std::move(token);
  return result;
}

ApproverGateResult ApproverGateResult::refused(ApproverGateFailure failure) noexcept {
  ApproverGateResult result;
  result.failure_ = failure;
  return result;
}

std::optional<std::string> ApproverGateResult::copy_key() const {
  if (!failure_) return std::nullopt;
  return pairing::copy_key(*failure_);
}

std::ostream& operator<<(std::ostream& out, const ApproverGateResult&) {
  return out << "<ApproverGateResult redacted>";
}

ApproverGate::ApproverGate(Ports ports) : ports_(std::move(ports)) {}

GateTokenHandle ApproverGate::mint(const std::string&, const std::string&) {
  throw core::RuntimeError("Fresh presence authorization is required.");
}

bool ApproverGate::_custody_unlocked(const std::string& account_id) const {
  return probe(ports_.custody_unlocked, account_id);
}
bool ApproverGate::_session_fresh(const std::string& account_id) const {
  return probe(ports_.session_fresh, account_id);
}
bool ApproverGate::_has_uak(const std::string& account_id) const { return probe(ports_.has_uak, account_id); }

std::optional<ApproverGateFailure> ApproverGate::readiness(const std::string& account_id) const {
  if (!_custody_unlocked(account_id)) return ApproverGateFailure::LOCKED;
  if (!_session_fresh(account_id)) return ApproverGateFailure::SESSION_STALE;
  if (!_has_uak(account_id)) return ApproverGateFailure::KEY_UPDATE_NEEDED;
  return std::nullopt;
}

ApproverGateResult ApproverGate::authorize(const std::string& account_id, const std::string& session_id,
                                           const AuthorizeOptions& options) {
  if (account_id.empty() || session_id.empty()) return ApproverGateResult::refused(ApproverGateFailure::SESSION_STALE);
  std::uint64_t epoch = 0;
  {
    const std::lock_guard guard(lock());
    if (pending_) return ApproverGateResult::refused(ApproverGateFailure::BUSY);
    pending_ = true;
    epoch = ApproverGateIssuer::epoch(account_id);
  }
  // Cleared whatever happens, so a fault cannot leave the gate busy.
  struct ClearPending {
    ApproverGate& gate;
    ~ClearPending() {
      const std::lock_guard guard(gate.lock());
      gate.pending_ = false;
    }
  } clear{*this};
  try {
    return authorize_outside_lock(account_id, session_id, options, epoch);
  } catch (...) {
    return ApproverGateResult::refused(ApproverGateFailure::AUTH_RETRY);
  }
}

ApproverGateResult ApproverGate::authorize_outside_lock(const std::string& account_id, const std::string& session_id,
                                                        const AuthorizeOptions& options, std::uint64_t epoch) {
  using Decision = security::RevealAuthDecision;
  if (is_set(options.cancel_event)) return ApproverGateResult::refused(ApproverGateFailure::CANCELLED);
  if (const auto failure = readiness(account_id)) return ApproverGateResult::refused(*failure);
  const std::optional<std::int64_t> boundary = ports_.credential_boundary ? ports_.credential_boundary() : std::nullopt;
  if (!boundary) return ApproverGateResult::refused(ApproverGateFailure::SESSION_STALE);
  const std::optional<bool> forced = ports_.app_lock_forced ? ports_.app_lock_forced() : std::nullopt;
  if (!forced) return ApproverGateResult::refused(ApproverGateFailure::AUTH_RETRY);

  security::NullOwnerVerifier none;
  security::OwnerVerifier& verifier = ports_.owner_verifier ? *ports_.owner_verifier : none;
  const security::DeviceAuthResult verified = security::verify_user_result(
      options.window_handle, verifier, options.cancel_event, security::DeviceAuthPurpose::APP_LOCK);
  const Decision decision = security::reveal_auth_decision(verified.status(), *forced);

  if (is_set(options.cancel_event)) return ApproverGateResult::refused(ApproverGateFailure::CANCELLED);
  // A refused or cancelled owner check never falls through to the password.
  if (decision != Decision::PROCEED && decision != Decision::PROCEED_WITH_ADVISORY &&
      decision != Decision::MANAGED_GATE) {
    return ApproverGateResult::refused(ApproverGateFailure::AUTH_RETRY);
  }
  if (options.require_reauthentication || decision != Decision::PROCEED) {
    if (!ports_.reauthentication) {
      if (options.require_reauthentication) return ApproverGateResult::refused(ApproverGateFailure::SESSION_STALE);
      return ApproverGateResult::refused(decision == Decision::MANAGED_GATE ? ApproverGateFailure::MANAGED
                                                                            : ApproverGateFailure::HELLO_REQUIRED);
    }
    // One proof covers both reasons.
    if (ports_.reauthentication->reauthenticate() != true) {
      return ApproverGateResult::refused(ApproverGateFailure::AUTH_RETRY);
    }
  }

  if (const auto failure = readiness(account_id)) return ApproverGateResult::refused(*failure);
  const std::optional<std::int64_t> boundary_after =
      ports_.credential_boundary ? ports_.credential_boundary() : std::nullopt;
  if (boundary_after != boundary) return ApproverGateResult::refused(ApproverGateFailure::BOUNDARY_CHANGED);

  const std::lock_guard guard(lock());
  if (ApproverGateIssuer::epoch(account_id) != epoch || is_set(options.cancel_event)) {
    return ApproverGateResult::refused(ApproverGateFailure::CANCELLED);
  }
  return ApproverGateResult::granted(mint_bound(account_id, session_id));
}

}  // namespace elvarin::pairing
