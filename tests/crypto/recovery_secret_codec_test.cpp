// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/recovery_secret_codec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/base64url.h"
#include "crypto/recovery_test_helpers.h"
#include "crypto/wordlist.h"
#include "elvarin/build_settings.h"

namespace elvarin::crypto {
namespace {

// Checks that sixteen-byte secrets survive the trip through three written forms (twelve words, a
// base64url QR text and a grouped base32 key), and that bad input is refused with the right code.
// Expected texts come from a vector table and from literals, so an encoder and decoder that are
// wrong in the same way still fail. Decoding goes through the reader for one form and also through
// decode_text and decode_any, which have to recognise the form themselves. Refusals pass through
// run, which turns the raised error into its token. The tests share one codec, built on first use
// from the word list in the source tree.
std::string read_source_file(const std::filesystem::path& relative) {
  // A file that cannot be opened yields an empty string, not an error, so a caller has to notice
  // missing data itself. Binary mode keeps line endings exactly as stored.
  std::ifstream in(std::filesystem::path(build::kSourceDir) / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The local static is built on the first call and the same const object is returned afterwards, so
// the word list is read once. The word functions and decode_any need this instance; the QR and key
// functions are called on the class.
const RecoverySecretCodec& codec() {
  static const RecoverySecretCodec instance(read_source_file("data/bip39_english.txt"));
  return instance;
}

// Copies the characters, so the result stays valid after a temporary SecureBytes is gone.
std::string text_of(const security::SecureBytes& bytes) { return std::string(bytes.text()); }

// Sixteen-byte secrets: the edges and a spread of bit patterns.
std::vector<std::vector<std::byte>> sample_secrets() {
  std::vector<std::vector<std::byte>> secrets = {std::vector<std::byte>(16),
                                                 std::vector<std::byte>(16, std::byte{0xff})};
  // The fixed start value gives the same 64 secrets in each run, so a failure can be repeated.
  unsigned state = 0x2545f491u;
  for (int n = 0; n < 64; ++n) {
    std::vector<std::byte> secret;
    for (int i = 0; i < 16; ++i) {
      // Unsigned arithmetic wraps, which this generator relies on. Its low bits repeat quickly
      // (the lowest one just alternates), so the byte is taken from bits 23 to 30.
      state = state * 1103515245u + 12345u;
      secret.push_back(static_cast<std::byte>(state >> 23));
    }
    secrets.push_back(secret);
  }
  return secrets;
}

// Published BIP39 English vectors for 128-bit entropy (the reference
// implementation's vectors.json), one "entropy TAB mnemonic" per line.
TEST(RecoveryWordsTest, MatchesThePublishedMnemonics) {
  std::istringstream table(read_source_file("tests/crypto/data/bip39_english_128bit_vectors.tsv"));
  std::string line;
  int rows = 0;
  // getline removes only the line feed. A carriage return would stay at the end of the mnemonic
  // and break the comparison, so the table needs plain line feeds.
  while (std::getline(table, line)) {
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    // Has to stop the test: with no tab, tab + 1 would wrap to 0 and the whole line would be taken
    // as the mnemonic.
    ASSERT_NE(tab, std::string::npos);
    const std::vector<std::byte> entropy = from_hex(line.substr(0, tab));
    const std::string mnemonic = line.substr(tab + 1);
    SCOPED_TRACE(mnemonic);
    EXPECT_EQ(text_of(codec().encode_words(entropy)), mnemonic);
    EXPECT_EQ(hex_of(codec().decode_words(mnemonic).bytes()), hex_of(entropy));
    EXPECT_EQ(hex_of(codec().decode_any(mnemonic).bytes()), hex_of(entropy));
    ++rows;
  }
  // Keeps the test from passing without comparing anything: a missing or empty table gives 0 rows.
  EXPECT_EQ(rows, 8);
}

TEST(RecoverySecretCodecTest, EveryFormGivesTheSecretBack) {
  for (const auto& secret : sample_secrets()) {
    SCOPED_TRACE(hex_of(secret));
    const security::SecureBytes words = codec().encode_words(secret);
    const security::SecureBytes qr = RecoverySecretCodec::encode_qr(secret);
    const security::SecureBytes legacy = RecoverySecretCodec::encode_legacy(secret);
    EXPECT_EQ(qr.size(), kQrCharacters);
    // The payload's first byte is 1, and the first base64url character carries its top six bits,
    // all zero, hence 'A'. The 21 payload bytes (1 + 16 + 4) are 168 bits, which fill 28
    // characters exactly.
    EXPECT_EQ(qr.text().front(), 'A');
    EXPECT_EQ(legacy.size(), kGroupedLegacyCharacters);
    EXPECT_EQ(hex_of(codec().decode_words(words.text()).bytes()), hex_of(secret));
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_qr(qr.text()).bytes()), hex_of(secret));
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_legacy(legacy.text()).bytes()), hex_of(secret));
    for (const security::SecureBytes* form : {&words, &qr, &legacy}) {
      EXPECT_EQ(hex_of(codec().decode_any(form->text()).bytes()), hex_of(secret)) << form->text();
    }
    // decode_text is given only the QR and key forms; it refuses words as malformed, as the
    // refusal table shows.
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_text(qr.text()).bytes()), hex_of(secret));
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_text(legacy.text()).bytes()), hex_of(secret));
  }
}

