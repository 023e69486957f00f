// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "pairing/store/pairing_records.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// The plaintexts inside the containers, as canonical JSON built in wiping
// buffers: byte fields in standard base64, absent values as null. Decoding
// requires every member and refuses any other (CORRUPT); it is total.

security::SecureBytes encode_session_plaintext(const PairingSessionRecord& record);
PairingSessionRecord decode_session_plaintext(std::string_view text);

// The ack plaintext always carries attempt_count 0 and last_attempt null:
// attempts live in the row.
security::SecureBytes encode_ack_plaintext(const PairingAckEnvelope& envelope);
PairingAckEnvelope decode_ack_plaintext(std::string_view text);

}  // namespace elvarin::pairing
