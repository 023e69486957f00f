// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// "HTTP/1.1 <status> <reason>" and the route's headers, ending with the
// blank line; extra is inserted verbatim before it (each line with CRLF).
std::string response_head(const RouteResponse& response, std::string_view extra);
// A well-formed answer: head with Content-Length (none for 204 and 304) and body.
std::string serialize_response(const RouteResponse& response);

}  // namespace elvarin::test_support::fake_backend
