// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_blob.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "crypto/base64url.h"
#include "crypto/recovery_blob_testing.h"
#include "crypto/recovery_test_helpers.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;

// These ids are version 7 UUIDs in lower case, the form the context check demands: the third group
// starts with 7. The golden strings below contain the first two, so changing them would make those
// strings wrong.
constexpr std::string_view kAccount = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
constexpr std::string_view kKeyId = "0190a0b1-0000-7abc-9def-0123456789ab";
constexpr std::string_view kOtherId = "0190a0b2-1111-7222-8333-444455556666";

// Holds just the three members a caller vouches for. The revision and the version are left out on
// purpose: wrapping and opening add them, and refuse a context that already has a revision. By
// default the user equals the account, as at enrolment.
Value trusted_context(std::string_view acct = kAccount, std::string_view kid = kKeyId,
                      std::string_view user = kAccount) {
  Value context = Value::object();
  context["acct"] = acct;
  context["kid"] = kid;
  context["user"] = user;
  return context;
}

// Going through the parser keeps the JSON number types apart, so 2 and 2.0 reach the validator as
// different kinds of value.
Value parsed(std::string_view text) { return core::json::parse_strict(text, std::size_t{1} << 20); }

// One fixed blob: UK 00..1f, UAK 20..3f, RK 40..4f, nonce 50..5b, at
// enrolment (user = account, rrev 1).
struct GoldenBlob : ::testing::Test {
  // Members are initialised in the order they are declared, and blob is built from the four above
  // it, so it has to stay last. The fixed nonce makes its bytes the same on every run; ordinary
  // wrapping picks a new one.
  const std::vector<std::byte> uk = counting_bytes(32, 0x00);
  const std::vector<std::byte> uak = counting_bytes(32, 0x20);
  const std::vector<std::byte> rk = counting_bytes(16, 0x40);
  const std::vector<std::byte> nonce = counting_bytes(12, 0x50);
  const Value blob = wrap_recovery_blob_with_nonce(uk, uak, rk, trusted_context(), nonce);
};

// Computed once from the rules with Python's json (sort_keys, "," and ":"),
// hashlib and the cryptography package's HKDF and AESGCM.
constexpr std::string_view kGoldenCanonical =
    R"({"ct":"VTlf6Ni7qbMr59BhwoxSfNhoGKZdHXUtxVop-otgsZJ_xpapwc5GErf6p-ZoPD785s8uV49CB0uV0AnDqetXkJx4Bdd-4OCCCgeozSeOFeEJ",)"
    R"("nonce":"UFFSU1RVVldYWVpb","rrev":1,"v":2})";
constexpr std::string_view kGoldenDigest = "797436bcefad8049ea5d83268dc4042052a9d8020e36f65f9719101b13497c4a";
constexpr std::string_view kGoldenAad =
    R"({"acct":"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b","kid":"0190a0b1-0000-7abc-9def-0123456789ab","rrev":1,)"
    R"("user":"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b","v":2})";
constexpr std::string_view kGoldenKek = "386f1ad041df86d85660555aaa100113eeef1771d9371a5986f29b0dacce9937";

// Checks each stage against a fixed value: canonical text, digest, associated data and derived
// key. When something changes, the first stage that differs shows where. Opening starts from the
// recorded text and not from the blob just made, so blobs already stored must stay readable.
TEST_F(GoldenBlob, HasTheExactBytesAndDigest) {
  EXPECT_EQ(canonical_recovery_blob(blob), kGoldenCanonical);
  EXPECT_EQ(recovery_blob_digest(blob), kGoldenDigest);
  EXPECT_EQ(blob["v"], 2);
  EXPECT_EQ(blob["rrev"], 1);
  // recovery_aad takes the full context of five members, so the revision and version are added
  // here by hand.
  Value context = trusted_context();
  context["rrev"] = 1;
  context["v"] = 2;
  EXPECT_EQ(recovery_aad(context), kGoldenAad);
  EXPECT_EQ(hex_of(recovery_kek(rk, kAccount).bytes()), kGoldenKek);
  const CustodyMaterial opened = open_recovery_blob(parsed(kGoldenCanonical), rk, trusted_context());
  EXPECT_EQ(hex_of(opened.uk.bytes()), hex_of(uk));
  EXPECT_EQ(hex_of(opened.uak.bytes()), hex_of(uak));
}

