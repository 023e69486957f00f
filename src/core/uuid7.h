// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::core {

// Every identifier the client creates: a new RFC 9562 version-7 UUID in
// canonical form (36 characters, lower-case hex, 8-4-4-4-12).
//
// timestamp_ms fixes the 48-bit Unix time in milliseconds; without it the
// current system time (rounded down to the millisecond) is used. The 74
// random bits are drawn fresh from OpenSSL's CSPRNG for each call. There is
// no counter: ids made within one millisecond are ordered only by their
// random bits, so never sort by id to mean creation order.
//
// Throws core::ValueError "UUIDv7 timestamp must fit in 48 bits." for a
// timestamp below 0 or at or above 2^48, and core::RuntimeError when the
// random source fails. Thread-safe.
std::string uuid7(std::optional<std::int64_t> timestamp_ms = std::nullopt);

// True for the canonical text form of a version-7 UUID (lower-case hex,
// version nibble 7, variant bits 10).
bool is_uuid7(std::string_view text) noexcept;

}  // namespace elvarin::core
