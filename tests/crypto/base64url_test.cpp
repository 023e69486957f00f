// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/base64url.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::crypto {
namespace {

// Checks unpadded base64url encoding and decoding in all the forms used here: into a new string,
// into secret memory, in place, into a given buffer, and as a mere validity check. A slow
// bit-by-bit encoder serves as the reference, fed with repeatable scrambled bytes of chosen
// lengths. One list of refused texts is shared by two tests, so that the decoders and the check
// are held to the same rules.
std::string text_of(const security::SecureBytes& bytes) { return std::string(bytes.text()); }

TEST(Base64UrlTest, RoundTripsEveryLengthAndByteValue) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const std::string encoded = encode_base64url(bytes);
    EXPECT_EQ(encoded.size(), base64url_length(bytes.size()));
    EXPECT_EQ(encoded.find('='), std::string::npos);
    const auto decoded = decode_base64url(encoded);
    // Has to stop the test on failure, because the optional is dereferenced next.
    ASSERT_TRUE(decoded.has_value()) << encoded;
    EXPECT_EQ(text_of(*decoded), bytes);
    EXPECT_EQ(encode_base64url_secret(std::as_bytes(std::span(bytes.data(), bytes.size()))).text(), encoded);
    // The cast keeps the low 8 bits, so the bytes run 250, 31, 68 and so on. As 37 is odd, no
    // value repeats within these 70 steps, and many have the top bit set.
    bytes.push_back(static_cast<char>(i * 37 + 250));
  }
}

TEST(Base64UrlTest, UsesTheUrlSafeAlphabet) {
  // These three bytes split into the six-bit values 62, 63, 62, 63, the two places where this
  // alphabet differs from the standard one.
  EXPECT_EQ(encode_base64url(std::string("\xfb\xff\xbf", 3)), "-_-_");
  EXPECT_EQ(encode_base64url(std::string("f")), "Zg");
  EXPECT_EQ(encode_base64url(std::string("fo")), "Zm8");
  EXPECT_EQ(encode_base64url(std::string("foo")), "Zm9v");
}

// "Zh" would decode to the same byte as "Zg" if leftover bits were ignored: h is 33, binary
// 100001, and the last four bits belong to no byte. Refusing it leaves one text for each byte
// sequence. The entry with a null byte needs its explicit length, or it would end at "Zm".
const std::vector<std::string> kRefused = {
    "A",              // one character carries no whole byte
    "AAAAA",          // nor does a length 1 modulo 4
    "Zh",             // leftover bits set in the last character
    "Zm9",            // canonical is "Zm8"
    "Zg==",           // padding
    "Zg=",   "+/8A",  // the standard alphabet
    "Zm 9v", "Zm9v\n", std::string("Zm\0v", 4), "Zm9\xc3\xa9",
};

TEST(Base64UrlTest, RefusesAnythingButCanonicalUnpaddedText) {
  for (const std::string& text : kRefused) EXPECT_FALSE(decode_base64url(text).has_value()) << text;
  const auto empty = decode_base64url("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Six bits at a time straight from the RFC: slow and plainly right.
std::string reference_encoding(std::span<const std::byte> bytes) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t at = 0; at < bits; at += 6) {
    unsigned digit = 0;
    for (std::size_t bit = at; bit < at + 6; ++bit) {
      // Bits are taken from the highest down, and those past the end count as zero. For "f",
      // binary 01100110, the first digit is 011001 = 25, "Z", and the second is 10 filled up to
      // 100000 = 32, "g".
      const bool set = bit < bits && (std::to_integer<unsigned>(bytes[bit / 8]) >> (7 - bit % 8) & 1u) != 0;
      digit = digit << 1 | (set ? 1u : 0u);
    }
    out.push_back(kAlphabet[digit]);
  }
  return out;
}

// A linear congruential generator seeded from the length, so a failing length gives the same bytes
// on each run. Unsigned overflow is the intended modulo 2^32, and the top byte is used because the
// low bits of such a generator repeat after short periods.
std::vector<std::byte> scrambled_bytes(std::size_t count) {
  std::vector<std::byte> out(count);
  std::uint32_t state = 0x9e3779b9u + static_cast<std::uint32_t>(count);
  for (std::byte& b : out) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::byte>(state >> 24);
  }
  return out;
}

// Lengths that reach every step of the encoder and decoder (whole pairs of
// groups, single groups, both partial endings) and a larger one.
std::vector<std::size_t> sample_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (std::size_t n = 4093; n <= 4100; ++n) lengths.push_back(n);
  return lengths;
}

