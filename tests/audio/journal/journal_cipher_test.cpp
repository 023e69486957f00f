// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/journal/journal_format.h"
#include "core/error.h"
#include "support/raised.h"

namespace elvarin::audio {
namespace {

using test_support::raised;

// Checks record sealing and opening against a published AES-256-GCM vector and against each other.
// Hex text and a seeded byte pattern supply the inputs. A sealer is used either in one call or as
// begin, updates and finish, and must give the same bytes both ways and when kept across records.
// An opener either returns the plaintext or only verifies it through a caller's scratch buffer.
// Data that does not authenticate yields an empty or false result, while misuse such as a wrong
// key size, an empty scratch or calls out of order raises an error.
std::vector<std::byte> hex(std::string_view text) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The factor 131 is odd, so the bytes run through all 256 values before repeating. Seeds that
// differ by less than 256 give different bytes at every position, so nonces made from them are
// distinct.
std::vector<std::byte> pattern(std::size_t n, int seed) {
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::byte>((i * 131 + static_cast<std::size_t>(seed)) & 0xFF);
  return out;
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test case 16
// (AES-256, 96-bit IV, associated data).
struct GcmVector {
  std::vector<std::byte> key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  std::vector<std::byte> nonce = hex("cafebabefacedbaddecaf888");
  // The plaintext is 60 bytes, so its last cipher block is partial: 12 bytes instead of 16. The
  // sealed form is 76 bytes with the tag.
  std::vector<std::byte> plain =
      hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
          "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  std::string ad = text(hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"));
  std::vector<std::byte> sealed =  // ciphertext, then the tag
      hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
          "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
          "76fc6ece0f4e1768cddf8853bb2d551b");

  static std::string text(const std::vector<std::byte>& bytes) {
    // The length is passed explicitly because associated data is binary and may contain a zero
    // byte.
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
};

TEST(JournalSealer, MatchesThePublishedGcmVectorWholeAndInPieces) {
  const GcmVector vector;
  // The names bind by position to the members of the struct, so reordering those members would
  // silently swap values of the same type.
  const auto& [key, nonce, plain, ad, expected] = vector;

  JournalSealer sealer(key);
  std::vector<std::byte> out(plain.size() + kTagBytes);
  sealer.seal_into(nonce, ad, plain, out);
  EXPECT_EQ(out, expected);

  // Pieces of uneven sizes, through the same context a second time.
  std::vector<std::byte> pieces(plain.size() + kTagBytes);
  // Starting again on the same sealer works only if the one-call form has closed its record.
  sealer.begin(nonce, ad);
  // The position moves by the old step before the step grows, so the pieces are 7, 12, 17, 22 and
  // finally 2 bytes, which add up to 60. Their edges fall inside cipher blocks as well as between
  // them.
  for (std::size_t at = 0, step = 7; at < plain.size(); at += step, step += 5) {
    const std::size_t n = std::min(step, plain.size() - at);
    sealer.update(std::span(plain).subspan(at, n), std::span(pieces).subspan(at, n));
  }
  // The tag goes right behind the ciphertext, at byte 60, matching the layout the one-call form
  // writes.
  sealer.finish(std::span(pieces).subspan(plain.size()));
  EXPECT_EQ(pieces, expected);
}

// One sealer kept across records must give what a fresh context gives for
// each of them, and each must open under its own nonce only, whether a
// fresh context or one opener kept across records opens it.
TEST(JournalSealer, ReusedAcrossRecordsAgreesWithOneShotSealing) {
  const std::vector<std::byte> key = pattern(kKeyBytes, 9);
  const JournalCipher cipher(key);
  JournalSealer sealer = cipher.sealer();
  JournalOpener opener = cipher.opener();
  std::vector<std::byte> scratch(4096);
  // The largest record comes first, so leftovers from it would show in the later ones. Size 0
  // seals to a tag alone, 8192 fills the scratch exactly twice, and 8194 leaves two bytes for a
  // third round.
  const std::size_t sizes[] = {128000, 0, 1, 8192, 33, 2 * 4097};
  int seed = 0;
  for (const std::size_t size : sizes) {
    const std::vector<std::byte> plain = pattern(size, ++seed);
    // The key stays the same throughout, so each record needs its own nonce. Seeds 101 to 106 are
    // used here, and seed 1 is left for the wrong nonce below.
    const std::vector<std::byte> nonce = pattern(kNonceBytes, 100 + seed);
    const std::string ad = "record-" + std::to_string(seed);
    std::vector<std::byte> sealed(size + kTagBytes);
    sealer.seal_into(nonce, ad, plain, sealed);
    EXPECT_EQ(sealed, cipher.seal(nonce, ad, plain)) << size;
    const auto opened = cipher.open(nonce, ad, sealed);
    ASSERT_TRUE(opened) << size;
    // The form with four iterators compares lengths too, so a truncated plaintext would fail.
    EXPECT_TRUE(std::equal(opened->bytes().begin(), opened->bytes().end(), plain.begin(), plain.end())) << size;
    EXPECT_FALSE(cipher.open(pattern(kNonceBytes, 1), ad, sealed)) << size;
    const auto reopened = opener.open(nonce, ad, sealed);
    ASSERT_TRUE(reopened) << size;
    EXPECT_TRUE(std::equal(reopened->bytes().begin(), reopened->bytes().end(), plain.begin(), plain.end())) << size;
    EXPECT_TRUE(opener.verify(nonce, ad, sealed, scratch)) << size;
    // Ends the round with a refusal, so the next record also shows that the opener recovers from
    // one.
    EXPECT_FALSE(opener.verify(pattern(kNonceBytes, 1), ad, sealed, scratch)) << size;
  }
}

// The opener must accept exactly the published payload, through a scratch of
// any size, and keep working after it refused one.
TEST(JournalOpener, AcceptsThePublishedVectorInPiecesOfAnySizeAndRefusesEveryFlippedBit) {
  const GcmVector vector;
  JournalOpener opener(vector.key);
  // The sizes are a single byte, less than a cipher block, exactly one block, one byte short of
  // the 60-byte payload, and more than all of it.
  for (const std::size_t scratch_size :
       {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{59}, std::size_t{4096}}) {
    std::vector<std::byte> scratch(scratch_size);
    EXPECT_TRUE(opener.verify(vector.nonce, vector.ad, vector.sealed, scratch)) << scratch_size;
  }
  const auto opened = opener.open(vector.nonce, vector.ad, vector.sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->bytes().begin(), opened->bytes().end(), vector.plain.begin(), vector.plain.end()));

