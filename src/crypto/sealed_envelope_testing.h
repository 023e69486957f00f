// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>

#include "core/json/json.h"
#include "crypto/sealed_envelope.h"

namespace elvarin::crypto {

// For golden envelopes only: seal with the caller's data key (32 bytes),
// content nonce (12 bytes) and HPKE ephemeral private key (32 bytes) in
// place of fresh ones. Reusing any of them breaks the envelope's secrecy, so
// production code never calls this.
struct EnvelopeRandomness {
  std::span<const std::byte> dek;
  std::span<const std::byte> nonce;
  std::span<const std::byte> ephemeral_private_key;
};

core::json::Value seal_with_randomness(std::span<const std::byte> plaintext, const core::json::Value& ctx,
                                       std::span<const Recipient> recipients, const EnvelopeRandomness& randomness);

}  // namespace elvarin::crypto
