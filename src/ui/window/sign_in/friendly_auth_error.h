// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"

namespace elvarin::ui {

// The one sentence a sign-in failure shows. Decided by the backend code
// (none for local and transport failures); never carries server detail, a
// provider name or a credential.
std::string friendly_auth_error(const std::exception& error);
// The same for whatever an exception pointer holds (a null one included).
std::string friendly_auth_error(const std::exception_ptr& error);

// The six ASCII digits of a typed code (anything else is dropped), or none
// unless exactly six remain.
std::optional<std::string> email_verification_code(std::string_view value);

// Older servers answer every authenticator failure with "unauthorized"; a
// detail naming a used, expired or invalid challenge means it is spent.
bool legacy_mfa_challenge_unusable(const api::ElvarinAPIError& error);

// The "Too Many Attempts" text of a rate-limited authenticator code: the
// wait rounded up when the server gave one above 0 and at most an hour.
std::string too_many_attempts_text(std::optional<api::Seconds> retry_after);

}  // namespace elvarin::ui
