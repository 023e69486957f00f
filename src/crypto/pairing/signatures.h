// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string_view>

#include "crypto/pairing/encoding.h"

namespace elvarin::crypto::pairing {

// The 111 bytes the approving device's relay-auth signature covers and that
// the new device and the relay check: "elvarin/pairing-relay-auth/v1", 00,
// the action 01 ("pair"), the account id, key id and session id (16 bytes
// each), H. H must be 32 bytes (bad_length); the account and key ids any
// canonical UUID and the session id a version-7 UUID (malformed). Signs
// nothing.
Bytes relay_auth_message(std::string_view account_id, std::string_view kid, std::string_view session_id,
                         std::span<const std::byte> transcript_hash);

// The pre-image of one pairing signature, by kind:
//   "approval"   (60 bytes)  label, H
//   "relay_auth" (111 bytes) relay_auth_message
//   "ack"        (72 bytes)  label, session id, H, 01
// H other than 32 bytes is bad_length; an unknown kind or an identifier
// that is no version-7 UUID malformed. Only builds bytes.
Bytes signature_message(std::string_view kind, std::span<const std::byte> transcript_hash,
                        std::string_view session_id = {}, std::string_view account_id = {}, std::string_view kid = {});

// Ed25519 (pure). A key other than 32 bytes or a signature other than 64
// bytes is bad_length; any failure to verify, a key that is not a curve
// point included, signature_invalid.
void verify_signature(std::span<const std::byte> public_key, std::span<const std::byte> message,
                      std::span<const std::byte> signature);

}  // namespace elvarin::crypto::pairing
