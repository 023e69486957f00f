// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"

namespace elvarin::api {

// Builds an error of a concrete type from its parts.
using ErrorFactory = APIErrorPtr (*)(std::string code, int status, std::optional<std::string> detail,
                                     ProblemMembers members);

// The type for a stable code, or ElvarinAPIError for one this build does not know.
ErrorFactory exception_for_code(std::string_view code);
// Whether the code has a type of its own.
bool is_known_code(std::string_view code);

// The code used when a document names none: 400 "invalid_request", 401
// "unauthorized", 402 "quota_exceeded", 403 "forbidden", 404 "not_found",
// 409 "conflict", 413 "payload_too_large", 429 "rate_limited", 500
// "internal", 503 "provider_unavailable", anything else "internal".
std::string_view status_fallback_code(int status);

// Turns a decoded error body (of any kind; anything but an object counts as
// an empty document) and the wire status into the typed error. The document's
// own "status" and "retry_after" members are ignored; Retry-After comes from
// the header only. Never fails.
APIErrorPtr from_problem(const core::json::Value& document, int status,
                         std::optional<Seconds> retry_after = std::nullopt);

}  // namespace elvarin::api
