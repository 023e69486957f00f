// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/transfer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <ostream>

#include "core/uuid7.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"

namespace elvarin::crypto::pairing {
namespace {

// Decodes a received transfer into fixed-size fields and checks it against a transcript before
// handing out the opened custody unit. decode_transfer settles shapes alone; verify_transfer takes
// its keys, key id and checkpoint lists from the same transcript bytes that it hashes.
template <std::size_t N>
std::array<std::byte, N> fixed(const core::json::Value& body, std::string_view key) {
  // The copy below relies on at most N decoded bytes, since out has room for no more.
  const Bytes bytes = decode_base64url(body.at(key).get<std::string>(), N);
  std::array<std::byte, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ReceivedTransfer&) { return out << "ReceivedTransfer(redacted)"; }

ReceivedTransfer decode_transfer(std::string_view body, std::string_view kid) {
  if (!core::is_uuid7(kid)) fail(PairingFailure::MALFORMED);
  const core::json::Value decoded = decode_body("transfer", body);
  ReceivedTransfer transfer;
  transfer.kid = kid;
  transfer.enc = fixed<32>(decoded, "enc");
  transfer.ct = decode_base64url(decoded.at("ct").get<std::string>());
  transfer.sig = fixed<64>(decoded, "sig");
  transfer.digest = fixed<32>(decoded, "H");
  transfer.auth = fixed<64>(decoded, "auth");
  return transfer;
}

CustodyUnit verify_transfer(const ReceivedTransfer& transfer, std::span<const std::byte> t,
                            std::span<const std::byte> recipient_private) {
  const TranscriptFields fields = decode_transcript(t);
  // Hashed here from t. This value goes into the signature message and the opening; the digest the
  // sender supplied is just compared with it.
  const Digest h = transcript_hash(t);
  if (transfer.kid != fields.kid) fail(PairingFailure::IDENTITY_MISMATCH);
  if (CRYPTO_memcmp(transfer.digest.data(), h.data(), h.size()) != 0) fail(PairingFailure::DIGEST_MISMATCH);
  verify_signature(fields.uak_pub, signature_message("approval", h), transfer.sig);
  CustodyUnit unit = open_custody_unit(transfer.enc, transfer.ct, recipient_private, h);
  // From here a secret is held, so whatever can throw before the return belongs inside the try
  // block. That includes merge, which runs while the arguments of checkpoint_equality are
  // evaluated.
  try {
    key_equality(unit, fields.uk_pub, fields.uak_pub);
    checkpoint_equality(unit, merge(fields.ckpt_a, fields.ckpt_n));
  } catch (...) {
    unit.close();
    throw;
  }
  return unit;
}

}  // namespace elvarin::crypto::pairing
