// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::api {

// A PKCE pair with the S256 method. The verifier is a one-flow secret: it is
// never logged or printed, and its owner wipes it when the flow ends.
struct PKCEPair {
  std::string verifier;   // 32 secure random bytes, base64url unpadded (43 characters)
  std::string challenge;  // pkce_challenge(verifier) (43 characters)

  // A fresh pair from the secure random source. Throws core::RuntimeError
  // "Secure random bytes are unavailable." when the source fails.
  static PKCEPair generate();
};

// SHA-256 of the verifier's bytes, base64url without padding.
std::string pkce_challenge(std::string_view verifier);

// Base64url (RFC 4648 section 5) without padding: crypto::encode_base64url.
std::string base64url_unpadded(std::string_view bytes);

}  // namespace elvarin::api
