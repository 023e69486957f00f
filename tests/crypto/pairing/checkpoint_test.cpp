// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/checkpoint.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::ascending;
using testing::entry;
using testing::failure_of;

TEST(PairingCheckpoint, EmptyAndFullListsRoundTrip) {
  EXPECT_EQ(encode_checkpoint({}), (Bytes{std::byte{0}, std::byte{0}}));
  EXPECT_TRUE(decode_checkpoint(Bytes{std::byte{0}, std::byte{0}}).empty());
  const std::vector<Checkpoint> full = ascending(64);
  const Bytes bytes = encode_checkpoint(full);
  EXPECT_EQ(bytes.size(), 4162u);
  EXPECT_EQ(decode_checkpoint(bytes), full);
}

TEST(PairingCheckpoint, EntryLayoutIsBigEndianAtFixedOffsets) {
  const Checkpoint one{testing::org(5), 0x01020304, 0x0a0b0c0d, testing::counting(32, 0x40), 0x11223344, 2};
  const Bytes bytes = encode_checkpoint(std::vector{one});
  // Written by hand from the entry table: count, org id, version, epoch,
  // digest, floor, status.
  EXPECT_EQ(testing::hex_of(bytes),
            "0001"
            "0189000000007000800000000000000"
            "5"
            "01020304"
            "000000000a0b0c0d"
            "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
            "11223344"
            "02");
}

struct BadList {
  std::string name;
  std::function<Bytes()> bytes;
  PairingFailure failure;
};

Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = std::byte{value};
  return bytes;
}

TEST(PairingCheckpoint, DecodeRefusesEveryBreachWithItsCode) {
  const Bytes two = encode_checkpoint(ascending(2));
  const std::vector<BadList> cases = {
      {"empty", [] { return Bytes{}; }, PairingFailure::BAD_LENGTH},
      {"one_byte", [] { return Bytes{std::byte{0}}; }, PairingFailure::BAD_LENGTH},
      {"trailing_byte",
       [&] {
         Bytes b = two;
         b.push_back(std::byte{0});
         return b;
       },
       PairingFailure::BAD_LENGTH},
      {"short_by_one", [&] { return Bytes(two.begin(), two.end() - 1); }, PairingFailure::BAD_LENGTH},
      {"count_65",
       [] {
         return Bytes{std::byte{0}, std::byte{65}};
       },
       PairingFailure::CHECKPOINT_CAPACITY},
      {"epoch_over_counter",
       [&] {
         Bytes b = with_byte(two, 2 + 24, 0x80);
         return b;
       },
       PairingFailure::MALFORMED},
      {"epoch_high_word", [&] { return with_byte(two, 2 + 20, 0x01); }, PairingFailure::MALFORMED},
      {"version_top_bit", [&] { return with_byte(two, 2 + 16, 0x80); }, PairingFailure::MALFORMED},
      {"floor_top_bit", [&] { return with_byte(two, 2 + 60, 0x80); }, PairingFailure::MALFORMED},
      {"status_0", [&] { return with_byte(two, 2 + 64, 0); }, PairingFailure::MALFORMED},
      {"status_3", [&] { return with_byte(two, 2 + 64, 3); }, PairingFailure::MALFORMED},
      {"org_version_4", [&] { return with_byte(two, 2 + 6, 0x40); }, PairingFailure::MALFORMED},
      {"org_variant", [&] { return with_byte(two, 2 + 8, 0x00); }, PairingFailure::MALFORMED},
      {"same_org", [&] { return with_byte(two, 2 + 65 + 15, 0x00); }, PairingFailure::MALFORMED},
      {"descending", [&] { return with_byte(with_byte(two, 2 + 15, 1), 2 + 65 + 15, 0); }, PairingFailure::MALFORMED},
  };
  for (const BadList& c : cases) {
    EXPECT_EQ(failure_of([&] { (void)decode_checkpoint(c.bytes()); }), c.failure) << c.name;
  }
  const Bytes max_epoch =
      with_byte(with_byte(with_byte(with_byte(two, 2 + 24, 0x7f), 2 + 25, 0xff), 2 + 26, 0xff), 2 + 27, 0xff);
  EXPECT_EQ(decode_checkpoint(max_epoch)[0].policy_epoch, MAX_COUNTER);
}

