// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing {

using Bytes = std::vector<std::byte>;

// The relay's wire rules, shared by the documents and the client. Each
// reader takes the member (nullptr or JSON null for an absent one) and its
// wire name, and refuses with PairingRelayProtocolError and a fixed text
// naming only the field. Pure; any thread.

// A size rule for a binary value.
struct BinarySize {
  std::size_t bytes;
  bool exact;
  static BinarySize exactly(std::size_t n) { return {n, true}; }
  static BinarySize at_most(std::size_t n) { return {n, false}; }
};

// Canonical unpadded base64url: non-empty, decodes, and re-encodes to the same text.
Bytes required_binary(const core::json::Value* value, std::string_view name, BinarySize size);
std::string encode_binary(std::span<const std::byte> bytes);
// Canonical UUID text of any version.
std::string required_uuid(const core::json::Value* value, std::string_view name);
// Canonical UUID text of version 7 with the RFC 9562 variant.
std::string required_session_id(const core::json::Value* value, std::string_view name = "session_id");
// The same rules for an argument given as text.
std::string checked_uuid(std::string_view text, std::string_view name);
std::string checked_session_id(std::string_view text, std::string_view name = "session_id");
// RFC 3339 with an offset, as a UTC instant.
WallTime required_datetime(const core::json::Value* value, std::string_view name);
std::optional<WallTime> optional_datetime(const core::json::Value* value, std::string_view name);
// UTC, six fractional digits only when the sub-second part is not zero, "Z".
std::string format_datetime(WallTime at);
// A JSON integer (not a float, not a boolean) of at least `minimum`.
std::int64_t required_int(const core::json::Value* value, std::string_view name, std::int64_t minimum);
std::string required_string(const core::json::Value* value, std::string_view name);
// The value itself when it is an object ("The relay {name} must be a JSON object.").
const core::json::Value& mapping(const core::json::Value* value, std::string_view name);
// Exactly 64 lowercase hexadecimal characters.
bool is_receipt_digest(const core::json::Value* value) noexcept;
// The member, or nullptr when absent or null.
const core::json::Value* member(const core::json::Value& object, std::string_view name) noexcept;
// A route template holding "{session_id}" filled with a checked session id.
std::string session_path(std::string_view route_template, std::string_view session_id);

}  // namespace elvarin::pairing
