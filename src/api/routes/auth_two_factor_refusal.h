// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "api_errors/api_error.h"

namespace elvarin::api {

inline constexpr std::string_view kTwoFactorFailedCode = "two_factor_failed";
inline constexpr std::string_view kPasswordDidNotWork = "That password didn't work.";
inline constexpr std::string_view kCouldNotReachElvarin = "Couldn't reach Elvarin.";

// A refusal met on a two-factor or step-up route, rebuilt without the
// server's prose: a refusal of a specific type keeps its type, code and
// status; anything else becomes the base error with code
// "two_factor_failed". The detail is kPasswordDidNotWork for
// "invalid_request" on /v1/me/reauthenticate and absent otherwise. The
// Retry-After value is kept; extensions only for a specific type whose
// code begins with "two_factor_"; title, type and instance never. Pure.
APIErrorPtr rebuild_two_factor_refusal(const ElvarinAPIError& refusal, std::string_view path);

}  // namespace elvarin::api
