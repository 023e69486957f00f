// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/pairing_error.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

namespace elvarin::crypto::pairing {
namespace {

constexpr std::array<std::pair<PairingFailure, std::string_view>, 10> kTokens = {{
    {PairingFailure::BAD_LENGTH, "bad_length"},
    {PairingFailure::CHECKPOINT_CAPACITY, "checkpoint_capacity"},
    {PairingFailure::DECRYPT_FAILED, "decrypt_failed"},
    {PairingFailure::DIGEST_MISMATCH, "digest_mismatch"},
    {PairingFailure::IDENTITY_MISMATCH, "identity_mismatch"},
    {PairingFailure::MALFORMED, "malformed"},
    {PairingFailure::POLICY_SUBSTITUTION, "policy_substitution"},
    {PairingFailure::SIGNATURE_INVALID, "signature_invalid"},
    {PairingFailure::TOO_LARGE, "too_large"},
    {PairingFailure::UNSUPPORTED_VERSION, "unsupported_version"},
}};

}  // namespace

std::string_view to_token(PairingFailure failure) noexcept {
  for (const auto& [member, token] : kTokens) {
    if (member == failure) return token;
  }
  // A value outside the enumeration cannot be mapped by anyone.
  std::abort();
}

std::optional<PairingFailure> pairing_failure_from_token(std::string_view token) noexcept {
  for (const auto& [member, text] : kTokens) {
    if (text == token) return member;
  }
  return std::nullopt;
}

PairingError::PairingError(PairingFailure code) : core::ValueError(std::string(to_token(code))), code_(code) {}

void fail(PairingFailure code) { throw PairingError(code); }

}  // namespace elvarin::crypto::pairing
