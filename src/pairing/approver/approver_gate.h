// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/approver/gate_token.h"

namespace elvarin::api {
class ReauthenticationCoordinator;
}
namespace elvarin::security {
class CancelFlag;
class OwnerVerifier;
}  // namespace elvarin::security

namespace elvarin::pairing {

// Why the gate minted no token.
enum class ApproverGateFailure {
  AUTH_RETRY,
  HELLO_REQUIRED,
  MANAGED,
  LOCKED,
  SESSION_STALE,
  KEY_UPDATE_NEEDED,
  BOUNDARY_CHANGED,
  CANCELLED,
  BUSY,
};
std::string_view to_token(ApproverGateFailure failure) noexcept;
std::optional<ApproverGateFailure> approver_gate_failure_from_token(std::string_view token) noexcept;
// "pairing.approver.gate." + token + ".body".
std::string copy_key(ApproverGateFailure failure);
// The English text of that copy key.
std::string_view english_text(ApproverGateFailure failure) noexcept;
std::ostream& operator<<(std::ostream& out, ApproverGateFailure failure);

// Exactly one of a token and a failure.
class ApproverGateResult {
 public:
  static ApproverGateResult granted(GateTokenHandle token);
  static ApproverGateResult refused(ApproverGateFailure failure) noexcept;

  const GateTokenHandle& token() const noexcept { return token_; }
  const std::optional<ApproverGateFailure>& failure() const noexcept { return failure_; }
  std::optional<std::string> copy_key() const;

 private:
  ApproverGateResult() = default;
  GateTokenHandle token_;
  std::optional<ApproverGateFailure> failure_;
};
std::ostream& operator<<(std::ostream& out, const ApproverGateResult& result);

// The only source of gate tokens: a token is minted only after a fresh
// proof that the device's owner is present (the platform's owner check,
// with the password step-up where that check is not set up, or whenever
// re-authentication was asked for), with readiness and the credential
// boundary checked before and after the proof. Nothing of a proof is
// remembered.
//
// Lock order: the issuer's lock (rank ISSUER) is held only for the pending
// flag and the minting; the prompts and every port run outside it.
//
// Thread: authorize blocks on prompts, so it runs on a worker thread; the
// ports are called on that thread. Everything else from any thread.
class ApproverGate final : public ApproverGateIssuer {
 public:
  using AccountProbe = std::function<bool(const std::string& account_id)>;

  struct Ports {
    // Owner verification; null means none on this device (never verified).
    std::shared_ptr<security::OwnerVerifier> owner_verifier;
    // The password step-up; null means no password path.
    std::shared_ptr<api::ReauthenticationCoordinator> reauthentication;
    AccountProbe custody_unlocked;
    AccountProbe session_fresh;
    AccountProbe has_uak;
    // None when the session has no readable boundary.
    std::function<std::optional<std::int64_t>()> credential_boundary;
    // None when the policy cannot be read.
    std::function<std::optional<bool>()> app_lock_forced;
  };

  struct AuthorizeOptions {
    std::int64_t window_handle = 0;
    const security::CancelFlag* cancel_event = nullptr;
    bool require_reauthentication = false;
  };

  explicit ApproverGate(Ports ports);

  // Never raises; see the failure codes.
  ApproverGateResult authorize(const std::string& account_id, const std::string& session_id,
                               const AuthorizeOptions& options);
  ApproverGateResult authorize(const std::string& account_id, const std::string& session_id) {
    return authorize(account_id, session_id, AuthorizeOptions{});
  }

  // Always core::RuntimeError "Fresh presence authorization is required.".
  GateTokenHandle mint(const std::string& account_id, const std::string& session_id) override;

  // The readiness probes, for the controller's eligibility check.
  bool _custody_unlocked(const std::string& account_id) const;
  bool _session_fresh(const std::string& account_id) const;
  bool _has_uak(const std::string& account_id) const;

 private:
  std::optional<ApproverGateFailure> readiness(const std::string& account_id) const;
  ApproverGateResult authorize_outside_lock(const std::string& account_id, const std::string& session_id,
                                            const AuthorizeOptions& options, std::uint64_t epoch);

  Ports ports_;
  bool pending_ = false;  // guarded by the issuer's lock
};

}  // namespace elvarin::pairing
