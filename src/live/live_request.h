// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net_port/http_message.h"

namespace elvarin::live {

// Most vocabulary terms sent, and the longest term in code points.
inline constexpr std::size_t kMaxVocabularyTerms = 100;
inline constexpr std::size_t kMaxVocabularyTermLength = 50;

// The terms that go out: inner white-space runs become one blank, the ends
// are trimmed, empty and over-long terms are dropped, and at most the first
// 100 kept terms are taken, in order. Pure.
std::vector<std::string> live_vocabulary(const std::vector<std::string>& terms);

// The socket URL for a meeting on the service origin `base_url`
// ("http[s]://host[:port]", as the client validated it): "wss" for https,
// else "ws"; path "/v1/meetings/{id}/stream" with the id as one path
// segment (core::ValueError "meeting_id must be a valid non-empty
// identifier." otherwise); then the form-encoded query (blanks as "+"): one
// "vocabulary" per kept term, then "language" when given (non-empty). The result holds
// content: never log it. Pure.
std::string live_stream_url(std::string_view base_url, std::string_view meeting_id,
                            const std::vector<std::string>& vocabulary, const std::optional<std::string>& language);

// The handshake headers: Authorization with the bearer token, platform,
// client version `version` and the sealed capabilities. Holds a secret.
net::HttpHeaders live_handshake_headers(std::string_view access_token, std::string_view version);

}  // namespace elvarin::live
