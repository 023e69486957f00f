// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>

#include "crypto/hpke.h"

namespace elvarin::crypto {

// For conformance vectors only: SetupBaseS with the caller's ephemeral
// private key (32 bytes) in place of a fresh one. Reusing an ephemeral key
// reuses the data key, so production code never calls this.
HpkeSender setup_base_sender_with_ephemeral(std::span<const std::byte> recipient_public_key,
                                            std::span<const std::byte> info,
                                            std::span<const std::byte> ephemeral_private_key);

}  // namespace elvarin::crypto
