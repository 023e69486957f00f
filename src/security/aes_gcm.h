// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "security/secure_bytes.h"

namespace elvarin::security {

// AES-256-GCM through OpenSSL's EVP interface; the one implementation every
// library seals with. A sealed value is the ciphertext followed by the
// 16-byte tag. The key must be 32 bytes (ValueError otherwise); a library
// failure is RuntimeError. The cipher is fetched once per process; every
// call has its own context, so all functions are safe on any thread.

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// The nonce must be 12 bytes (ValueError otherwise).
std::vector<std::byte> aes_gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::span<const std::byte> plaintext);
std::vector<std::byte> aes_gcm_seal(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                    std::string_view associated_data, std::string_view plaintext);
// As aes_gcm_seal, into a buffer of exactly plaintext.size() + 16 bytes
// (ValueError otherwise), for callers that keep everything off the heap.
void aes_gcm_seal_into(std::span<const std::byte> key, std::span<const std::byte> nonce,
                       std::string_view associated_data, std::span<const std::byte> plaintext,
                       std::span<std::byte> sealed);

// The plaintext, or none when the input does not authenticate: altered,
// another key or associated data, shorter than the tag, or a nonce of
// another length.
std::optional<SecureBytes> aes_gcm_open(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                        std::string_view associated_data, std::span<const std::byte> sealed);
// As aes_gcm_open, into a buffer of exactly sealed.size() - 16 bytes
// (ValueError otherwise). False when the input does not authenticate; the
// buffer is then all zeros.
[[nodiscard]] bool aes_gcm_open_into(std::span<const std::byte> key, std::span<const std::byte> nonce,
                                     std::string_view associated_data, std::span<const std::byte> sealed,
                                     std::span<std::byte> plain);

// AES-256-GCM over one value that passes in pieces, for payloads too large
// to hold twice (a sealed transcript encoded or decoded as it is sealed or
// opened). The pieces make the same sealed value as the calls above, with
// the same key and nonce rules (ValueError on construction). Each piece's
// output has its input's size; output and input may be the same memory.
// A library failure is RuntimeError. Not thread-safe; one per value.
class AesGcmPieces {
 public:
  enum class Direction { kSeal, kOpen };

  AesGcmPieces(Direction direction, std::span<const std::byte> key, std::span<const std::byte> nonce,
               std::string_view associated_data);
  AesGcmPieces(const AesGcmPieces&) = delete;
  AesGcmPieces& operator=(const AesGcmPieces&) = delete;
  ~AesGcmPieces();

  void update(std::span<const std::byte> in, std::span<std::byte> out);
  // Sealing: the tag of every piece so far; nothing may follow.
  void seal_tag(std::span<std::byte, kAesGcmTagBytes> tag);
  // Opening: whether every piece so far authenticates under `tag`. The
  // output already given out is unauthenticated until this answers true:
  // on false the caller wipes it. Nothing may follow.
  [[nodiscard]] bool open_tag(std::span<const std::byte, kAesGcmTagBytes> tag);

 private:
  struct ContextFree {
    void operator()(void* context) const noexcept;
  };
  std::unique_ptr<void, ContextFree> context_;
  Direction direction_;
};

}  // namespace elvarin::security
