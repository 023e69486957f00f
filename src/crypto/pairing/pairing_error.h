// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"

namespace elvarin::crypto::pairing {

// The closed failure vocabulary both pairing roles share, in token order.
enum class PairingFailure {
  BAD_LENGTH,
  CHECKPOINT_CAPACITY,
  DECRYPT_FAILED,
  DIGEST_MISMATCH,
  IDENTITY_MISMATCH,
  MALFORMED,
  POLICY_SUBSTITUTION,
  SIGNATURE_INVALID,
  TOO_LARGE,
  UNSUPPORTED_VERSION,
};

std::string_view to_token(PairingFailure failure) noexcept;
std::optional<PairingFailure> pairing_failure_from_token(std::string_view token) noexcept;

// The one failure of the pairing codecs, an invalid-argument error. what()
// is the code's token and nothing else: never payload bytes, key material or
// a message of the cryptographic library.
class PairingError : public core::ValueError {
 public:
  explicit PairingError(PairingFailure code);

  PairingFailure code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "PairingError"; }

 private:
  PairingFailure code_;
};

[[noreturn]] void fail(PairingFailure code);

}  // namespace elvarin::crypto::pairing