TEST(Base64UrlTest, EveryFormMatchesTheReferenceEncoding) {
  for (const std::size_t n : sample_lengths()) {
    const std::vector<std::byte> bytes = scrambled_bytes(n);
    const std::string expected = reference_encoding(bytes);
    EXPECT_EQ(encode_base64url(bytes), expected) << n;
    EXPECT_EQ(encode_base64url_secret(bytes).text(), expected) << n;
    // The bytes written at the end of the text's own buffer, then encoded over it.
    std::string in_place(base64url_length(n), '?');
    // For n = 3 the text has 4 characters and the bytes fill positions 1 to 3, leaving "?" at 0.
    // With n = 0 both are empty.
    std::transform(bytes.begin(), bytes.end(), in_place.end() - static_cast<std::ptrdiff_t>(n),
                   [](std::byte b) { return static_cast<char>(b); });
    encode_base64url_in_place(in_place, n);
    EXPECT_EQ(in_place, expected) << n;
    // Into a given text, whole and in pieces of 3 bytes and a rest.
    std::string into(expected.size(), '?');
    encode_base64url_into(bytes, into);
    EXPECT_EQ(into, expected) << n;
    std::string pieces;
    // Three bytes make exactly four characters with no bits left over, so the pieces join into the
    // encoding of the whole. Only the last piece may be shorter; another piece size would put a
    // partial group in the middle.
    for (std::size_t at = 0; at < n; at += 3) {
      const std::span<const std::byte> piece = std::span(bytes).subspan(at, std::min<std::size_t>(3, n - at));
      std::string text(base64url_length(piece.size()), '?');
      encode_base64url_into(piece, text);
      pieces += text;
    }
    EXPECT_EQ(pieces, expected) << n;
    // Prefilled with a value other than zero, so that a byte the decoder fails to write is not
    // mistaken for a decoded zero.
    std::vector<std::byte> decoded(base64url_decoded_length(expected.size()), std::byte{0xee});
    EXPECT_TRUE(decode_base64url_into(expected, decoded)) << n;
    EXPECT_EQ(decoded, bytes) << n;
    EXPECT_TRUE(is_base64url(expected)) << n;
  }
}

TEST(Base64UrlTest, RefusesAForeignByteAtEveryPosition) {
  // The lengths cover a whole group (3) and both partial endings (1 and 2), along with longer
  // texts in which the foreign byte can fall far from either end.
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{10}, std::size_t{100}}) {
    const std::string valid = encode_base64url(scrambled_bytes(n));
    for (std::size_t at = 0; at < valid.size(); ++at) {
      // Where char is signed, the last two are negative, which would go wrong in a table lookup
      // without a cast to unsigned.
      for (const char foreign : {'=', '+', '/', '.', ' ', '\0', '\x7f', '\x80', '\xff'}) {
        std::string text = valid;
        text[at] = foreign;
        // Sized for the text, so that a refusal comes from the foreign byte and not from the size
        // of the output.
        std::vector<std::byte> out(base64url_decoded_length(text.size()));
        EXPECT_FALSE(decode_base64url(text).has_value()) << n << " at " << at << " " << int(foreign);
        EXPECT_FALSE(decode_base64url_into(text, out)) << n << " at " << at << " " << int(foreign);
        EXPECT_FALSE(is_base64url(text)) << n << " at " << at << " " << int(foreign);
      }
    }
  }
}

TEST(Base64UrlTest, CheckAndDecodeIntoAgreeWithDecode) {
  for (const std::string& text : kRefused) {
    std::vector<std::byte> out(base64url_decoded_length(text.size()));
    EXPECT_FALSE(is_base64url(text)) << text;
    EXPECT_FALSE(decode_base64url_into(text, out)) << text;
  }
  // The output must hold exactly the decoded bytes.
  std::vector<std::byte> short_by_one(2);
  // A buffer that is too large is refused like one that is too small, so success also tells the
  // caller that the whole buffer was filled.
  std::vector<std::byte> long_by_one(4);
  EXPECT_FALSE(decode_base64url_into("Zm9v", short_by_one));
  EXPECT_FALSE(decode_base64url_into("Zm9v", long_by_one));
  // Three bytes need four characters, not five. The encoders throw on a wrong size, whereas the
  // decoder above reports false.
  std::string wrong_size(5, 'A');
  EXPECT_THROW(encode_base64url_in_place(wrong_size, 3), core::ValueError);
  EXPECT_THROW(encode_base64url_into(scrambled_bytes(3), wrong_size), core::ValueError);
}

}  // namespace
}  // namespace elvarin::crypto
