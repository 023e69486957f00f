// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/error.h"

namespace elvarin::storage {

// A ciphertext that does not authenticate under the key, nonce and
// associated data given: tampered, moved to another row, or another key.
class AuthenticationError : public core::Error {
 public:
  AuthenticationError() : core::Error("The stored payload failed authentication.") {}
  std::string_view type_token() const noexcept override { return "InvalidTag"; }
};

}  // namespace elvarin::storage
