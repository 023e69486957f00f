// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/approver_signing.h"

#include <ostream>

#include "crypto/pairing/bodies.h"
#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/signatures.h"
#include "security/secure_bytes.h"
#include "security/zero_buffer.h"

namespace elvarin::crypto::pairing {
namespace {

// Zeroes the caller's secret buffers on every way out of a call.
class Consumed {
 public:
  // The second span defaults to empty so that the one-secret signers and the two-secret builder
  // share this guard.
  Consumed(std::span<std::byte> first, std::span<std::byte> second = {}) noexcept : first_(first), second_(second) {}
  // A copy would refer to the same memory and zero it on its own destruction, possibly while the
  // secret was still needed.
  Consumed(const Consumed&) = delete;
  Consumed& operator=(const Consumed&) = delete;
  ~Consumed() {
    security::zero_buffer(first_);
    security::zero_buffer(second_);
  }

 private:
  // Views into the caller's memory, so the buffers must outlive this object.
  std::span<std::byte> first_;
  std::span<std::byte> second_;
};

Ed25519Signature sign_with_copy(std::span<const std::byte> seed, const Bytes& message) {
  if (seed.size() != kEd25519SeedBytes) fail(PairingFailure::BAD_LENGTH);
  const security::SecureBytes working = security::SecureBytes::copy_of(seed);
  return ed25519_sign(working.bytes(), message);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const BuiltTransfer&) { return out << "BuiltTransfer(redacted)"; }

Ed25519Signature sign_approval(std::span<std::byte> seed, std::span<const std::byte> transcript_hash) {
  // Declared ahead of the length check so that a seed of, say, 31 bytes is zeroed too when the
  // call is refused. On success the destructor runs after the return value is computed, so signing
  // still sees the real seed.
  const Consumed consumed(seed);
  if (seed.size() != kEd25519SeedBytes) fail(PairingFailure::BAD_LENGTH);
  return sign_with_copy(seed, signature_message("approval", transcript_hash));
}

Ed25519Signature sign_relay_auth(std::span<std::byte> seed, std::string_view account_id, std::string_view kid,
                                 std::string_view session_id, std::span<const std::byte> transcript_hash) {
  const Consumed consumed(seed);
  if (seed.size() != kEd25519SeedBytes) fail(PairingFailure::BAD_LENGTH);
  // The message takes the session id ahead of the account id and kid, unlike this function's own
  // parameters. All three are string views, so the compiler would not catch a swapped pair.
  return sign_with_copy(seed, signature_message("relay_auth", transcript_hash, session_id, account_id, kid));
}

BuiltTransfer build_transfer(std::span<std::byte> uk_private, std::span<std::byte> uak_seed,
                             const TransferInputs& inputs) {
  const Consumed consumed(uk_private, uak_seed);
  if (uk_private.size() != 32 || uak_seed.size() != kEd25519SeedBytes) fail(PairingFailure::BAD_LENGTH);
  const OpenedSession& session = inputs.session;
  // The offsets are tested for presence alone; the comparison uses the instants. A `now` equal to
  // expires_at is already refused.
  if (!inputs.now.utc_offset || !session.expires_at.utc_offset || inputs.now.instant >= session.expires_at.instant ||
      session.state != "opened") {
    fail(PairingFailure::MALFORMED);
  }
  if (inputs.kid != session.kid) fail(PairingFailure::IDENTITY_MISMATCH);

  const SealedCustody sealed =
      seal_custody_unit(uk_private, uak_seed, inputs.merged, inputs.recipient_public, inputs.h);
  // Each signer zeroes the seed it is handed, so each gets its own copy. Sharing one buffer would
  // hand sign_relay_auth 32 zero bytes, which pass its length check and sign under the wrong key.
  security::SecureBytes approval_seed = security::SecureBytes::copy_of(uak_seed);
  security::SecureBytes relay_seed = security::SecureBytes::copy_of(uak_seed);
  const Ed25519Signature sig = sign_approval(approval_seed.bytes(), inputs.h);
  const Ed25519Signature auth =
      sign_relay_auth(relay_seed.bytes(), session.account_id, inputs.kid, session.session_id, inputs.h);

  // These members must match the "transfer" row of kinds() exactly, or encode_body refuses the
  // body.
  core::json::Value body = core::json::Value::object();
  body["v"] = 1;
  body["enc"] = encode_base64url(sealed.enc());
  body["ct"] = encode_base64url(sealed.ct());
  body["sig"] = encode_base64url(sig);
  body["H"] = encode_base64url(inputs.h);
  body["auth"] = encode_base64url(auth);
  BuiltTransfer built;
  built.payload = encode_body("transfer", body);
  built.auth = auth;
  // This copy checks no length itself; it comes after encode_body, which has put H through the
  // 32-byte decode.
  std::copy(inputs.h.begin(), inputs.h.end(), built.h.begin());
  built.kid = inputs.kid;
  return built;
}

}  // namespace elvarin::crypto::pairing
