// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>

namespace elvarin::custody {

// The account's organisation policy checkpoints as the pairing codec writes
// them, checked by that codec's list decoder: a 2-byte big-endian count of at most
// kMaxCheckpointEntries, then that many 65-byte entries (16-byte version-7
// org id, authority version u32, policy epoch u64, 32-byte policy digest,
// ork floor u32, status byte 1 or 2; integers big-endian and at most
// 2147483647), strictly ascending by org id.
inline constexpr std::size_t kMaxCheckpointEntries = 64;
inline constexpr std::size_t kCheckpointEntryBytes = 65;

bool is_valid_checkpoint_list(std::span<const std::byte> bytes) noexcept;

// CustodyError "corrupt" for any breach.
void check_checkpoint_list(std::span<const std::byte> bytes);

}  // namespace elvarin::custody
