// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>

#include "api/wire/two_factor_records.h"

namespace elvarin::api {

// The client routes the two-factor flow sends, each fenced to the given
// credential boundary (a moved boundary raises the stale-session refusal).
// Failures are the client's: backend refusals rebuilt without prose, a
// transport failure, the stale-session refusal. Arguments are borrowed for
// the call; an implementation keeps no copy of a password or code. Any
// thread may call credential_boundary(); the routes run on the caller's.
class TwoFactorRoutes {
 public:
  virtual ~TwoFactorRoutes() = default;

  // The client's present credential boundary.
  virtual std::uint64_t credential_boundary() const = 0;

  // GET /v1/me/two-factor.
  virtual TwoFactorStatus two_factor_status(std::uint64_t credential_boundary) = 0;
  // POST /v1/me/two-factor/enrollment.
  virtual TwoFactorEnrollment start_two_factor_enrollment(std::uint64_t credential_boundary) = 0;
  // POST /v1/me/two-factor/enrollment/verify; returns only when enabled is true.
  virtual void verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                            std::uint64_t credential_boundary) = 0;
  // DELETE /v1/me/two-factor/enrollment.
  virtual void cancel_two_factor_enrollment(std::uint64_t credential_boundary) = 0;
  // DELETE /v1/me/two-factor.
  virtual void remove_two_factor(std::uint64_t credential_boundary) = 0;
  // POST /v1/me/reauthenticate: a proof (204) or an MFA challenge (202).
  virtual PasswordReauthResult reauthenticate(std::string_view password, std::uint64_t credential_boundary) = 0;
  // POST /v1/me/reauthenticate/mfa.
  virtual void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                             std::uint64_t credential_boundary) = 0;
};

}  // namespace elvarin::api