// The user id serves as the HKDF salt, and an empty one is allowed. The secret must have exactly
// 16 bytes. In the last check the length is right, so the non-ASCII letter is the only fault.
TEST(RecoveryKekTest, MatchesHkdfSha256) {
  // RFC 5869 treats an empty salt as zeros of the hash length (Python's
  // cryptography package gives the same key).
  EXPECT_EQ(hex_of(recovery_kek(counting_bytes(16, 0x40), "").bytes()),
            "c16185e0cba81e9706d730cfdd7600be720b507d194cf96462a10ab7ab3d7748");
  EXPECT_EQ(failure_of<RecoveryBlobError>([] { recovery_kek(std::vector<std::byte>(15), "user"); }), "bad_length");
  EXPECT_EQ(failure_of<RecoveryBlobError>([] { recovery_kek(std::vector<std::byte>(16), "us\xc3\xa9r"); }),
            "malformed");
}

// The digest is taken over the canonical form and not over the received text, so a server that
// stores the members in another order doesn't cause a mismatch.
TEST_F(GoldenBlob, DigestIgnoresMemberOrderAndSpacing) {
  const Value reordered = parsed(R"({ "v": 2, "rrev": 1, "nonce": "UFFSU1RVVldYWVpb",
      "ct": "VTlf6Ni7qbMr59BhwoxSfNhoGKZdHXUtxVop-otgsZJ_xpapwc5GErf6p-ZoPD785s8uV49CB0uV0AnDqetXkJx4Bdd-4OCCCgeozSeOFeEJ" })");
  EXPECT_EQ(canonical_recovery_blob(reordered), kGoldenCanonical);
  EXPECT_EQ(recovery_blob_digest(reordered), kGoldenDigest);
  EXPECT_EQ(recovery_blob_digest(parsed(kGoldenCanonical)), kGoldenDigest);
}

// Each case fails the authentication tag, and all report the same code, so a caller can't tell
// which input was wrong. Another account or key id changes only the associated data, since the key
// is derived from the secret and the user. Another user changes both.
TEST_F(GoldenBlob, OpensOnlyForItsOwnSecretAndContext) {
  struct Case {
    const char* name;
    std::vector<std::byte> rk;
    Value trusted;
    Value blob;
  };
  // The revision in the blob goes into the associated data, so raising it from 1 to 2 breaks the
  // tag although the ciphertext is untouched.
  Value other_revision = blob;
  other_revision["rrev"] = 2;
  const std::vector<Case> cases = {
      {"another secret", counting_bytes(16, 0x41), trusted_context(), blob},
      {"another account", rk, trusted_context(kOtherId), blob},
      {"another key", rk, trusted_context(kAccount, kOtherId), blob},
      {"another user", rk, trusted_context(kAccount, kKeyId, "someone-else"), blob},
      {"another revision", rk, trusted_context(), other_revision},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { open_recovery_blob(c.blob, c.rk, c.trusted); }), "decrypt_failed")
        << c.name;
  }
}

// Every byte of the nonce and ciphertext matters.
TEST_F(GoldenBlob, RefusesEveryAlteredByte) {
  const ValidatedBlob validated = validate_blob(blob);
  for (const char* member : {"ct", "nonce"}) {
    const std::vector<std::byte>& original = std::string_view(member) == "ct" ? validated.ciphertext : validated.nonce;
    for (std::size_t at = 0; at < original.size(); ++at) {
      // Flips the lowest and then the highest bit of each byte: 81 ciphertext bytes and 12 nonce
      // bytes make 186 attempts.
      for (const std::byte flip : {std::byte{0x01}, std::byte{0x80}}) {
        std::vector<std::byte> altered = original;
        altered[at] ^= flip;
        Value changed = blob;
        // Encoded again after the change, so the blob is still well formed and the refusal comes
        // from decryption, not from the base64url check.
        changed[member] = encode_base64url(altered);
        EXPECT_EQ(failure_of<RecoveryBlobError>([&] { open_recovery_blob(changed, rk, trusted_context()); }),
                  "decrypt_failed")
            << member << " byte " << at;
      }
    }
  }
}