// Worked out by hand from the rules (and cross-checked with Python's
// hashlib and base64): QR payload 01 || RK || SHA-256(label 01 RK)[0..4];
// the key "1", 26 base32 digits, ALPHABET[SHA-256(RK)[0] % 32].
TEST(RecoverySecretCodecTest, WritesTheKnownTexts) {
  struct Case {
    std::string secret_hex, qr, legacy;
  };
  // The key's 26 digits hold 130 bits for a 128-bit number, so the first of them carries only
  // three bits. That is why the all-ones secret starts with 7 after the leading 1, and Z fills the
  // rest.
  const std::vector<Case> cases = {
      {"00000000000000000000000000000000", "AQAAAAAAAAAAAAAAAAAAAABm9r1J", "10000-00000-00000-00000-00000-00Q"},
      {"ffffffffffffffffffffffffffffffff", "Af_____________________wcO9m", "17ZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZT"},
      {"9ec8fa6e030bb35f2140a79b06d4a306", "AZ6IXZUq02LK607-NKjpG9KKkKeY", "14YH1-ESAAP-KCB5E-PKQY6-JMEJ6-YJM"},
  };
  for (const Case& c : cases) {
    const std::vector<std::byte> secret = from_hex(c.secret_hex);
    EXPECT_EQ(text_of(RecoverySecretCodec::encode_qr(secret)), c.qr);
    EXPECT_EQ(text_of(RecoverySecretCodec::encode_legacy(secret)), c.legacy);
  }
}

