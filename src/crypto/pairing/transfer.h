// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/encoding.h"

namespace elvarin::crypto::pairing {

// A transfer as the new device received it: the body's fields and the key
// id the request carried beside it.
struct ReceivedTransfer {
  std::string kid;
  std::array<std::byte, 32> enc{};
  Bytes ct;
  std::array<std::byte, 64> sig{};
  Digest digest{};  // the body's H
  std::array<std::byte, 64> auth{};
};

// "ReceivedTransfer(redacted)".
std::ostream& operator<<(std::ostream& out, const ReceivedTransfer& value);

// The request's kid must be a version-7 UUID (malformed); the body decodes
// as kind "transfer".
ReceivedTransfer decode_transfer(std::string_view body, std::string_view kid);

// The new device's cryptographic checks of a transfer against the
// transcript T the person confirmed, in this order: the key id
// (identity_mismatch), H against SHA-256(T) (digest_mismatch, before any
// decryption), the approval signature under T's UAK.pub
// (signature_invalid), the seal under transfer_info(H) with N's one-time
// private key (decrypt_failed and the unit's decoding failures), the unit's
// public keys against T's (identity_mismatch) and its list against
// merge(CKPT_A, CKPT_N) computed afresh (digest_mismatch). A unit that
// fails a check is closed before the failure leaves; the caller closes the
// one answered. "auth" is not checked here.
CustodyUnit verify_transfer(const ReceivedTransfer& transfer, std::span<const std::byte> t,
                            std::span<const std::byte> recipient_private);

}  // namespace elvarin::crypto::pairing
