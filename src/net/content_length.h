// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>

#include "net_port/http_message.h"

namespace elvarin::net {

// The body length an answer declares: absent without a Content-Length.
// Throws TransportError kBadContentLength when a value is not one or more
// decimal digits (surrounding blanks allowed), does not fit 64 bits, or
// when several Content-Length values disagree. So "-1", "+5", "1e3" and
// "abc" all fail. Every transport runs this before ResponseHandler::on_head.
std::optional<std::uint64_t> declared_content_length(const ResponseHead& head);

}  // namespace elvarin::net
