// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/signatures.h"

#include "crypto/ed25519.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

constexpr std::byte kActionPair{0x01};
constexpr std::byte kAckVersion{0x01};

void check_hash(std::span<const std::byte> transcript_hash) {
  if (transcript_hash.size() != 32) fail(PairingFailure::BAD_LENGTH);
}

}  // namespace

Bytes relay_auth_message(std::string_view account_id, std::string_view kid, std::string_view session_id,
                         std::span<const std::byte> transcript_hash) {
  check_hash(transcript_hash);
  const UuidBytes account = uuid_bytes(account_id);
  const UuidBytes key = uuid_bytes(kid);
  const UuidBytes session = uuid7_bytes(session_id);
  Bytes message = label("relay-auth");
  message.reserve(111);
  message.push_back(kActionPair);
  for (const auto& id : {account, key, session}) append(message, id);
  append(message, transcript_hash);
  return message;
}

Bytes signature_message(std::string_view kind, std::span<const std::byte> transcript_hash, std::string_view session_id,
                        std::string_view account_id, std::string_view kid) {
  check_hash(transcript_hash);
  if (kind == "approval") {
    Bytes message = label("approval");
    append(message, transcript_hash);
    return message;
  }
  if (kind == "relay_auth") {
    // The codec's identifiers are all version 7, also where the relay's
    // own message would take any UUID.
    (void)uuid7_bytes(account_id);
    (void)uuid7_bytes(kid);
    return relay_auth_message(account_id, kid, session_id, transcript_hash);
  }
  if (kind == "ack") {
    const UuidBytes session = uuid7_bytes(session_id);
    Bytes message = label("ack");
    append(message, session);
    append(message, transcript_hash);
    message.push_back(kAckVersion);
    return message;
  }
  fail(PairingFailure::MALFORMED);
}

void verify_signature(std::span<const std::byte> public_key, std::span<const std::byte> message,
                      std::span<const std::byte> signature) {
  if (public_key.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) {
    fail(PairingFailure::BAD_LENGTH);
  }
  if (!ed25519_verify(public_key, message, signature)) fail(PairingFailure::SIGNATURE_INVALID);
}

}  // namespace elvarin::crypto::pairing