// The same inputs must give different nonces, because AES-GCM loses its protection when a nonce is
// used twice under one key, and the key here depends only on the secret and the user. The first
// call leaves the revision out and gets the registration default; 0 is also allowed when given
// explicitly.
TEST(RecoveryBlobTest, WrapsWithAFreshNonceEachTime) {
  const auto uk = counting_bytes(32, 0x01);
  const auto uak = counting_bytes(32, 0x31);
  const auto rk = counting_bytes(16, 0x61);
  const Value first = wrap_recovery_blob(uk, uak, rk, trusted_context(kAccount, kKeyId, "server-user-7"));
  const Value second = wrap_recovery_blob(uk, uak, rk, trusted_context(kAccount, kKeyId, "server-user-7"), 0);
  EXPECT_NE(first["nonce"], second["nonce"]);
  EXPECT_EQ(first["rrev"], REGISTRATION_REVISION);
  EXPECT_EQ(second["rrev"], 0);
  for (const Value* blob : {&first, &second}) {
    const CustodyMaterial opened = open_recovery_blob(*blob, rk, trusted_context(kAccount, kKeyId, "server-user-7"));
    EXPECT_EQ(hex_of(opened.uk.bytes()), hex_of(uk));
    EXPECT_EQ(hex_of(opened.uak.bytes()), hex_of(uak));
  }
  const Value top = wrap_recovery_blob(uk, uak, rk, trusted_context(), MAX_REVISION);
  EXPECT_EQ(validate_blob(top).rrev, MAX_REVISION);
}

// These 108 characters decode to 81 bytes: a custody unit of 65 and a GCM tag of 16. The nonce has
// 16 characters for 12 bytes. Neither length is a case where base64 would need padding.
constexpr std::string_view kCt =
    "VTlf6Ni7qbMr59BhwoxSfNhoGKZdHXUtxVop-otgsZJ_xpapwc5GErf6p-ZoPD785s8uV49CB0uV0AnDqetXkJx4Bdd-4OCCCgeozSeOFeEJ";
constexpr std::string_view kNonce = "UFFSU1RVVldYWVpb";

