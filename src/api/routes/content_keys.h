// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "net_port/http_message.h"

// Idempotency keys of the billable and resumable content requests. Pure;
// any thread.
namespace elvarin::api {

inline constexpr std::string_view kIdempotencyKeyHeader = "Idempotency-Key";

// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The prefix, "-", and the SHA-256 of {"body": body, "scope": scope} written
// with sorted keys, "," and ":" and non-ASCII as itself, so the same route
// input always gives the same key. Text that is not UTF-8 fails in the JSON
// writer (core::ValueError).
std::string body_bound_key(std::string_view prefix, std::string_view scope, const core::json::Value& body);

// "Idempotency-Key" carrying the given key, or a fresh uuid7 when none.
net::HttpHeaders idempotency_headers(const std::optional<std::string>& key);

// "audio-v1-" + the payload digest + "-" + the first 12 hex digits of the
// SHA-256 of the content type: the same recording always replays the same
// server upload session.
std::string audio_upload_key(std::string_view payload_sha256_hex, std::string_view content_type);

}  // namespace elvarin::api
