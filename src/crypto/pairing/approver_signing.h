// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <chrono>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/ed25519.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"

namespace elvarin::crypto::pairing {

// The approving device's signing and its transfer: the only code that signs
// an approval or a relay authorisation and that seals the account's keys to
// a new device. No transport, no custody access. Every secret buffer the
// caller passes in is consumed: zeroed before the call returns, whether it
// succeeds or fails. The buffers are mutable spans, so a read-only secret
// cannot be passed at all. Every refusal is a PairingError.

// A time stamp with or without a zone (its offset from UTC).
struct ZonedTime {
  std::chrono::system_clock::time_point instant;
  std::optional<std::chrono::seconds> utc_offset;
};

// What the builder reads of the relay's session document.
struct OpenedSession {
  std::string account_id;
  std::string session_id;
  std::string kid;
  std::string state;  // must be "opened"
  ZonedTime expires_at;
};

struct BuiltTransfer {
  std::string payload;               // the canonical transfer body
  std::array<std::byte, 64> auth{};  // also sent beside the payload
  Digest h{};
  std::string kid;
};

// "BuiltTransfer(redacted)".
std::ostream& operator<<(std::ostream& out, const BuiltTransfer& value);

// The Ed25519 signature over the approval pre-image of H. A seed other
// than 32 bytes is bad_length; the seed is zeroed in every case.
Ed25519Signature sign_approval(std::span<std::byte> seed, std::span<const std::byte> transcript_hash);
// The same over the relay-auth pre-image.
Ed25519Signature sign_relay_auth(std::span<std::byte> seed, std::string_view account_id, std::string_view kid,
                                 std::string_view session_id, std::span<const std::byte> transcript_hash);

struct TransferInputs {
  std::span<const Checkpoint> merged;           // the transcript merge CKPT_M, never a local proposal
  std::span<const std::byte> recipient_public;  // N's e_N.pub from the confirmed transcript
  std::span<const std::byte> h;
  std::string_view kid;
  const OpenedSession& session;
  ZonedTime now;
};

// Both secrets 32 bytes (bad_length); `now` and the session's expiry with a
// zone, `now` before the expiry and the session "opened" (malformed); the
// kid the session's (identity_mismatch). Then seals the custody unit to the
// recipient under transfer_info(H), signs the approval and the relay
// authorisation, and encodes the body as kind "transfer". `uk_private` and
// `uak_seed` are zeroed whatever the outcome.
BuiltTransfer build_transfer(std::span<std::byte> uk_private, std::span<std::byte> uak_seed,
                             const TransferInputs& inputs);

}  // namespace elvarin::crypto::pairing
