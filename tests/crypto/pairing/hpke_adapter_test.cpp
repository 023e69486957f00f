// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/hpke_adapter.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <optional>
#include <sstream>
#include <thread>

#include "crypto/hpke.h"
#include "crypto/pairing/encoding.h"
#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::counting;
using testing::failure_of;
using testing::filled;

struct KeyPair {
  Bytes private_key = counting(32, 0x41);
  Bytes public_key;
  KeyPair() {
    const auto pub = x25519_public_key(private_key);
    public_key.assign(pub.begin(), pub.end());
  }
};

const Bytes kInfo = transfer_info(filled(32, 0x11));

TEST(PairingHpkeAdapter, SealedUnitsOfEveryBoundaryLengthOpenToTheSameBytes) {
  const KeyPair keys;
  for (const std::size_t length : {67u, 132u, 4227u}) {
    const Bytes plain = counting(length, 3);
    const SealedCustody sealed = seal(plain, keys.public_key, kInfo);
    EXPECT_EQ(sealed.ct().size(), length + 16);
    const security::SecureBytes opened = open(sealed.enc(), sealed.ct(), keys.private_key, kInfo);
    EXPECT_TRUE(std::equal(opened.bytes().begin(), opened.bytes().end(), plain.begin(), plain.end())) << length;
  }
}

TEST(PairingHpkeAdapter, RefusesLengthsThatAreNoCustodyUnit) {
  const KeyPair keys;
  for (const std::size_t length : {0u, 66u, 68u, 100u, 4228u, 4292u}) {
    EXPECT_EQ(failure_of([&] { (void)seal(filled(length, 1), keys.public_key, kInfo); }), PairingFailure::BAD_LENGTH)
        << length;
  }
  const SealedCustody sealed = seal(filled(67, 1), keys.public_key, kInfo);
  for (const std::size_t length : {0u, 16u, 82u, 84u, 147u, 4244u, 4308u}) {
    EXPECT_EQ(failure_of([&] { (void)open(sealed.enc(), filled(length, 1), keys.private_key, kInfo); }),
              PairingFailure::BAD_LENGTH)
        << length;
  }
  EXPECT_EQ(failure_of([&] { (void)seal(filled(67, 1), filled(31, 9), kInfo); }), PairingFailure::BAD_LENGTH);
  EXPECT_EQ(failure_of([&] { (void)open(filled(31, 1), sealed.ct(), keys.private_key, kInfo); }),
            PairingFailure::BAD_LENGTH);
  EXPECT_EQ(failure_of([&] { (void)open(sealed.enc(), sealed.ct(), filled(33, 1), kInfo); }),
            PairingFailure::BAD_LENGTH);
}

// The library failing at run time (here a thread whose default context has
// no algorithms at all) is a pairing refusal like any other, never another
// kind of error.
TEST(PairingHpkeAdapter, TheLibraryFailingAtRunTimeIsARefusal) {
  const KeyPair keys;
  const SealedCustody sealed = seal(filled(67, 1), keys.public_key, kInfo);
  std::optional<PairingFailure> sealing;
  std::optional<PairingFailure> opening;
  std::thread([&] {
    OSSL_LIB_CTX* empty = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* nothing = OSSL_PROVIDER_load(empty, "null");
    OSSL_LIB_CTX* previous = OSSL_LIB_CTX_set0_default(empty);
    sealing = failure_of([&] { (void)seal(filled(67, 1), keys.public_key, kInfo); });
    opening = failure_of([&] { (void)open(sealed.enc(), sealed.ct(), keys.private_key, kInfo); });
    OSSL_LIB_CTX_set0_default(previous);
    OSSL_PROVIDER_unload(nothing);
    OSSL_LIB_CTX_free(empty);
  }).join();
  EXPECT_EQ(sealing, PairingFailure::MALFORMED);
  EXPECT_EQ(opening, PairingFailure::DECRYPT_FAILED);
  // The process's own context is untouched.
  const security::SecureBytes opened = open(sealed.enc(), sealed.ct(), keys.private_key, kInfo);
  EXPECT_EQ(opened.size(), 67u);
}

