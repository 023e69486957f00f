// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/custody_unit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ceremony_fixture.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::Ceremony;
using testing::entry;
using testing::failure_of;
using testing::filled;

bool all_zero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

TEST(PairingCustodyUnit, EncodesAndDecodesEveryListSize) {
  const Ceremony c;
  for (const std::size_t count : {0u, 1u, 64u}) {
    const std::vector<Checkpoint> list = testing::ascending(count);
    const security::SecureBytes unit = custody_unit(c.uk_private, c.uak_seed, list);
    EXPECT_EQ(unit.size(), 67 + 65 * count);
    EXPECT_EQ(unit.bytes()[0], std::byte{1});
    const CustodyUnit decoded = decode_custody_unit(unit.bytes());
    EXPECT_TRUE(std::ranges::equal(decoded.uk_private(), c.uk_private));
    EXPECT_TRUE(std::ranges::equal(decoded.uak_seed(), c.uak_seed));
    EXPECT_EQ(decoded.checkpoints(), list);
  }
  EXPECT_EQ(failure_of([&] { (void)custody_unit(filled(31, 1), c.uak_seed, {}); }), PairingFailure::BAD_LENGTH);
  EXPECT_EQ(failure_of([&] { (void)custody_unit(c.uk_private, filled(33, 1), {}); }), PairingFailure::BAD_LENGTH);
}

TEST(PairingCustodyUnit, DecodeRefusesEachBreachWithItsCode) {
  const Ceremony c;
  const security::SecureBytes good = custody_unit(c.uk_private, c.uak_seed, std::vector{entry(1)});
  const Bytes unit(good.bytes().begin(), good.bytes().end());
  const auto changed = [&](std::function<void(Bytes&)> change) {
    Bytes copy = unit;
    change(copy);
    return copy;
  };
  const std::vector<std::pair<Bytes, PairingFailure>> cases = {
      {Bytes(66, std::byte{1}), PairingFailure::BAD_LENGTH},
      {changed([](Bytes& b) {
         b.resize(67);
         b[0] = std::byte{2};
       }),
       PairingFailure::UNSUPPORTED_VERSION},
      {changed([](Bytes& b) { b.resize(68); }), PairingFailure::BAD_LENGTH},
      {changed([](Bytes& b) { b.push_back(std::byte{0}); }), PairingFailure::BAD_LENGTH},
      {changed([](Bytes& b) { b[66] = std::byte{2}; }), PairingFailure::BAD_LENGTH},
      {changed([](Bytes& b) { b[65] = std::byte{1}; }), PairingFailure::CHECKPOINT_CAPACITY},
      {changed([](Bytes& b) { b.back() = std::byte{3}; }), PairingFailure::MALFORMED},
  };
  for (const auto& [bytes, failure] : cases) {
    EXPECT_EQ(failure_of([&bytes = bytes] { (void)decode_custody_unit(bytes); }), failure);
  }
  Bytes empty_list(67, std::byte{7});
  empty_list[0] = std::byte{1};
  empty_list[65] = empty_list[66] = std::byte{0};
  EXPECT_TRUE(decode_custody_unit(empty_list).checkpoints().empty());
}

TEST(PairingCustodyUnit, ClosingWipesBothSecretsAndEndsItsScope) {
  const Ceremony c;
  const security::SecureBytes encoded = custody_unit(c.uk_private, c.uak_seed, {});
  CustodyUnit unit = decode_custody_unit(encoded.bytes());
  { const CustodyUnit::Scope scope(unit); }
  EXPECT_TRUE(unit.closed());
  EXPECT_EQ(unit.uk_private().size(), 32u);
  EXPECT_TRUE(all_zero(unit.uk_private()));
  EXPECT_TRUE(all_zero(unit.uak_seed()));
  unit.close();
  EXPECT_EQ(failure_of([&] { const CustodyUnit::Scope again(unit); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([&] { key_equality(unit, c.uk_pub, c.uak_pub); }), PairingFailure::MALFORMED);

  CustodyUnit other = decode_custody_unit(encoded.bytes());
  EXPECT_THROW(
      {
        const CustodyUnit::Scope scope(other);
        throw std::runtime_error("leaves by an error");
      },
      std::runtime_error);
  EXPECT_TRUE(other.closed());
  EXPECT_TRUE(all_zero(other.uak_seed()));
  std::ostringstream out;
  out << other;
  EXPECT_EQ(out.str(), "CustodyUnit(redacted)");
}

TEST(PairingCustodyUnit, EqualityChecksCatchAForeignKeyOrList) {
  const Ceremony c;
  const security::SecureBytes encoded = custody_unit(c.uk_private, c.uak_seed, c.merged);
  const CustodyUnit unit = decode_custody_unit(encoded.bytes());
  EXPECT_NO_THROW(key_equality(unit, c.uk_pub, c.uak_pub));
  EXPECT_NO_THROW(checkpoint_equality(unit, c.merged));
  const Bytes other_uak = testing::bytes(ed25519_public_key(filled(32, 9)));
  EXPECT_EQ(failure_of([&] { key_equality(unit, c.uk_pub, other_uak); }), PairingFailure::IDENTITY_MISMATCH);
  EXPECT_EQ(failure_of([&] { key_equality(unit, c.e_n_pub, c.uak_pub); }), PairingFailure::IDENTITY_MISMATCH);
  std::vector<Checkpoint> floor_changed = c.merged;
  floor_changed[0].ork_floor += 1;
  EXPECT_EQ(failure_of([&] { checkpoint_equality(unit, floor_changed); }), PairingFailure::DIGEST_MISMATCH);
}

TEST(PairingCustodyUnit, SealedUnitsOpenUnderTheirTranscriptOnly) {
  const Ceremony c;
  const SealedCustody sealed = seal_custody_unit(c.uk_private, c.uak_seed, c.merged, c.e_n_pub, c.h);
  EXPECT_EQ(sealed.ct().size(), 67 + 65 * c.merged.size() + 16);
  const CustodyUnit opened = open_custody_unit(sealed.enc(), sealed.ct(), c.n_private, c.h);
  EXPECT_TRUE(std::ranges::equal(opened.uak_seed(), c.uak_seed));
  EXPECT_EQ(opened.checkpoints(), c.merged);
  Digest other_h = c.h;
  other_h[0] ^= std::byte{1};
  EXPECT_EQ(failure_of([&] { (void)open_custody_unit(sealed.enc(), sealed.ct(), c.n_private, other_h); }),
            PairingFailure::DECRYPT_FAILED);
}

}  // namespace
}  // namespace elvarin::crypto::pairing
