// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/hpke.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "crypto/hpke_testing.h"
#include "crypto/recovery_test_helpers.h"
#include "elvarin/build_settings.h"

namespace elvarin::crypto {
namespace {

// Copies a span into a vector, since std::span has no == and the tests compare whole byte strings.
std::vector<std::byte> to_vector(std::span<const std::byte> bytes) { return {bytes.begin(), bytes.end()}; }

// The published RFC 9180 vector set for base mode, DHKEM(X25519,
// HKDF-SHA256), HKDF-SHA256, AES-256-GCM (kem 0x20, kdf 1, aead 2), as
// extracted in tests/crypto/data.
struct Vectors {
  // Values stay as the text the file spells, so tests can compare them with hex_of output
  // directly.
  std::map<std::string, std::string> setup;
  struct Encryption {
    // The sequence number is not stored: it is the entry's index in encryptions.
    std::string aad, ct, pt;
  };
  std::vector<Encryption> encryptions;
  struct Export {
    std::string context, value;
    std::size_t length = 0;
  };
  std::vector<Export> exports;
};

// Strips only the space character: " ab c " has first 1 and last 4 and gives "ab c". Text of
// spaces alone yields an empty string without reaching substr, which would throw for npos.
std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Parses on the first call and returns the same object afterwards. If the file cannot be opened,
// nothing is read and later setup.at lookups throw std::out_of_range.
const Vectors& vectors() {
  static const Vectors parsed = [] {
    std::ifstream in(std::filesystem::path(build::kSourceDir) / "tests/crypto/data" /
                     "hpke_rfc9180_x25519_sha256_aes256gcm_base.txt");
    Vectors out;
    enum class Section { setup, encryption, exporter } section = Section::setup;
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 is a starts-with test. Both heading tests must come before the '#'
      // skip below, or the headings would be dropped as comments and no new entry would begin.
      if (line.rfind("# encryptions[", 0) == 0) {
        section = Section::encryption;
        out.encryptions.emplace_back();
        continue;
      }
      if (line.rfind("# exports[", 0) == 0) {
        section = Section::exporter;
        out.exports.emplace_back();
        continue;
      }
      const auto equals = line.find('=');
      // The empty check comes first so that line[0] is read only from a line that has a character.
      if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
      const std::string key = trimmed(line.substr(0, equals));
      const std::string value = trimmed(line.substr(equals + 1));
      if (section == Section::setup) {
        out.setup[key] = value;
      } else if (section == Section::encryption) {
        // back() is valid here, as the section changes only together with an emplace_back.
        // Whatever key is neither aad nor ct is stored as pt, so a block must hold just these
        // three.
        auto& entry = out.encryptions.back();
        (key == "aad" ? entry.aad : key == "ct" ? entry.ct : entry.pt) = value;
      } else {
        auto& entry = out.exports.back();
        // Other keys in an export block are ignored. L is a decimal byte count, and std::stoul
        // throws if it is not a number.
        if (key == "exporter_context") entry.context = value;
        if (key == "L") entry.length = std::stoul(value);
        if (key == "exported_value") entry.value = value;
      }
    }
    return out;
  }();
  return parsed;
}

std::vector<std::byte> setup_value(const std::string& key) { return from_hex(vectors().setup.at(key)); }

// Guards the loops below: with a missing or shortened file they would run over fewer entries, or
// none, and still pass.
TEST(HpkeVectors, FileHoldsTheWholeSuite) {
  EXPECT_EQ(vectors().setup.at("mode"), "0");
  EXPECT_EQ(vectors().setup.at("kdf_id"), "1");
  EXPECT_EQ(vectors().setup.at("aead_id"), "2");
  // Sequence numbers 0 to 256: the last one carries into a second nonce byte.
  EXPECT_EQ(vectors().encryptions.size(), 257u);
  EXPECT_EQ(vectors().exports.size(), 3u);
}

TEST(HpkeVectors, KeysDeriveTheirPublicHalves) {
  EXPECT_EQ(hex_of(x25519_public_key(setup_value("skRm"))), vectors().setup.at("pkRm"));
  EXPECT_EQ(hex_of(x25519_public_key(setup_value("skEm"))), vectors().setup.at("pkEm"));
}

// The sender with the vector's ephemeral key gives the published enc, every
// ciphertext in sequence and the exported secrets: the whole key schedule
// (shared secret, key, base nonce, exporter secret) is behind these.
TEST(HpkeVectors, SenderSealsEverySequenceNumberAndExports) {
  // The testing entry point takes the ephemeral private key as an argument. The ordinary setup
  // picks its own, so enc and every ciphertext would differ from the published ones.
  HpkeSender sender = setup_base_sender_with_ephemeral(setup_value("pkRm"), setup_value("info"), setup_value("skEm"));
  EXPECT_EQ(hex_of(sender.enc), vectors().setup.at("pkEm"));
  for (std::size_t i = 0; i < vectors().encryptions.size(); ++i) {
    const auto& vector = vectors().encryptions[i];
    // The context counts messages itself, so the vectors must be sealed in file order. Once the
    // count is off, each later ciphertext would differ too, hence ASSERT.
    ASSERT_EQ(sender.context.sequence(), i);
    EXPECT_EQ(hex_of(sender.context.seal(from_hex(vector.aad), from_hex(vector.pt))), vector.ct) << "sequence " << i;
  }
  // Exporting after 257 seals still gives the published values, as exported secrets do not depend
  // on the sequence number.
  for (const auto& exported : vectors().exports) {
    EXPECT_EQ(hex_of(sender.context.export_secret(from_hex(exported.context), exported.length).bytes()),
              exported.value);
  }
}

TEST(HpkeVectors, RecipientOpensEverySequenceNumberAndExports) {
  HpkeContext recipient =
      hpke_suite().setup_base_recipient(setup_value("pkEm"), setup_value("skRm"), setup_value("info"));
  for (std::size_t i = 0; i < vectors().encryptions.size(); ++i) {
    const auto& vector = vectors().encryptions[i];
    const auto plain = recipient.open(from_hex(vector.aad), from_hex(vector.ct));
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(plain.has_value()) << "sequence " << i;
    EXPECT_EQ(hex_of(plain->bytes()), vector.pt) << "sequence " << i;
  }
  for (const auto& exported : vectors().exports) {
    EXPECT_EQ(hex_of(recipient.export_secret(from_hex(exported.context), exported.length).bytes()), exported.value);
  }
}

TEST(HpkeVectors, RecipientRefusesOutOfSequenceWithoutAdvancing) {
  HpkeContext recipient =
      hpke_suite().setup_base_recipient(setup_value("pkEm"), setup_value("skRm"), setup_value("info"));
  const auto& second = vectors().encryptions[1];
  // The second ciphertext was sealed under the nonce of sequence 1, while the recipient stands at
  // 0. Had the refusal advanced the count, the first ciphertext would then fail as well.
  EXPECT_FALSE(recipient.open(from_hex(second.aad), from_hex(second.ct)).has_value());
  EXPECT_EQ(recipient.sequence(), 0u);
  const auto& first = vectors().encryptions[0];
  EXPECT_TRUE(recipient.open(from_hex(first.aad), from_hex(first.ct)).has_value());
  EXPECT_TRUE(recipient.open(from_hex(second.aad), from_hex(second.ct)).has_value());
}

TEST(HpkeVectors, OtherInfoOrKeyGivesOtherSecrets) {
  std::vector<std::byte> info = setup_value("info");
  info.back() ^= std::byte{1};
  // A wrong info does not make the setup fail. It feeds the key schedule, so the difference shows
  // only when opening or exporting.
  HpkeContext recipient = hpke_suite().setup_base_recipient(setup_value("pkEm"), setup_value("skRm"), info);
  const auto& first = vectors().encryptions[0];
  EXPECT_FALSE(recipient.open(from_hex(first.aad), from_hex(first.ct)).has_value());
  EXPECT_NE(hex_of(recipient.export_secret({}, 32).bytes()), vectors().exports[0].value);
}

// Single-shot, with an info of several hundred bytes as the envelope's
// canonical context gives (no 64-byte input limit anywhere).
struct HpkeSingleShot : ::testing::Test {
  // Members initialise in declaration order, and sealed needs all those above it. GoogleTest
  // builds a new fixture for each test, so each test has its own sealed message.
  const std::vector<std::byte> private_key = counting_bytes(32, 0x11);
  const X25519PublicKey public_key = x25519_public_key(private_key);
  const std::vector<std::byte> info = counting_bytes(700, 0x00);
  const std::vector<std::byte> plaintext = counting_bytes(32, 0xa0);
  const std::vector<std::byte> sealed = hpke_suite().seal(public_key, info, {}, plaintext);
};

TEST_F(HpkeSingleShot, OpensWithTheSameInfoOnly) {
  // enc comes first, then the ciphertext and its tag: 32 + 32 + 16 = 80 bytes.
  ASSERT_EQ(sealed.size(), kHpkeEncBytes + plaintext.size() + kHpkeTagBytes);
  const auto plain = hpke_suite().open(sealed, private_key, info, {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(to_vector(plain->bytes()), plaintext);
  std::vector<std::byte> late_info = info;
  // Byte 650 lies far into the 700-byte info, so a context that read only the beginning would miss
  // this change.
  late_info[650] ^= std::byte{0x80};
  EXPECT_FALSE(hpke_suite().open(sealed, private_key, late_info, {}).has_value());
  EXPECT_FALSE(hpke_suite().open(sealed, counting_bytes(32, 0x12), info, {}).has_value());
  EXPECT_FALSE(hpke_suite().open(sealed, private_key, info, counting_bytes(1, 0)).has_value());
}

TEST_F(HpkeSingleShot, FreshEphemeralKeyEverySeal) {
  const std::vector<std::byte> again = hpke_suite().seal(public_key, info, {}, plaintext);
  EXPECT_NE(std::vector(again.begin(), again.begin() + kHpkeEncBytes),
            std::vector(sealed.begin(), sealed.begin() + kHpkeEncBytes));
}

TEST_F(HpkeSingleShot, EveryFlippedBitFailsToOpen) {
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<std::byte> altered = sealed;
      // Flipping bit 7 of byte 31 is the subtle case: X25519 ignores that bit, so the shared point
      // stays the same. Opening fails because enc itself also enters the key derivation.
      altered[i] ^= std::byte(1 << bit);
      EXPECT_FALSE(hpke_suite().open(altered, private_key, info, {}).has_value()) << "byte " << i << " bit " << bit;
    }
  }
}

TEST_F(HpkeSingleShot, TruncatedOrExtendedFailsToOpen) {
  // Covers 0 to 79 bytes, including lengths too short to hold enc and a tag. These are refused
  // with an empty result, not an exception.
  for (std::size_t length = 0; length < sealed.size(); ++length) {
    EXPECT_FALSE(hpke_suite().open(std::span(sealed).first(length), private_key, info, {}).has_value()) << length;
  }
  std::vector<std::byte> extended = sealed;
  extended.push_back(std::byte{0});
  EXPECT_FALSE(hpke_suite().open(extended, private_key, info, {}).has_value());
}

TEST_F(HpkeSingleShot, SmallOrderPointsAreRefused) {
  // The all-zero point and the point of order eight (RFC 7748 section 6.1):
  // the shared secret would be all zeros.
  const std::vector<std::vector<std::byte>> points = {
      std::vector<std::byte>(32),
      from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
  };
  for (const auto& point : points) {
    // The sender throws, since the recipient key is the caller's argument. A bad enc arrives
    // inside a message, so open answers it with an empty result.
    EXPECT_THROW((void)hpke_suite().seal(point, info, {}, plaintext), core::ValueError);
    std::vector<std::byte> forged = sealed;
    std::copy(point.begin(), point.end(), forged.begin());
    EXPECT_FALSE(hpke_suite().open(forged, private_key, info, {}).has_value());
  }
}

TEST_F(HpkeSingleShot, WrongLengthsAndRolesAreRefused) {
  // Wrong key lengths and wrong roles are caller errors and throw, unlike a message that does not
  // open.
  EXPECT_THROW((void)x25519_public_key(counting_bytes(31, 0)), core::ValueError);
  EXPECT_THROW((void)hpke_suite().seal(counting_bytes(33, 9), info, {}, plaintext), core::ValueError);
  EXPECT_THROW((void)hpke_suite().open(sealed, counting_bytes(31, 0), info, {}), core::ValueError);
  EXPECT_THROW((void)hpke_suite().setup_base_recipient(counting_bytes(31, 0), private_key, info), core::ValueError);
  HpkeSender sender = hpke_suite().setup_base_sender(public_key, info);
  // A context works in one direction only: the sender's cannot open and the recipient's cannot
  // seal, though both can export.
  EXPECT_THROW((void)sender.context.open({}, sealed), core::ValueError);
  HpkeContext recipient = hpke_suite().setup_base_recipient(sender.enc, private_key, info);
  EXPECT_THROW((void)recipient.seal({}, plaintext), core::ValueError);
  // HKDF-SHA256 expands to at most 255 blocks of 32 bytes, 8160 in all, so 8161 is refused while
  // zero is allowed.
  EXPECT_EQ(recipient.export_secret({}, 255 * 32).size(), 255u * 32u);
  EXPECT_EQ(recipient.export_secret({}, 0).size(), 0u);
  EXPECT_THROW((void)recipient.export_secret({}, 255 * 32 + 1), core::ValueError);
  // Both sides agree on the exported secret.
  EXPECT_TRUE(recipient.export_secret(info, 48) == sender.context.export_secret(info, 48));
}

}  // namespace
}  // namespace elvarin::crypto
