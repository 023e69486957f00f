// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "crypto/base64url.h"
#include "crypto/hpke.h"
#include "crypto/recovery_test_helpers.h"
#include "crypto/sealed_envelope.h"
#include "crypto/sealed_envelope_testing.h"
#include "security/aes_gcm.h"

namespace elvarin::crypto {

using core::json::Value;

// Gives the envelope tests one shared world: fixed ids, a golden envelope, matching contexts and
// trusted values, and keys built from counting bytes. A test takes a context to seal under, a
// trusted object to pin the reader to, and a custody view from EnvelopeKeys, then changes one of
// them and reads the outcome through envelope_failure. The ids, the contexts and the golden text
// repeat the same values, so a change to one breaks the tests that compare them. The codec no
// longer writes version 1, so those envelopes are put together here by hand.
inline constexpr std::string_view kMeeting = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
inline constexpr std::string_view kUserKeyId = "0190a0b1-0000-7abc-9def-0123456789ab";
inline constexpr std::string_view kAccount = "0190a0b2-1111-7222-8333-444455556666";
inline constexpr std::string_view kWriteId = "0190a0b3-2222-7333-9444-555566667777";
inline constexpr std::string_view kOrganisation = "0190a0b4-3333-7444-a555-666677778888";
inline constexpr std::string_view kOtherAccount = "0190a0b5-4444-7555-b666-777788889999";

// The golden title envelope, computed independently with Python's json,
// hmac and hashlib (HKDF) and the cryptography package's X25519 and AESGCM:
// UK 11..30, DEK 40..5f, nonce 60..6b, HPKE ephemeral key 80..9f.
inline constexpr std::string_view kGoldenEnvelope =
    R"({"ctx":{"v":2,"id":"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b","alg":"A256GCM","obj":"title",)"
    R"("wid":"0190a0b3-2222-7333-9444-555566667777","acct":"0190a0b2-1111-7222-8333-444455556666",)"
    R"("suite":"hpke-x25519-sha256-a256gcm","gen":0,"mke":0,"own":"personal","pep":0},)"
    R"("nonce":"YGFiY2RlZmdoaWpr","ct":"_V1od3Px4spwoQlaZOgyYmFLdopKPNXOjTtVtDUuGHyZIg",)"
    R"("recipients":[{"kid":"0190a0b1-0000-7abc-9def-0123456789ab",)"
    R"("enc":"ST6C_HRGSlkmiBdiPSBTxeuOLMSpiLT-4XnsawENUx0",)"
    R"("wrap":"haTZrDseTya1WHnF1tgWmuCpVa0OCVp03WfKfE23N1F9Qa5TacJZvsJ_Q_ffIOP6"}]})";
inline constexpr std::string_view kGoldenPlaintext = "Quarterly planning";

inline Value parsed(std::string_view text) { return core::json::parse_strict(text, std::size_t{1} << 28); }

// The order of these assignments matters: the golden text is compared with an uncanonicalised
// dump, which keeps insertion order, so moving a member here breaks SealsByteExactly.
inline Value personal_ctx(std::string_view obj = "title") {
  Value ctx = Value::object();
  ctx["v"] = 2;
  ctx["id"] = kMeeting;
  ctx["alg"] = "A256GCM";
  ctx["obj"] = obj;
  ctx["wid"] = kWriteId;
  ctx["acct"] = kAccount;
  ctx["suite"] = "hpke-x25519-sha256-a256gcm";
  ctx["gen"] = 0;
  ctx["mke"] = 0;
  ctx["own"] = "personal";
  ctx["pep"] = 0;
  return ctx;
}

// Overwrites members that already exist, so the order of personal_ctx is kept. The counters 3, 4
// and 5 differ from each other, so a mix-up between them shows as a failure.
inline Value organisation_ctx(std::string_view obj = "notes") {
  Value ctx = personal_ctx(obj);
  ctx["own"] = kOrganisation;
  ctx["gen"] = 3;
  ctx["mke"] = 4;
  ctx["pep"] = 5;
  return ctx;
}

// What the caller knows independently of the envelope. There is no pep here, and uk_kid is
// compared with the recipient's kid rather than with the context.
inline Value personal_trusted(std::string_view obj = "title") {
  Value trusted = Value::object();
  trusted["obj"] = obj;
  trusted["id"] = kMeeting;
  trusted["acct"] = kAccount;
  trusted["own"] = "personal";
  trusted["gen"] = 0;
  trusted["mke"] = 0;
  trusted["uk_kid"] = kUserKeyId;
  return trusted;
}

inline std::vector<std::byte> to_vector(std::span<const std::byte> bytes) { return {bytes.begin(), bytes.end()}; }
inline std::string text_of(const security::SecureBytes& bytes) { return std::string(bytes.text()); }

// The account's keys and a custody view of them.
struct EnvelopeKeys {
  // The bytes 11..30 in hex. The public key below is derived from the same call, so both must
  // change together.
  std::vector<std::byte> uk = counting_bytes(32, 0x11);
  X25519PublicKey uk_public = x25519_public_key(counting_bytes(32, 0x11));
  std::vector<std::byte> org_key = counting_bytes(32, 0xc1);
  X25519PublicKey org_public = x25519_public_key(counting_bytes(32, 0xc1));

