// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>

#include "core/json/json.h"
#include "pairing/relay/relay_wire.h"

namespace elvarin::pairing::relay_testing {

// Supplies the relay tests with constant identifiers and valid JSON documents, so that a test can
// change one member and know which breach caused a refusal. The byte fills differ by field, which
// makes swapped values show up in comparisons.
inline const std::string kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
inline const std::string kOtherSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f";
inline const std::string kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
inline const std::string kOtherAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
inline const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
inline const std::string kExpires = "2026-01-02T03:09:05Z";

inline Bytes filled(std::size_t size, int value) { return Bytes(size, static_cast<std::byte>(value)); }
inline std::string b64(std::size_t size, int value) { return encode_binary(filled(size, value)); }

// A valid session document at the given state and generation.
inline core::json::Value session_json(std::string state = "created", std::int64_t generation = 0) {
  // The commit is 32 bytes of 0x11; tests look for that value after parsing and in printed text.
  return core::json::Value{
      {"v", 1},      {"state", std::move(state)}, {"session_id", kSession}, {"account_id", kAccount},
      {"kid", kKid}, {"commit", b64(32, 0x11)},   {"expires_at", kExpires}, {"generation", generation}};
}

inline core::json::Value transfer_json() {
  // h and auth have their exact lengths of 32 and 64 bytes, and kid matches the session's.
  return core::json::Value{{"payload", b64(100, 0x33)}, {"h", b64(32, 0x44)}, {"kid", kKid}, {"auth", b64(64, 0x55)}};
}

}  // namespace elvarin::pairing::relay_testing
