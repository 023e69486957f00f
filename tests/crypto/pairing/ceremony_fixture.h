// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "crypto/ed25519.h"
#include "crypto/hpke.h"
#include "crypto/pairing/bodies.h"
#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/signatures.h"
#include "crypto/pairing/transcript.h"
#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing::testing {

inline Bytes bytes(std::span<const std::byte> span) { return Bytes(span.begin(), span.end()); }

// One ceremony with real keys: the account's UK and UAK, N's one-time key,
// the confirmed transcript and its hash.
struct Ceremony {
  Ceremony() = default;
  Ceremony(Bytes uk, Bytes seed) : uk_private(std::move(uk)), uak_seed(std::move(seed)) {}

  Bytes uk_private = counting(32, 0x31);
  Bytes uak_seed = counting(32, 0x01);
  Bytes n_private = counting(32, 0x51);
  Bytes uk_pub = bytes(x25519_public_key(uk_private));
  Bytes uak_pub = bytes(ed25519_public_key(uak_seed));
  Bytes e_n_pub = bytes(x25519_public_key(n_private));
  TranscriptFields fields = [this] {
    TranscriptFields f = sample_fields();
    f.uk_pub = uk_pub;
    f.uak_pub = uak_pub;
    f.e_n_pub = e_n_pub;
    return f;
  }();
  Bytes t = transcript(fields);
  Digest h = transcript_hash(t);
  std::vector<Checkpoint> merged = merge(fields.ckpt_a, fields.ckpt_n);

  // A transfer body as the approver builds it, from its parts.
  core::json::Value transfer_value(std::span<const Checkpoint> unit_list, std::span<const std::byte> seal_to,
                                   std::span<const std::byte> signing_seed,
                                   std::span<const std::byte> unit_seed = {}) const {
    const SealedCustody sealed = seal_custody_unit(
        uk_private, unit_seed.empty() ? std::span<const std::byte>(uak_seed) : unit_seed, unit_list, seal_to, h);
    core::json::Value body = core::json::Value::object();
    body["v"] = 1;
    body["enc"] = encode_base64url(sealed.enc());
    body["ct"] = encode_base64url(sealed.ct());
    body["sig"] = encode_base64url(ed25519_sign(signing_seed, signature_message("approval", h)));
    body["H"] = encode_base64url(h);
    body["auth"] = encode_base64url(ed25519_sign(
        signing_seed, signature_message("relay_auth", h, fields.session_id, fields.account_id, fields.kid)));
    return body;
  }
  std::string transfer_body() const { return encode_body("transfer", transfer_value(merged, e_n_pub, uak_seed)); }
};

}  // namespace elvarin::crypto::pairing::testing
