// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>

#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {

std::string base64url_unpadded(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

PKCEPair PKCEPair::generate() {
  std::array<unsigned char, 32> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    throw core::RuntimeError("Secure random bytes are unavailable.");
  }
  PKCEPair pair;
  pair.verifier = base64url_unpadded(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
  security::zero_buffer(random);
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

}  // namespace elvarin::api
