// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "api/routes/account_route_pipeline.h"
#include "api/wire/two_factor_records.h"
#include "core/json/json.h"

namespace elvarin::api {

inline constexpr std::string_view kInvalidTwoFactorResponseStatus = "Invalid two-factor response status.";
inline constexpr std::string_view kInvalidTwoFactorVerification = "Invalid two-factor verification response.";

// The two-factor and password step-up routes. Each is sent with the bearer
// credential, fenced to the given boundary (the current one when none is
// given), under the 64 KiB JSON cap, and checks the boundary again after
// the answer and after decoding: a moved boundary raises the stale-session
// refusal in place of anything else.
//
// Failures: a backend or pipeline refusal rebuilt without its prose
// (rebuild_two_factor_refusal), raised without the received one as its
// cause; a transport or operating-system failure as ConnectionError
// kCouldNotReachElvarin; a 2xx status the route does not accept as
// core::ValueError kInvalidTwoFactorResponseStatus; a body that does not
// decode or is not an object as core::ValueError "Invalid two-factor
// response.". Passwords and codes are only borrowed and our copies wiped.
//
// Thread: the pipeline's thread.
class AuthTwoFactorRoutes {
 public:
  using Boundary = std::optional<std::uint64_t>;

  explicit AuthTwoFactorRoutes(AccountRoutePipeline& pipeline) : pipeline_(pipeline) {}

  // GET /v1/me/two-factor: 200 only.
  TwoFactorStatus two_factor_status(Boundary boundary = std::nullopt);
  // POST /v1/me/reauthenticate: 204 proven, 202 with an MFA challenge.
  PasswordReauthResult reauthenticate(std::string_view password, Boundary boundary = std::nullopt);
  // POST /v1/me/reauthenticate/mfa: 204 only.
  void complete_reauthentication_mfa(std::string_view challenge_id, std::string_view code,
                                     Boundary boundary = std::nullopt);
  // POST /v1/me/two-factor/enrollment with {}: 201 only.
  TwoFactorEnrollment start_two_factor_enrollment(Boundary boundary = std::nullopt);
  // POST /v1/me/two-factor/enrollment/verify: 200 only, and "enabled" must
  // be exactly true, else core::ValueError kInvalidTwoFactorVerification.
  // Returns {"enabled": true}.
  core::json::Value verify_two_factor_enrollment(std::string_view enrollment_id, std::string_view code,
                                                 Boundary boundary = std::nullopt);
  // DELETE /v1/me/two-factor/enrollment: 204 only.
  void cancel_two_factor_enrollment(Boundary boundary = std::nullopt);
  // DELETE /v1/me/two-factor: 204 only.
  void remove_two_factor(Boundary boundary = std::nullopt);

  // The client's present credential boundary.
  std::uint64_t credential_boundary() { return pipeline_.credential_state().boundary(); }

 private:
  struct Answer {
    int status = 0;
    core::json::Value body;  // an object; empty for 204
  };
  Answer request(std::string_view method, std::string_view path, const std::optional<core::json::Value>& body,
                 std::initializer_list<int> accepted, Boundary boundary);

  AccountRoutePipeline& pipeline_;
};

}  // namespace elvarin::api
