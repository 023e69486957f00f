// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/two_factor/qr_code.h"
#include "api/two_factor/two_factor_routes.h"
#include "api/two_factor/two_factor_state.h"
#include "api/wire/two_factor_records.h"
#include "security/secure_bytes.h"

namespace elvarin::api {

// How long a host keeps retrying cleanup_cancelled() after the dialog closed.
inline constexpr std::chrono::seconds CLEANUP_RETRY_TTL_SECONDS{600};

// Authenticator-app (TOTP) two-factor for one account: reading the status,
// enrolling, cancelling a pending enrolment and turning it off. An operation
// the server refuses until a fresh password proof is parked; once the host
// has collected the proof it is replayed exactly once.
//
// Account: bound to the credential boundary captured at construction (or
// given), passed with every request; the flow closes itself as soon as the
// client's boundary differs, and every later operation fails with
// UnauthorizedError "unauthorized" (401), detail "Two-factor flow ended.".
//
// Threads: operations come from one host thread at a time (the dialogs'
// serial queue). close() and credential_boundary_changed() may come from any
// thread, also while an operation is in flight; what that operation receives
// afterwards is never applied. One mutex guards the state; it is never held
// across a route call, a read of the client's boundary or the callback.
//
// Secrets: the setup secret, the otpauth address, its QR code, the challenge
// id and a parked code are held only in memory, in SecureBytes wiped when
// dropped, and never enter an error text. Passwords are only borrowed.
//
// Local refusals (wrong state, nothing parked, another operation parked)
// are core::RuntimeError with fixed messages; nothing is sent.
class TwoFactorController {
 public:
  // Run on the host thread after a successful password proof, before the replay.
  using Reauthenticated = std::function<void()>;

  // `client` must not be null (core::ValueError "A two-factor client is
  // required."). Without a boundary the client's present one is captured.
  explicit TwoFactorController(std::shared_ptr<TwoFactorRoutes> client,
                               std::optional<std::uint64_t> credential_boundary = std::nullopt,
                               Reauthenticated on_reauthenticated = {});
  TwoFactorController(const TwoFactorController&) = delete;
  TwoFactorController& operator=(const TwoFactorController&) = delete;
  ~TwoFactorController();

  // Swaps the client (a fresh clone); the captured boundary stays.
  void use_client(std::shared_ptr<TwoFactorRoutes> client);

  // Reads the status and sets the state from it: unavailable, on, scan (setup
  // material still held), pending or off. On a failure the state is idle.
  TwoFactorStatus refresh_status();

  // Begins an enrolment. On success the state is scan and secret(),
  // otpauth_uri() and qr_code() give the setup material. An answer whose
  // otpauth address does not match is cancelled on the server and fails with
  // core::ValueError "Invalid authenticator setup response." (or the cancel
  // call's own failure); its material is never held.
  void start();
  // Sends a code for the held enrolment; a rejected code leaves it held.
  void verify(std::string_view code);
  // Drops any parked operation and challenge, then cancels the pending
  // enrolment on the server.
  void cancel();
  // Turns two-factor off.
  void remove();

  // A step-up refused with step_up_required parks the operation (state
  // password) and returns without failure. These carry the proof; unless
  // `defer_replay`, a successful proof replays the parked operation at once,
  // whose failures then come out of these calls.
  PasswordReauthResult reauthenticate(std::string_view password, bool defer_replay = false);
  void complete_reauthentication_mfa(std::string_view code, bool defer_replay = false);
  // Drops the challenge and asks for the password again.
  void restart_password();
  // Replays the parked operation once; a second step-up demand fails instead
  // of being parked again.
  void resume();

  // The setup material while the flow is current and an enrolment is held,
  // as copies the caller owns; else none. Paint them; never put them in
  // text or accessibility properties.
  std::optional<security::SecureBytes> secret() const;
  std::optional<security::SecureBytes> otpauth_uri() const;
  std::optional<QrCode> qr_code() const;

  TwoFactorState state() const;
  std::optional<TwoFactorStatus> status() const;
  bool has_parked_operation() const;
  std::uint64_t captured_credential_boundary() const noexcept { return boundary_; }

  // Ends the flow for good and drops everything held. Any thread.
  void close() noexcept;
  // The host saw the account change; same as close().
  void credential_boundary_changed() noexcept { close(); }

  // Clears a cancelled enrolment left on the server; true once settled
  // (nothing pending, or the account changed and must not be touched).
  // Works after close(). Run on the host queue after any request in flight.
  bool cleanup_cancelled();

  static std::string_view unavailable_copy(std::optional<std::string_view> reason);

 private:
  enum class Operation { start, verify, cancel, remove };

  struct HeldEnrollment {
    security::SecureBytes enrollment_id;
    security::SecureBytes secret;
    security::SecureBytes otpauth_uri;
    std::optional<QrCode> qr;
  };

  struct ParkedOperation {
    Operation operation;
    security::SecureBytes enrollment_id = security::SecureBytes();  // verify only
    security::SecureBytes code = security::SecureBytes();           // verify only
  };

  using Route = std::function<void(TwoFactorRoutes&, std::uint64_t)>;

  std::shared_ptr<TwoFactorRoutes> client() const;
  bool current() const;
  std::shared_ptr<TwoFactorRoutes> guard();
  template <class F>
  void apply(F&& change);
  std::exception_ptr call(const Route& route);

  std::exception_ptr read_status(std::optional<TwoFactorStatus>& out);
  void reconcile();
  void run(ParkedOperation operation, bool replay);
  void hold_enrollment(TwoFactorEnrollment& answer);
  void proof_succeeded(bool defer_replay);

  mutable std::mutex mutex_;
  std::shared_ptr<TwoFactorRoutes> client_;  // guarded by mutex_
  const std::uint64_t boundary_;
  const Reauthenticated on_reauthenticated_;
  std::atomic<bool> cancelled_{false};  // written under mutex_, read anywhere

  // Guarded by mutex_.
  TwoFactorState state_ = TwoFactorState::idle;
  std::optional<TwoFactorStatus> status_;
  std::optional<HeldEnrollment> enrollment_;
  std::optional<security::SecureBytes> challenge_id_;
  std::optional<ParkedOperation> parked_;
};

}  // namespace elvarin::api