TEST(PairingHpkeAdapter, EverySealDrawsAFreshEphemeralKey) {
  const KeyPair keys;
  const Bytes plain = filled(67, 7);
  EXPECT_NE(seal(plain, keys.public_key, kInfo).enc(), seal(plain, keys.public_key, kInfo).enc());
}

TEST(PairingHpkeAdapter, AnythingButTheSealedContextFailsToOpen) {
  const KeyPair keys;
  const SealedCustody sealed = seal(filled(132, 5), keys.public_key, kInfo);
  KeyPair other;
  other.private_key = counting(32, 0x90);
  EXPECT_EQ(
      failure_of([&] { (void)open(sealed.enc(), sealed.ct(), keys.private_key, transfer_info(filled(32, 0x12))); }),
      PairingFailure::DECRYPT_FAILED);
  EXPECT_EQ(failure_of([&] { (void)open(sealed.enc(), sealed.ct(), other.private_key, kInfo); }),
            PairingFailure::DECRYPT_FAILED);
  const Bytes one_byte_aad = filled(1, 0);
  EXPECT_EQ(failure_of([&] { (void)open(sealed.enc(), sealed.ct(), keys.private_key, kInfo, one_byte_aad); }),
            PairingFailure::DECRYPT_FAILED);
  for (std::size_t bit = 0; bit < sealed.ct().size() * 8; bit += 7) {
    Bytes flipped = sealed.ct();
    flipped[bit / 8] ^= std::byte(1u << (bit % 8));
    EXPECT_EQ(failure_of([&] { (void)open(sealed.enc(), flipped, keys.private_key, kInfo); }),
              PairingFailure::DECRYPT_FAILED)
        << bit;
  }
  for (std::size_t bit = 0; bit < 256; ++bit) {
    auto enc = sealed.enc();
    enc[bit / 8] ^= std::byte(1u << (bit % 8));
    EXPECT_EQ(failure_of([&] { (void)open(enc, sealed.ct(), keys.private_key, kInfo); }),
              PairingFailure::DECRYPT_FAILED)
        << bit;
  }
}

// Points of small order on Curve25519 (u = 0, u = 1 and the order-8 point):
// a shared secret with any of them is all zeros.
const std::vector<Bytes>& low_order_points() {
  static const std::vector<Bytes> points = [] {
    std::vector<Bytes> out = {filled(32, 0), filled(32, 0)};
    out[1][0] = std::byte{1};
    out.push_back(testing::from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"));
    return out;
  }();
  return points;
}

TEST(PairingHpkeAdapter, LowOrderKeysAreRefused) {
  const KeyPair keys;
  for (const Bytes& point : low_order_points()) {
    EXPECT_EQ(failure_of([&] { (void)seal(filled(67, 1), point, kInfo); }), PairingFailure::MALFORMED);
    std::array<std::byte, 32> enc{};
    std::copy(point.begin(), point.end(), enc.begin());
    EXPECT_EQ(failure_of([&] { (void)open(enc, filled(83, 1), keys.private_key, kInfo); }),
              PairingFailure::DECRYPT_FAILED);
  }
}

TEST(PairingHpkeAdapter, TransferInfoIsTheLabelAndTheRawHash) {
  const Bytes hash = counting(32, 0xa0);
  const Bytes info = transfer_info(hash);
  ASSERT_EQ(info.size(), 60u);
  const std::string_view label = "elvarin/pairing-transfer/v1";
  EXPECT_TRUE(
      std::equal(label.begin(), label.end(), info.begin(), [](char c, std::byte b) { return std::byte(c) == b; }));
  EXPECT_EQ(info[27], std::byte{0});
  EXPECT_TRUE(std::equal(hash.begin(), hash.end(), info.begin() + 28));
  for (const std::size_t length : {0u, 31u, 33u}) {
    EXPECT_EQ(failure_of([&] { (void)transfer_info(filled(length, 1)); }), PairingFailure::BAD_LENGTH);
  }
}

TEST(PairingHpkeAdapter, PrintsRedacted) {
  const KeyPair keys;
  std::ostringstream out;
  out << seal(filled(67, 1), keys.public_key, kInfo);
  EXPECT_EQ(out.str(), "SealedCustody(redacted)");
}

}  // namespace
}  // namespace elvarin::crypto::pairing