// A blob from its members, in this order.
std::string blob_text(std::string_view v, std::string_view rrev, std::string_view nonce, std::string_view ct,
                      std::string_view extra = "") {
  // Writes the text directly, so a test can produce members of any JSON type. An empty value
  // leaves the member out: blob_text("3", "", "", "") gives {"v":3}. The extra text always gets a
  // comma in front, so it needs at least one member before it.
  std::string text = "{";
  const auto add = [&text](std::string_view name, std::string_view value) {
    if (value.empty()) return;
    // The text starts as a lone brace, so a size above 1 means that a member has already been
    // written.
    if (text.size() > 1) text += ",";
    text += "\"" + std::string(name) + "\":" + std::string(value);
  };
  add("v", v);
  add("rrev", rrev);
  add("nonce", nonce);
  add("ct", ct);
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// Adds quotes but no escapes, so it fits only text without quotes, backslashes or control
// characters.
std::string as_json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

// When several things are wrong, the first check decides the code. The version comes before the
// member set, so a blob of a newer version with unknown members reads as "unsupported_version" and
// not as damaged. Lengths come before the revision.
TEST(RecoveryBlobTest, ValidatesInItsFixedOrder) {
  const std::string ct = as_json_text(kCt);
  const std::string nonce = as_json_text(kNonce);
  struct Case {
    const char* name;
    std::string text;
    std::string code;
  };
  // The version 18446744073709551615 is 2^64 - 1 and must not wrap to a negative or small number
  // on the way. The padded nonce still has 16 characters, so its alphabet is what fails. The
  // non-ASCII one has 16 characters but 17 bytes and must give "malformed", so length is not
  // simply a count of bytes.
  const std::vector<Case> cases = {
      {"valid", blob_text("2", "1", nonce, ct), "none"},
      {"revision 0", blob_text("2", "0", nonce, ct), "none"},
      {"largest revision", blob_text("2", "2147483647", nonce, ct), "none"},
      {"an array", "[]", "malformed"},
      {"a text", "\"blob\"", "malformed"},
      {"no version", blob_text("", "1", nonce, ct), "malformed"},
      {"version as text", blob_text("\"2\"", "1", nonce, ct), "malformed"},
      {"version as a float", blob_text("2.0", "1", nonce, ct), "malformed"},
      {"version as a boolean", blob_text("true", "1", nonce, ct), "malformed"},
      {"version 3, nothing else", blob_text("3", "", "", ""), "unsupported_version"},
      {"version 3, other members", blob_text("3", "\"x\"", "1", "[]", "\"more\":null"), "unsupported_version"},
      {"version 1", blob_text("1", "1", nonce, ct), "unsupported_version"},
      {"a huge version", blob_text("18446744073709551615", "1", nonce, ct), "unsupported_version"},
      {"an extra member", blob_text("2", "1", nonce, ct, "\"extra\":1"), "malformed"},
      {"no ciphertext", blob_text("2", "1", nonce, ""), "malformed"},
      {"no revision", blob_text("2", "", nonce, ct), "malformed"},
      {"ciphertext as a number", blob_text("2", "1", nonce, "7"), "malformed"},
      {"nonce of 15 characters", blob_text("2", "1", as_json_text(kNonce.substr(1)), ct), "bad_length"},
      {"nonce of 17 characters", blob_text("2", "1", as_json_text(std::string(kNonce) + "A"), ct), "bad_length"},
      {"ciphertext of 107 characters", blob_text("2", "1", nonce, as_json_text(kCt.substr(1))), "bad_length"},
      {"length before revision", blob_text("2", "-1", nonce, as_json_text(kCt.substr(1))), "bad_length"},
      {"nonce outside the alphabet", blob_text("2", "1", as_json_text("UFFSU1RVVldYWVp+"), ct), "malformed"},
      {"nonce with padding", blob_text("2", "1", as_json_text("UFFSU1RVVldYWV=="), ct), "malformed"},
      {"nonce of 16 non-ASCII characters", blob_text("2", "1", as_json_text("UFFSU1RVVldYWVp\xc3\xa9"), ct),
       "malformed"},
      {"revision -1", blob_text("2", "-1", nonce, ct), "malformed"},
      {"revision 2^31", blob_text("2", "2147483648", nonce, ct), "malformed"},
      {"revision as text", blob_text("2", "\"1\"", nonce, ct), "malformed"},
      {"revision as a float", blob_text("2", "1.0", nonce, ct), "malformed"},
      {"revision as a boolean", blob_text("2", "true", nonce, ct), "malformed"},
  };
  for (const Case& c : cases) {
    const Value blob = parsed(c.text);
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { validate_blob(blob); }), c.code) << c.name;
    // Making the canonical form must apply the same checks with the same codes, so an invalid blob
    // never gets a digest.
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { canonical_recovery_blob(blob); }), c.code) << c.name;
  }
  const ValidatedBlob validated = validate_blob(parsed(blob_text("2", "7", nonce, ct)));
  EXPECT_EQ(hex_of(validated.nonce), "505152535455565758595a5b");
  EXPECT_EQ(validated.ciphertext.size(), CIPHERTEXT_BYTES);
  EXPECT_EQ(validated.rrev, 7);
}