  std::vector<std::byte> scratch(16);
  // Covers 608 bits: the first 480 are ciphertext and the last 128 are the tag.
  for (std::size_t bit = 0; bit < 8 * vector.sealed.size(); ++bit) {
    std::vector<std::byte> flipped = vector.sealed;
    flipped[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    EXPECT_FALSE(opener.verify(vector.nonce, vector.ad, flipped, scratch)) << "bit " << bit;
    EXPECT_FALSE(opener.open(vector.nonce, vector.ad, flipped)) << "bit " << bit;
  }
  std::string other_ad = vector.ad;
  other_ad.back() ^= 0x01;
  std::vector<std::byte> other_nonce = vector.nonce;
  other_nonce.front() ^= std::byte{0x80};
  EXPECT_FALSE(opener.verify(vector.nonce, other_ad, vector.sealed, scratch));
  EXPECT_FALSE(opener.verify(other_nonce, vector.ad, vector.sealed, scratch));
  // A nonce of the wrong length and a payload too short to hold a tag count as data that does not
  // open, so they return false instead of raising.
  EXPECT_FALSE(opener.verify(std::span(vector.nonce).first(8), vector.ad, vector.sealed, scratch));
  EXPECT_FALSE(opener.verify(vector.nonce, vector.ad, std::span(vector.sealed).first(kTagBytes - 1), scratch));
  EXPECT_TRUE(opener.verify(vector.nonce, vector.ad, vector.sealed, scratch));
  // An empty scratch is the caller's mistake and could make no progress through the payload, so it
  // raises even though the data is genuine.
  EXPECT_TRUE(raised<core::RuntimeError>([&] { opener.verify(vector.nonce, vector.ad, vector.sealed, {}); }));
  EXPECT_TRUE(raised<core::ValueError>([&] { const JournalOpener short_key{std::span(vector.key).first(16)}; }));
}

TEST(JournalSealer, RefusesCallsOutOfOrderAndBuffersOfTheWrongSize) {
  const std::vector<std::byte> key = pattern(kKeyBytes, 1);
  const std::vector<std::byte> nonce = pattern(kNonceBytes, 2);
  const std::vector<std::byte> plain = pattern(10, 3);
  std::vector<std::byte> out(plain.size() + kTagBytes);
  JournalSealer sealer(key);
  // No record has been begun, so there is nothing to update or finish.
  EXPECT_TRUE(raised<core::RuntimeError>([&] { sealer.update(plain, std::span(out).first(plain.size())); }));
  EXPECT_TRUE(raised<core::RuntimeError>([&] { sealer.finish(std::span(out).first(kTagBytes)); }));
  // Ten bytes of plaintext need 26 bytes of output with the tag; 11 would hold the ciphertext but
  // not the tag.
  EXPECT_TRUE(raised<core::ValueError>([&] { sealer.seal_into(nonce, "", plain, std::span(out).first(11)); }));
  EXPECT_TRUE(raised<core::ValueError>([&] { sealer.seal_into(std::span(nonce).first(8), "", plain, out); }));
  EXPECT_TRUE(raised<core::ValueError>([&] { const JournalSealer short_key{std::span(key).first(16)}; }));
  // Succeeds although calls were refused before it, so those refusals left no record open. The
  // second begin must fail, since it would abandon the record in progress.
  sealer.begin(nonce, "");
  EXPECT_TRUE(raised<core::RuntimeError>([&] { sealer.begin(nonce, ""); }));
}

}  // namespace
}  // namespace elvarin::audio
