// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sealing_vocabulary/classify_request.h"

namespace elvarin::api {

inline constexpr std::string_view kInvalidRequestPath = "A service request path must start with a single \"/\".";
inline constexpr std::string_view kInvalidRequestQuery =
    "A service request query must not hold blanks or control characters.";

// Refuses, with core::ValueError kInvalidRequestPath, a path that could
// send the bearer token anywhere but the service origin: one that does not
// start with exactly one "/" (a scheme or an authority included, and "/\"
// which some parsers read as "//"), or that holds a blank, a control
// character or a backslash. The message never repeats the path.
void require_relative_path(std::string_view path);

// The absolute URL of a checked path on the origin, with the query
// parameters appended: pairs are percent-encoded (RFC 3986 unreserved
// characters kept), a query string is appended as given, and one holding
// a blank, a control character or a backslash is refused with
// core::ValueError kInvalidRequestQuery.
std::string request_url(std::string_view origin, std::string_view path,
                        const std::optional<sealing::RequestParams>& params);

}  // namespace elvarin::api
