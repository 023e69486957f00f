// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::api {

// Where the two-factor flow stands.
enum class TwoFactorState {
  idle,  // nothing known yet, or the status could not be read
  off,
  on,
  pending,   // an enrolment exists on the server but this flow holds no setup material
  scan,      // setup material is held and a first code is awaited
  password,  // an operation is parked until a password proof
  mfa,       // the password was accepted and an authenticator code is awaited
  unavailable,
  closed,  // final
};

std::string_view to_token(TwoFactorState state) noexcept;
// core::ValueError "Unknown two-factor state." for any other token.
TwoFactorState two_factor_state_from_token(std::string_view token);

}  // namespace elvarin::api
