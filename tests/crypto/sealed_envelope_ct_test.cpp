// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The ciphertext text: sealed and encoded, and decoded and opened, a piece
// at a time, with the text's checks still ahead of every later one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"
#include "crypto/sealed_envelope.h"
#include "crypto/sealed_envelope_fixture.h"

namespace elvarin::crypto {
namespace {

// Every length residue and both sides of the encoder's wide steps, for a
// small object and a large one, and lengths either side of where a large
// text's pieces meet (24576 sealed bytes each), with the tag before, across
// and after such a point.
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
  for (const std::size_t piece : {std::size_t{24576}, std::size_t{2 * 24576}}) {
    for (const std::size_t n : {piece - 17, piece - 16, piece - 15, piece - 8, piece - 1, piece, piece + 1}) {
      cases.emplace_back("notes", n);
    }
  }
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
    // A character changed in the tag, or either side of the first point
    // where pieces meet, no longer authenticates.
    for (const std::size_t at : {expected.size() - 3, std::size_t{32767}, std::size_t{32768}}) {
      if (at >= expected.size() - 1) continue;
      Value altered = envelope;
      std::string ct = expected;
      ct[at] = ct[at] == 'A' ? 'B' : 'A';
      altered["ct"] = ct;
      EXPECT_EQ(
          envelope_failure([&, trusted = personal_trusted(obj)] { (void)read_envelope(altered, trusted, keys.uk); }),
          "decrypt_failed")
          << obj << " " << n << " at " << at;
    }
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

// A refusal that comes after the envelope's own checks: an open given this
// call's arguments would refuse with its own code or exception.
struct LaterRefusal {
  const char* name;
  std::function<std::string(const Value& envelope, const EnvelopeKeys& keys)> open;
};

Value trusted_with(const char* name, const Value& value) {
  Value trusted = personal_trusted();
  trusted[name] = value;
  return trusted;
}

const std::vector<LaterRefusal> kLaterRefusals = {
    {"other_uk_kid",
     [](const Value& e, const EnvelopeKeys& k) {
       return envelope_failure([&] { (void)read_envelope(e, trusted_with("uk_kid", kOrganisation), k.uk); });
     }},
    {"other_account",
     [](const Value& e, const EnvelopeKeys& k) {
       return envelope_failure([&] { (void)read_envelope(e, trusted_with("acct", kOtherAccount), k.uk); });
     }},
    {"expected_context_differs",
     [](const Value& e, const EnvelopeKeys& k) {
       return envelope_failure(
           [&] { (void)read_envelope(e, personal_trusted(), k.uk, ExpectedContext(std::string("{}"))); });
     }},
    {"short_private_key",
     [](const Value& e, const EnvelopeKeys&) {
       return envelope_failure([&] { (void)read_envelope(e, personal_trusted(), counting_bytes(31, 0x11)); });
     }},
    {"other_private_key",
     [](const Value& e, const EnvelopeKeys&) {
       return envelope_failure([&] { (void)read_envelope(e, personal_trusted(), counting_bytes(32, 0x12)); });
     }},
    {"custody_of_another_account",
     [](const Value& e, const EnvelopeKeys& k) {
       return envelope_failure([&] { (void)open_envelope(e, k.custody(kOtherAccount), personal_trusted()); });
     }},
    {"custody_refuses",
     [](const Value& e, const EnvelopeKeys&) {
       const EnvelopeCustody custody{std::string(kAccount), []() -> std::optional<CustodyMaterial> {
                                       throw core::RuntimeError("custody refused");
                                     }};
       try {
         (void)open_envelope(e, custody, personal_trusted());
       } catch (const EnvelopeError& error) {
         return std::string(to_token(error.code()));
       } catch (const core::RuntimeError&) {
         return std::string("custody");
       }
       return std::string("none");
     }},
};

// An open decodes the text after the pins and the key, yet refuses exactly
// what the check-only pass of canonical_envelope does, with the same code,
// ahead of every later refusal.
TEST_P(EnvelopeCtRules, RefuseAlikeWhenCheckingAndWhenDecoding) {
  const EnvelopeKeys keys;
  Value envelope = parsed(kGoldenEnvelope);
  envelope["ct"] = GetParam().ct;
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); }),
            GetParam().open_code);
  EXPECT_EQ(envelope_failure([&] { (void)canonical_envelope(envelope); }), GetParam().canonical_code);
  if (std::string(GetParam().canonical_code) == "none") return;
  for (const LaterRefusal& later : kLaterRefusals) {
    EXPECT_EQ(later.open(envelope, keys), GetParam().open_code) << later.name;
  }
}

// The later refusals themselves, on the golden text: each is a refusal.
TEST(EnvelopeCtRules, LaterRefusalsRefuseAWellFormedText) {
  const EnvelopeKeys keys;
  const Value envelope = parsed(kGoldenEnvelope);
  for (const LaterRefusal& later : kLaterRefusals) {
    EXPECT_NE(later.open(envelope, keys), "none") << later.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeCtRules, ::testing::ValuesIn(kCtCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::crypto