  // The closure holds its own copy of the key, so the custody stays usable after this object is
  // gone. Passing `key` swaps in a wrong or short key while the account stays right.
  EnvelopeCustody custody(std::string_view account = kAccount, std::optional<std::vector<std::byte>> key = {}) const {
    const std::vector<std::byte> user_key = key.value_or(uk);
    return EnvelopeCustody{std::string(account), [user_key]() -> std::optional<CustodyMaterial> {
                             return CustodyMaterial{security::SecureBytes::copy_of(user_key),
                                                    security::SecureBytes::copy_of(counting_bytes(32, 0x31))};
                           }};
  }

  // With data key, nonce and ephemeral key all fixed, sealing is repeatable and must give the
  // golden text.
  Value sealed_golden() const {
    const Recipient recipient(std::string(kUserKeyId), uk_public);
    const std::vector<std::byte> dek = counting_bytes(32, 0x40);
    const std::vector<std::byte> nonce = counting_bytes(12, 0x60);
    const std::vector<std::byte> ephemeral = counting_bytes(32, 0x80);
    return seal_with_randomness(bytes_of(kGoldenPlaintext), personal_ctx(), std::span(&recipient, 1),
                                EnvelopeRandomness{dek, nonce, ephemeral});
  }
};

// A version-1 envelope as older writers made it (the codec never writes
// one): the same primitives, under the seven-member context.
inline Value version1_envelope(const EnvelopeKeys& keys, std::string_view plaintext, bool upper_case_ids = false) {
  auto id = [&](std::string_view text) {
    std::string out(text);
    if (upper_case_ids) {
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF. Digits and hyphens pass through unchanged.
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  };
  Value ctx = Value::object();
  ctx["v"] = 1;
  ctx["id"] = id(kMeeting);
  ctx["alg"] = "A256GCM";
  ctx["obj"] = "title";
  ctx["wid"] = id(kWriteId);
  ctx["acct"] = id(kAccount);
  ctx["suite"] = "hpke-x25519-sha256-a256gcm";
  // Taken once the context is complete: both strings cover the ids as spelled, so a later change
  // to ctx would make the envelope unreadable.
  const std::string aad = canonical_ctx(ctx, 1);
  const std::string info = dek_info(ctx, 1);
  const std::vector<std::byte> dek = counting_bytes(32, 0x44);
  const std::vector<std::byte> nonce = counting_bytes(12, 0x66);
  const std::vector<std::byte> ct = security::aes_gcm_seal(dek, nonce, aad, plaintext);
  // The result is the 32-byte encapsulated key followed by the wrapped data key: 32 bytes plus a
  // 16-byte tag, 48 in all. The two spans below split it there.
  const std::vector<std::byte> wrapped = hpke_suite().seal(keys.uk_public, bytes_of(info), {}, dek);
  Value recipient = Value::object();
  recipient["kid"] = id(kUserKeyId);
  recipient["enc"] = encode_base64url(std::span(wrapped).first(32));
  recipient["wrap"] = encode_base64url(std::span(wrapped).subspan(32));
  Value envelope = Value::object();
  envelope["ctx"] = ctx;
  envelope["nonce"] = encode_base64url(nonce);
  envelope["ct"] = encode_base64url(ct);
  envelope["recipients"] = Value::array({recipient});
  return envelope;
}

// The token of the EnvelopeError `call` raises; "none" when it returns.
template <class Call>
std::string envelope_failure(Call&& call) {
  return failure_of<EnvelopeError>(std::forward<Call>(call));
}

}  // namespace elvarin::crypto