TEST(RecoveryBlobTest, RefusesABadContext) {
  // Starts from a valid context of five members, then replaces the named one or adds it if it is
  // new. An empty name leaves the context valid.
  const auto context = [](std::string_view extra_name, const Value& extra) {
    Value c = trusted_context();
    c["rrev"] = 1;
    c["v"] = 2;
    if (!extra_name.empty()) c[std::string(extra_name)] = extra;
    return c;
  };
  Value four = context("", nullptr);
  four.erase("user");
  Value v4_kid = context("kid", "0190a0b1-0000-4abc-9def-0123456789ab");
  struct Case {
    const char* name;
    Value context;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"valid", context("", nullptr), "none"},
      {"four members", four, "malformed"},
      {"a sixth member", context("extra", 1), "malformed"},
      {"version as text", context("v", "2"), "malformed"},
      {"version 3", context("v", 3), "unsupported_version"},
      {"revision -1", context("rrev", -1), "malformed"},
      {"revision 2^31", context("rrev", 2147483648LL), "malformed"},
      {"revision as a float", context("rrev", 1.0), "malformed"},
      {"upper-case account", context("acct", "0190A0B0-C0D0-7E0F-8A1B-2C3D4E5F6A7B"), "malformed"},
      {"version-4 key id", v4_kid, "malformed"},
      {"user not ASCII", context("user", "us\xc3\xa9r"), "malformed"},
      {"user a number", context("user", 7), "malformed"},
      {"not an object", Value::array(), "malformed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { recovery_aad(c.context); }), c.code) << c.name;
  }
}

// The revision belongs to the wrap argument or to the blob, so a trusted context that brings its
// own is refused even when the value matches. The blob is good here, and "malformed" instead of
// "decrypt_failed" shows that the context is checked before decryption.
TEST_F(GoldenBlob, WrapAndOpenRefuseABadTrustedContext) {
  Value fourth = trusted_context();
  fourth["rrev"] = 1;
  Value no_user = trusted_context();
  no_user.erase("user");
  const Value upper_kid = trusted_context(kAccount, "0190A0B1-0000-7ABC-9DEF-0123456789AB");
  for (const Value* trusted : std::vector<const Value*>{&fourth, &no_user, &upper_kid}) {
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(uk, uak, rk, *trusted); }), "malformed");
    EXPECT_EQ(failure_of<RecoveryBlobError>([&] { open_recovery_blob(blob, rk, *trusted); }), "malformed");
  }
}

// Each call has a single fault, so the code can be tied to it. Lengths give "bad_length", while a
// revision outside 0 to MAX_REVISION gives "malformed".
TEST_F(GoldenBlob, WrapRefusesBadLengthsAndRevisions) {
  const auto short_key = counting_bytes(31, 0);
  const Value trusted = trusted_context();
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(short_key, uak, rk, trusted); }), "bad_length");
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(uk, short_key, rk, trusted); }), "bad_length");
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(uk, uak, counting_bytes(15, 0), trusted); }),
            "bad_length");
  EXPECT_EQ(failure_of<RecoveryBlobError>(
                [&] { wrap_recovery_blob_with_nonce(uk, uak, rk, trusted, counting_bytes(11, 0)); }),
            "bad_length");
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(uk, uak, rk, trusted, -1); }), "malformed");
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { wrap_recovery_blob(uk, uak, rk, trusted, MAX_REVISION + 1); }),
            "malformed");
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { open_recovery_blob(blob, counting_bytes(17, 0), trusted); }),
            "bad_length");
}

TEST(RecoveryBlobTest, LaysOutTheCustodyUnit) {
  const security::SecureBytes unit = encode_custody_unit(counting_bytes(32, 0x00), counting_bytes(32, 0x20));
  // The unit is the version byte 02, then the UK, then the UAK, 65 bytes in all. The second key
  // starts at 0x20, where the first ends, so both together read as one run from 00 to 3f, and
  // swapped keys would break it.
  EXPECT_EQ(hex_of(unit.bytes()), "02" + hex_of(counting_bytes(64, 0x00)));
  EXPECT_EQ(failure_of<RecoveryBlobError>([] { encode_custody_unit(counting_bytes(33, 0), counting_bytes(32, 0)); }),
            "bad_length");
}