// The ways a user may type the key of 9e885d95... and still be understood.
TEST(RecoverySecretCodecTest, ReadsTheRecoveryKeyAsUsersTypeIt) {
  const std::string secret = "9ec8fa6e030bb35f2140a79b06d4a306";
  const std::vector<std::string> typed = {
      "14YH1-ESAAP-KCB5E-PKQY6-JMEJ6-YJM",     // as written
      "14yh1-esaap-kcb5e-pkqy6-jmej6-yjm",     // lower case
      "14YH1ESAAPKCB5EPKQY6JMEJ6YJM",          // no hyphens
      "14YH1 ESAAP KCB5E PKQY6 JMEJ6 YJM",     // spaces for hyphens
      "I4YH1-ESAAP-KCB5E-PKQY6-JMEJ6-YJM",     // I for 1
      "l4YH1-ESAAP-KCB5E-PKQY6-JMEJ6-YJM",     // l for 1
      " 14YH1-ESAAP-KCB5E-PKQY6-JMEJ6-YJM",    // a leading space
      "-14YH1--ESAAP-KCB5E-PKQY6-JMEJ6-YJM-",  // stray hyphens
  };
  for (const std::string& text : typed) {
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_legacy(text).bytes()), secret) << text;
    EXPECT_EQ(hex_of(RecoverySecretCodec::decode_text(text).bytes()), secret) << text;
    EXPECT_EQ(hex_of(codec().decode_any(text).bytes()), secret) << text;
  }
  // O for 0, in a key that has zeros: the zero secret's.
  EXPECT_EQ(hex_of(codec().decode_any("1OOOO-OOOOO-OOOOO-OOOOO-OOOOO-OOQ").bytes()), std::string(32, '0'));
  EXPECT_EQ(hex_of(codec()
                       .decode_any("ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON ABANDON "
                                   "ABANDON ABANDON ABANDON ABOUT")
                       .bytes()),
            std::string(32, '0'));
  // Tab, line feed, vertical tab and form feed all separate words, and the pair \r\n counts as one
  // gap without an empty word between. The trailing space is ignored too.
  EXPECT_EQ(hex_of(codec()
                       .decode_any("\tabandon abandon abandon abandon\nabandon abandon abandon abandon\r\n"
                                   "abandon\vabandon\fabandon about ")
                       .bytes()),
            std::string(32, '0'));
}

// Selects the decoder that a row of the refusal table is aimed at.
enum class Entry { words, qr, legacy, text, any };

// Gives the error's token, "none" if the text was accepted, or "other: " and the message for a
// different exception type. A row whose bad input gets accepted therefore fails on "none".
// failure_of also checks that the message equals the token.
std::string run(Entry entry, const std::string& text) {
  return failure_of<RecoverySecretError>([&] {
    switch (entry) {
      case Entry::words:
        codec().decode_words(text);
        break;
      case Entry::qr:
        RecoverySecretCodec::decode_qr(text);
        break;
      case Entry::legacy:
        RecoverySecretCodec::decode_legacy(text);
        break;
      case Entry::text:
        RecoverySecretCodec::decode_text(text);
        break;
      case Entry::any:
        codec().decode_any(text);
        break;
    }
  });
}

// Puts single spaces between the words and none at the ends, so callers add their own space before
// a further word.
std::string repeat(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? " " : "") + word;
  return out;
}

// Encodes the bytes as they stand, adding no version or check bytes, so a test can build payloads
// that encode_qr would not produce.
std::string qr_of_payload(const std::vector<std::byte>& payload) { return encode_base64url(payload); }

