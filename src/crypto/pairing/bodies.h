// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::crypto::pairing {

// The JSON bodies the relay carries, each with an exact key set:
//   "create"          v, session_id, account_id, kid, commit, code_digest, expires_at
//   "approver_params" d_A, CKPT_A, UK.pub, UAK.pub   (at most 8192 bytes)
//   "opening"         r_N, CKPT_N, e_N.pub
//   "transfer"        v, enc, ct, sig, H, auth       (at most 16384 bytes)
//   "ack"             v, ack
// Always in the canonical form (canonical_json.h), so equal bodies are
// equal bytes. Pure; any thread; every refusal is a PairingError.

inline constexpr std::size_t APPROVER_PARAMS_MAX_BYTES = 8192;
inline constexpr std::size_t TRANSFER_MAX_BYTES = 16384;

// The cap of a kind, none when it has none; an unknown kind is malformed.
std::optional<std::size_t> cap_of(std::string_view kind);
// A capped body longer than its cap (inclusive) is too_large.
void body_cap(std::string_view kind, std::string_view body);
// Exactly the kind's keys (malformed), then "v", the identifiers, the
// 32-byte values, the 64-byte values, the checkpoint lists, "ct" and
// "expires_at", in that order: the first failure is reported.
void validate_body(std::string_view kind, const core::json::Value& body);
// Validates, writes canonical JSON, then applies the cap.
std::string encode_body(std::string_view kind, const core::json::Value& body);
// The cap first, before any parsing; then strict JSON (UTF-8, no key twice
// at any depth, bounded nesting), every parse failure malformed; then
// validation.
core::json::Value decode_body(std::string_view kind, std::string_view bytes);

}  // namespace elvarin::crypto::pairing
