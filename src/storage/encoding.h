// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "security/secure_bytes.h"

struct evp_md_ctx_st;

namespace elvarin::storage {

// Standard base64 (RFC 4648 alphabet, padded), as the vault entry and the
// older-cache digest write it. Any thread.
std::string base64_encode(std::span<const std::byte> bytes);
security::SecureBytes base64_encode_secret(std::span<const std::byte> bytes);
// Strict decoding: length a multiple of four, only alphabet characters, and
// "=" only as one or two final padding characters. None for anything else.
std::optional<security::SecureBytes> base64_decode_strict(std::string_view text);

// Lowercase hex SHA-256, one update at a time.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace elvarin::storage
