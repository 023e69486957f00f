// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_list.h"

#include <cstdint>
#include <cstring>

#include "custody/custody_error.h"

namespace elvarin::custody {
namespace {

constexpr std::uint64_t kMaxField = 2147483647;
constexpr std::size_t kOrgIdBytes = 16;
constexpr std::size_t kAuthorityVersionAt = 16;
constexpr std::size_t kPolicyEpochAt = 20;
constexpr std::size_t kOrkFloorAt = 60;
constexpr std::size_t kStatusAt = 64;

std::uint64_t big_endian(const std::byte* at, std::size_t size) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = value << 8 | std::to_integer<std::uint64_t>(at[i]);
  return value;
}

bool valid_entry(const std::byte* entry) noexcept {
  const auto version = std::to_integer<unsigned>(entry[6]) >> 4;
  const auto variant = std::to_integer<unsigned>(entry[8]) & 0xC0;
  const auto status = std::to_integer<unsigned>(entry[kStatusAt]);
  return version == 7 && variant == 0x80 && big_endian(entry + kAuthorityVersionAt, 4) <= kMaxField &&
         big_endian(entry + kPolicyEpochAt, 8) <= kMaxField && big_endian(entry + kOrkFloorAt, 4) <= kMaxField &&
         (status == 1 || status == 2);
}

}  // namespace

bool is_valid_checkpoint_list(std::span<const std::byte> bytes) noexcept {
  if (bytes.size() < 2) return false;
  const std::size_t count = big_endian(bytes.data(), 2);
  if (count > kMaxCheckpointEntries || bytes.size() != 2 + kCheckpointEntryBytes * count) return false;
  const std::byte* previous = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const std::byte* entry = bytes.data() + 2 + kCheckpointEntryBytes * i;
    if (!valid_entry(entry)) return false;
    if (previous != nullptr && std::memcmp(previous, entry, kOrgIdBytes) >= 0) return false;
    previous = entry;
  }
  return true;
}

void check_checkpoint_list(std::span<const std::byte> bytes) {
  if (!is_valid_checkpoint_list(bytes)) throw CustodyError(CustodyFailure::CORRUPT);
}

}  // namespace elvarin::custody
