// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/json/json.h"
#include "crypto/recovery_blob.h"

namespace elvarin::crypto {

// For conformance vectors only: wrap_recovery_blob with the caller's nonce
// (exactly NONCE_BYTES, else bad_length). A nonce must never be reused under
// one key, so production code never calls this.
core::json::Value wrap_recovery_blob_with_nonce(std::span<const std::byte> uk, std::span<const std::byte> uak,
                                                std::span<const std::byte> rk, const core::json::Value& trusted,
                                                std::span<const std::byte> nonce,
                                                std::int64_t rrev = REGISTRATION_REVISION);

}  // namespace elvarin::crypto