// A blob whose sealed unit is not of version 2: sealed here with OpenSSL
// under the same key and associated data.
// The associated data is written directly, not through the JSON writer:
// it must still be the writer's canonical form byte for byte, escapes and
// all, or a blob made elsewhere would never open.
TEST(RecoveryBlobTest, AssociatedDataIsTheCanonicalFormForEveryUserId) {
  // These are the characters on which a hand-written form most easily departs from a JSON writer:
  // the quote and backslash, controls with and without a short escape, DEL and the slash. The zero
  // byte needs the explicit length of 8, since the text would otherwise end at "nul".
  const std::vector<std::string> users = {
      "plain",
      "quote\"inside",
      "back\\slash",
      "tab\tnew\nline",
      std::string("nul\0byte", 8),
      "del\x7f",
      "\x01\x1f",
      "/slash",
      "",
  };
  for (const std::string& user : users) {
    Value context = trusted_context(kAccount, kKeyId, user);
    context["rrev"] = 7;
    context["v"] = 2;
    EXPECT_EQ(recovery_aad(context), core::json::dump(context, core::json::canonical()))
        << testing::PrintToString(user);
  }
}

TEST(RecoveryBlobTest, RefusesAUnitOfAnotherVersion) {
  const auto rk = counting_bytes(16, 0x40);
  const auto nonce = counting_bytes(12, 0x50);
  security::SecureBytes unit = encode_custody_unit(counting_bytes(32, 0), counting_bytes(32, 0x20));
  // encode_custody_unit writes 02 here, so the other version has to be put in afterwards.
  unit.bytes()[0] = std::byte{3};
  Value context = trusted_context();
  context["rrev"] = 1;
  context["v"] = 2;
  const std::string aad = recovery_aad(context);
  const security::SecureBytes kek = recovery_kek(rk, kAccount);
  // Room for the 65-byte unit and, straight after it, the 16-byte tag, which is the layout of the
  // ct member.
  std::vector<unsigned char> sealed(unit.size() + 16);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  int written = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(kek.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())),
            1);
  // A null output buffer tells OpenSSL that this is associated data. It has to go in before the
  // first plaintext byte.
  ASSERT_EQ(EVP_EncryptUpdate(cipher, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                              static_cast<int>(aad.size())),
            1);
  ASSERT_EQ(EVP_EncryptUpdate(cipher, sealed.data(), &written, reinterpret_cast<const unsigned char*>(unit.data()),
                              static_cast<int>(unit.size())),
            1);
  ASSERT_EQ(EVP_EncryptFinal_ex(cipher, sealed.data() + written, &written), 1);
  // The tag exists only after the final step. It goes in at offset 65, which brings the sealed
  // text to the expected 81 bytes.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + unit.size()), 1);
  EVP_CIPHER_CTX_free(cipher);
  const Value blob = parsed(blob_text("2", "1", as_json_text(encode_base64url(nonce)),
                                      as_json_text(encode_base64url(std::as_bytes(std::span(sealed))))));
  // The tag is valid, so decryption succeeds and the version byte inside is what gets refused. The
  // outer version is 2, which shows that the inner one is checked separately.
  EXPECT_EQ(failure_of<RecoveryBlobError>([&] { open_recovery_blob(blob, rk, trusted_context()); }),
            "unsupported_version");
}

// The message is the bare code with no detail about the input. Being a core::ValueError as well,
// it is also caught by handlers written for that type.
TEST(RecoveryBlobErrorTest, CarriesOnlyItsCode) {
  const RecoveryBlobError error(BlobFailure::decrypt_failed);
  EXPECT_STREQ(error.what(), "decrypt_failed");
  EXPECT_EQ(error.code(), BlobFailure::decrypt_failed);
  EXPECT_NE(dynamic_cast<const core::ValueError*>(&error), nullptr);
}

}  // namespace
}  // namespace elvarin::crypto