TEST(PairingCheckpoint, EncodeValidatesAndNeverReorders) {
  EXPECT_EQ(failure_of([] { (void)encode_checkpoint(ascending(65)); }), PairingFailure::CHECKPOINT_CAPACITY);
  EXPECT_EQ(failure_of([] { (void)encode_checkpoint(std::vector{entry(2), entry(1)}); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([] { (void)encode_checkpoint(std::vector{entry(1), entry(1)}); }), PairingFailure::MALFORMED);
  struct FieldCase {
    std::string name;
    std::function<void(Checkpoint&)> change;
    PairingFailure failure;
  };
  const std::vector<FieldCase> cases = {
      {"org_upper", [](Checkpoint& c) { c.org_id = "0189000A-0000-7000-8000-000000000001"; },
       PairingFailure::MALFORMED},
      {"negative_version", [](Checkpoint& c) { c.authority_version = -1; }, PairingFailure::MALFORMED},
      {"epoch_over", [](Checkpoint& c) { c.policy_epoch = MAX_COUNTER + 1; }, PairingFailure::MALFORMED},
      {"floor_over", [](Checkpoint& c) { c.ork_floor = MAX_COUNTER + 1; }, PairingFailure::MALFORMED},
      {"digest_31", [](Checkpoint& c) { c.policy_digest.pop_back(); }, PairingFailure::BAD_LENGTH},
      {"status_0", [](Checkpoint& c) { c.status = 0; }, PairingFailure::MALFORMED},
  };
  for (const FieldCase& c : cases) {
    Checkpoint changed = entry(1);
    c.change(changed);
    EXPECT_EQ(failure_of([&] { (void)encode_checkpoint(std::vector{changed}); }), c.failure) << c.name;
  }
}

TEST(PairingCheckpoint, DictionaryFormHasExactlySixKeys) {
  const Checkpoint one = entry(3, 4, 5, 0xab, 6, 2);
  const core::json::Value dict = to_dict(one);
  EXPECT_EQ(dict.size(), 6u);
  EXPECT_EQ(dict["policy_digest"].get<std::string>().size(), 43u);
  EXPECT_EQ(checkpoint_from_dict(dict), one);
  core::json::Value extra = dict;
  extra["note"] = 1;
  EXPECT_EQ(failure_of([&] { (void)checkpoint_from_dict(extra); }), PairingFailure::MALFORMED);
  for (const auto& bad : {core::json::Value(true), core::json::Value(1.0), core::json::Value("1")}) {
    core::json::Value changed = dict;
    changed["policy_epoch"] = bad;
    EXPECT_EQ(failure_of([&] { (void)checkpoint_from_dict(changed); }), PairingFailure::MALFORMED);
  }
}

TEST(PairingCheckpoint, CanonicalBytesCarryOnlyTheRankAndDigest) {
  const Checkpoint one = entry(1, 2, 3, 0x00, 9, 2);
  const Bytes bytes = canonical_checkpoint(one);
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  EXPECT_EQ(text, std::string("elvarin/policy-checkpoint/v1") + '\0' + R"({"authority_version":2,"epoch":3,"org":")" +
                      testing::org(1) + R"(","policy_digest":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})");
}

TEST(PairingCheckpoint, MergeIsSymmetricAndTakesTheLargerStatusAndFloor) {
  const std::vector<Checkpoint> a = {entry(1, 2, 5, 0xa0, 3, 1), entry(2)};
  const std::vector<Checkpoint> n = {entry(1, 2, 7, 0xb0, 1, 2), entry(3)};
  const std::vector<Checkpoint> expected = {entry(1, 2, 7, 0xb0, 3, 2), entry(2), entry(3)};
  EXPECT_EQ(merge(a, n), expected);
  EXPECT_EQ(merge(n, a), expected);
  EXPECT_EQ(merge(std::vector{entry(1, 3, 0)}, std::vector{entry(1, 2, 9)}), std::vector{entry(1, 3, 0)});
}

TEST(PairingCheckpoint, MergeRefusesSubstitutionAndOverflow) {
  EXPECT_EQ(failure_of([] { (void)merge(std::vector{entry(1, 2, 2, 0xa0)}, std::vector{entry(1, 2, 2, 0xb0)}); }),
            PairingFailure::POLICY_SUBSTITUTION);
  std::vector<Checkpoint> high;
  for (unsigned i = 32; i < 65; ++i) high.push_back(entry(i));
  EXPECT_EQ(failure_of([&] { (void)merge(ascending(32), high); }), PairingFailure::CHECKPOINT_CAPACITY);
  high.pop_back();
  EXPECT_EQ(merge(ascending(32), high).size(), 64u);
}

TEST(PairingCheckpoint, PrintsRedacted) {
  std::ostringstream out;
  out << entry(1);
  EXPECT_EQ(out.str(), "Checkpoint(redacted)");
}

}  // namespace
}  // namespace elvarin::crypto::pairing
