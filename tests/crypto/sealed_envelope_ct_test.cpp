// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The ciphertext text: sealed straight into its text's buffer, and checked
// and decoded in one pass when opening.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "crypto/sealed_envelope.h"
#include "crypto/sealed_envelope_fixture.h"

namespace elvarin::crypto {
namespace {

// Every length residue and both sides of the encoder's wide steps, for a
// small object and a large one.
TEST(EnvelopeCiphertextText, IsTheEncodedCipherOutputAtEveryLength) {
  const EnvelopeKeys keys;
  const Recipient recipient(std::string(kUserKeyId), keys.uk_public);
  const std::vector<std::byte> dek = counting_bytes(32, 0x40);
  const std::vector<std::byte> nonce = counting_bytes(12, 0x60);
  const std::vector<std::byte> ephemeral = counting_bytes(32, 0x80);
  std::vector<std::pair<std::string, std::size_t>> cases;
  for (std::size_t n = 0; n <= 40; ++n) cases.emplace_back("title", n);
  for (std::size_t n = 4078; n <= 4080; ++n) cases.emplace_back("title", n);
  for (std::size_t n = 100000; n <= 100002; ++n) cases.emplace_back("notes", n);
  for (const auto& [obj, n] : cases) {
    const std::vector<std::byte> plaintext = counting_bytes(n, 0x21);
    const Value ctx = personal_ctx(obj);
    const Value envelope =
        seal_with_randomness(plaintext, ctx, std::span(&recipient, 1), EnvelopeRandomness{dek, nonce, ephemeral});
    const std::string expected =
        encode_base64url(security::aes_gcm_seal(dek, nonce, canonical_ctx(ctx), std::span(plaintext)));
    EXPECT_EQ(envelope["ct"].get<std::string>(), expected) << obj << " " << n;
    const security::SecureBytes opened = read_envelope(envelope, personal_trusted(obj), keys.uk);
    EXPECT_EQ(to_vector(opened.bytes()), plaintext) << obj << " " << n;
  }
}

struct CtCase {
  const char* name;
  std::string ct;
  const char* open_code;       // from open_envelope
  const char* canonical_code;  // from canonical_envelope ("none": accepted)
};

void PrintTo(const CtCase& c, std::ostream* out) { *out << c.name; }

// The golden title's ct with one character replaced.
std::string golden_ct_with(std::size_t at, char c) {
  std::string ct = parsed(kGoldenEnvelope)["ct"].get<std::string>();
  ct[at] = c;
  return ct;
}

const std::string kGoldenCt = parsed(kGoldenEnvelope)["ct"].get<std::string>();
const std::string kOversized(base64url_length(4097), 'A');

const std::vector<CtCase> kCtCases = {
    {"foreign_first", golden_ct_with(0, '+'), "malformed", "malformed"},
    {"foreign_middle", golden_ct_with(20, '='), "malformed", "malformed"},
    {"foreign_last", golden_ct_with(kGoldenCt.size() - 1, '/'), "malformed", "malformed"},
    {"non_canonical_last", golden_ct_with(kGoldenCt.size() - 1, 'B'), "malformed", "malformed"},
    {"length_one_mod_four", kGoldenCt + "AAA", "malformed", "malformed"},
    {"short", std::string(20, 'A'), "bad_length", "bad_length"},
    {"short_and_foreign", std::string(19, 'A') + "+", "malformed", "malformed"},
    {"oversized", kOversized, "too_large", "too_large"},
    {"oversized_and_foreign", kOversized.substr(1) + ".", "malformed", "malformed"},
    {"oversized_foreign_first", "." + kOversized.substr(1), "malformed", "malformed"},
    {"altered_but_well_formed", golden_ct_with(5, kGoldenCt[5] == 'A' ? 'B' : 'A'), "decrypt_failed", "none"},
    {"golden", kGoldenCt, "none", "none"},
};

class EnvelopeCtRules : public ::testing::TestWithParam<CtCase> {};

// The single decoding pass of an open refuses exactly what the check-only
// pass of canonical_envelope does, with the same code, before any pin.
TEST_P(EnvelopeCtRules, RefuseAlikeWhenCheckingAndWhenDecoding) {
  const EnvelopeKeys keys;
  Value envelope = parsed(kGoldenEnvelope);
  envelope["ct"] = GetParam().ct;
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); }),
            GetParam().open_code);
  EXPECT_EQ(envelope_failure([&] { (void)canonical_envelope(envelope); }), GetParam().canonical_code);
  if (std::string(GetParam().canonical_code) != "none") {
    Value other_key = personal_trusted();
    other_key["uk_kid"] = std::string(kOrganisation);
    EXPECT_EQ(envelope_failure([&] { (void)read_envelope(envelope, other_key, keys.uk); }), GetParam().open_code);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeCtRules, ::testing::ValuesIn(kCtCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::crypto
