// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/content_keys.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>

#include "core/error.h"
#include "core/uuid7.h"

namespace elvarin::api {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

std::string body_bound_key(std::string_view prefix, std::string_view scope, const core::json::Value& body) {
  core::json::Value bound = core::json::Value::object();
  bound["body"] = body;
  bound["scope"] = std::string(scope);
  core::json::DumpOptions options = core::json::compact_utf8();
  options.sort_keys = true;
  return fmt::format("{}-{}", prefix, sha256_hex(core::json::dump(bound, options)));
}

net::HttpHeaders idempotency_headers(const std::optional<std::string>& key) {
  net::HttpHeaders headers;
  headers.push_back({std::string(kIdempotencyKeyHeader), key ? *key : core::uuid7()});
  return headers;
}

std::string audio_upload_key(std::string_view payload_sha256_hex, std::string_view content_type) {
  return fmt::format("audio-v1-{}-{}", payload_sha256_hex, sha256_hex(content_type).substr(0, 12));
}

}  // namespace elvarin::api