TEST(RecoverySecretCodecTest, RefusesBadInputWithItsCode) {
  const std::string zero_words = repeat("abandon", 11) + " about";
  const std::string zero_qr = "AQAAAAAAAAAAAAAAAAAAAABm9r1J";
  const std::string zero_key = "10000-00000-00000-00000-00000-00Q";
  // Right length but wrong version, with the check bytes left zero: the version has to be refused
  // before the check is looked at.
  std::vector<std::byte> version_two(21);
  version_two[0] = std::byte{2};
  // Right version but one byte over the 21 of a valid payload, so the length is what gets refused.
  std::vector<std::byte> too_long(22);
  too_long[0] = std::byte{1};
  struct Case {
    const char* name;
    Entry entry;
    std::string text;
    std::string code;
  };
  // Many rows differ from a valid text in one respect, which pins the order of the checks. "AQ"
  // decodes to the single byte 1 with four zero bits left over, so it fails on length; "AR" leaves
  // 0001 over and is already malformed. For words, 128 secret bits and 4 checksum bits make twelve
  // 11-bit indexes. The zero secret's checksum is 3, so its last word is number 3, "about", and a
  // twelfth "abandon" means checksum 0 and is refused. In the key, 8 as the first digit after the
  // leading 1 is worth 8 * 32^25 = 2^128, one past the largest secret.
  const std::vector<Case> cases = {
      {"non-ASCII word", Entry::words, repeat("abandon", 11) + " abo\xc3\xbct", "malformed"},
      {"non-ASCII space", Entry::any,
       repeat("abandon", 11) + "\xc2\xa0"
                               "about",
       "malformed"},
      {"eleven words", Entry::words, repeat("abandon", 11), "wrong_word_count"},
      {"thirteen words", Entry::words, zero_words + " about", "wrong_word_count"},
      {"nothing but space", Entry::words, " \t\n", "wrong_word_count"},
      {"eleven words, any", Entry::any, repeat("abandon", 11), "wrong_word_count"},
      {"word not in list", Entry::words, repeat("abandon", 11) + " aboutt", "unknown_word"},
      {"prefix of a word", Entry::words, repeat("abandon", 11) + " abou", "unknown_word"},
      {"nine letters", Entry::words, repeat("abandon", 11) + " abandonab", "unknown_word"},
      {"digit in a word", Entry::any, repeat("abandon", 11) + " ab0ut", "unknown_word"},
      {"digit in a word, legacy-like", Entry::any, "1bandon " + repeat("abandon", 10) + " about", "unknown_word"},
      {"hyphen left from pasting", Entry::any, "abandon- " + repeat("abandon", 10) + " about", "unknown_word"},
      // Letters only, 28 of them: still words, though the first letter
      // would route a single token to the QR or key decoder.
      {"28 letters beginning with A", Entry::any, "Abandon abandon abandon abandon", "wrong_word_count"},
      {"28 letters beginning with l", Entry::any, "label label label label label abc", "wrong_word_count"},
      {"checksum bits", Entry::words, repeat("abandon", 12), "bad_checksum"},
      {"checksum bits, any", Entry::any, repeat("zoo", 12), "bad_checksum"},
      {"empty, any", Entry::any, "", "malformed"},
      {"one character changed", Entry::qr, "AQAAAAAAAAAAAAAAAAAAAABm9r1K", "bad_check"},
      {"secret changed", Entry::qr, "AQAAAAAAAAAAAAAAAAAAAQBm9r1J", "bad_check"},
      {"version byte 2", Entry::qr, qr_of_payload(version_two), "unsupported_version"},
      {"version changed by its first character", Entry::qr, "BQAAAAAAAAAAAAAAAAAAAABm9r1J", "unsupported_version"},
      {"version before length", Entry::qr, "AgAA", "unsupported_version"},
      {"22-byte payload", Entry::qr, qr_of_payload(too_long), "bad_length"},
      {"short payload", Entry::qr, "AQ", "bad_length"},
      {"empty payload", Entry::qr, "", "bad_length"},
      {"one character", Entry::qr, "A", "malformed"},
      {"leftover bits", Entry::qr, "AR", "malformed"},
      {"padding", Entry::qr, zero_qr + "==", "malformed"},
      {"standard alphabet", Entry::qr, "AQAAAAAAAAAAAAAAAAAAAABm9r+J", "malformed"},
      {"QR with a line feed", Entry::any, zero_qr + "\n", "malformed"},
      {"tab inside", Entry::legacy, "10000-00000-00000\t-00000-00000-00Q", "bad_recovery_key"},
      {"tab inside, any", Entry::any, "10000\t00000 00000 00000 00000 00Q", "bad_recovery_key"},
      {"wrong check character", Entry::legacy, "10000-00000-00000-00000-00000-00R", "bad_recovery_key"},
      {"first digit not 1", Entry::legacy, "20000-00000-00000-00000-00000-00Q", "bad_recovery_key"},
      {"27 characters", Entry::legacy, "10000-00000-00000-00000-00000-0Q", "bad_recovery_key"},
      {"29 characters", Entry::legacy, "10000-00000-00000-00000-00000-000Q", "bad_recovery_key"},
      {"number of 2^128", Entry::legacy, "18000-00000-00000-00000-00000-00Q", "bad_recovery_key"},
      {"U is no digit", Entry::legacy, "1U000-00000-00000-00000-00000-00Q", "bad_recovery_key"},
      {"non-ASCII key", Entry::legacy, "10000-00000-00000-00000-00000-0\xc3\x98Q", "bad_recovery_key"},
      {"empty key", Entry::legacy, "", "bad_recovery_key"},
      {"text beginning with B", Entry::text, "BQAAAAAAAAAAAAAAAAAAAABm9r1J", "malformed"},
      {"text beginning with a word", Entry::text, zero_words, "malformed"},
      {"empty text", Entry::text, "", "malformed"},
      {"leading tab routes to the key", Entry::text, "\t10000-00000-00000-00000-00000-00Q", "bad_recovery_key"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.entry, c.text), c.code) << c.name;
}

