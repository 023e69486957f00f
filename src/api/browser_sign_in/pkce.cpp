// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <span>

#include "core/error.h"
#include "crypto/base64url.h"
#include "security/zero_buffer.h"

namespace elvarin::api {

std::string base64url_unpadded(std::string_view bytes) { return crypto::encode_base64url(bytes); }

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return crypto::encode_base64url(std::as_bytes(std::span(digest)));
}

PKCEPair PKCEPair::generate() {
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw core::RuntimeError("Secure random bytes are unavailable.");
  }
  PKCEPair pair;
  pair.verifier = crypto::encode_base64url(std::as_bytes(std::span(random)));
  security::zero_buffer(random);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace elvarin::api
