// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace elvarin::core {

// SHA-256 through OpenSSL, written as lowercase hex. A failure of the
// library is RuntimeError. One object per thread; the free functions are
// safe on any thread.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  void update(std::span<const std::byte> bytes);
  // The digest of everything given so far; the object is spent afterwards.
  std::string hex_digest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const noexcept;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::byte> bytes);

// Two lowercase hex digits per byte.
std::string lowercase_hex(std::span<const std::byte> bytes);

}  // namespace elvarin::core