// Every single-character change of a QR text is caught: by the version
// check when it alters the first byte, otherwise by the check bytes.
TEST(RecoverySecretCodecTest, CatchesEveryChangedQrCharacter) {
  const std::string qr =
      std::string(RecoverySecretCodec::encode_qr(from_hex("9ec8fa6e030bb35f2140a79b06d4a306")).text());
  for (std::size_t at = 0; at < qr.size(); ++at) {
    // The top two bits of these characters are 00, 01, 10 and 11. The second character's top two
    // bits are the low bits of the version byte, so there 'A', 'g' and '_' give versions 0, 2 and
    // 3, while 'Q' keeps version 1 and must fail on the check bytes.
    for (const char replacement : {'A', 'Q', 'g', '_'}) {
      // Putting the same character back would leave a valid text, which is accepted.
      if (qr[at] == replacement) continue;
      std::string changed = qr;
      changed[at] = replacement;
      const auto payload = decode_base64url(changed);
      // All replacements belong to the alphabet and 28 characters leave no spare bits, so the
      // changed text still decodes and the refusal must come from the payload's content.
      ASSERT_TRUE(payload.has_value());
      const bool version_changed = payload->bytes()[0] != std::byte{1};
      EXPECT_EQ(run(Entry::qr, changed), version_changed ? "unsupported_version" : "bad_check") << changed;
    }
  }
}

TEST(RecoverySecretCodecTest, EncodingNeedsSixteenBytes) {
  // Empty, one byte short, one byte over and double the size.
  for (const std::size_t size : {0u, 15u, 17u, 32u}) {
    const std::vector<std::byte> secret(size);
    EXPECT_EQ(failure_of<RecoverySecretError>([&] { codec().encode_words(secret); }), "bad_length");
    EXPECT_EQ(failure_of<RecoverySecretError>([&] { RecoverySecretCodec::encode_qr(secret); }), "bad_length");
    // The key encoder reports a wrong size with the key's own code, unlike the other two.
    EXPECT_EQ(failure_of<RecoverySecretError>([&] { RecoverySecretCodec::encode_legacy(secret); }), "bad_recovery_key");
  }
}

TEST(RecoverySecretErrorTest, CarriesOnlyItsCode) {
  const RecoverySecretError error(SecretFailure::unknown_word);
  EXPECT_STREQ(error.what(), "unknown_word");
  EXPECT_EQ(error.code(), SecretFailure::unknown_word);
  // Handlers that catch core::ValueError must also receive this error; the cast gives null if it
  // does not derive from that type.
  EXPECT_NE(dynamic_cast<const core::ValueError*>(&error), nullptr);
  // The unknown word stands for part of what a user typed, which must not leak into a message that
  // may be logged or shown.
  const std::string typed = repeat("abandon", 11) + " secretword";
  try {
    codec().decode_any(typed);
    // Without this, an accepted text would skip the catch block and the test would pass.
    ADD_FAILURE() << "accepted";
  } catch (const core::Error& raised) {
    EXPECT_EQ(std::string(raised.what()).find("secretword"), std::string::npos);
  }
}

}  // namespace
}  // namespace elvarin::crypto
