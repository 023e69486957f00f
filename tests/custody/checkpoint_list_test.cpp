// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "custody/custody_error.h"
#include "custody_fixtures.h"
#include "support/raised.h"

namespace elvarin::custody {
namespace {

using Entries = std::vector<std::vector<std::byte>>;

// Entries with org ids ending 0, 1, 2, ...: ascending.
Entries ascending(std::size_t count) {
  Entries entries;
  for (std::size_t i = 0; i < count; ++i) entries.push_back(checkpoint_entry(static_cast<int>(i)));
  return entries;
}

// Two ascending entries, one byte of one of them changed (each case keeps
// the order, so only the field itself is at fault).
std::vector<std::byte> with_entry_byte(std::size_t entry, std::size_t offset, int value) {
  Entries entries = ascending(2);
  entries[entry][offset] = static_cast<std::byte>(value);
  return checkpoint_list(entries);
}

TEST(CheckpointList, AcceptsEmptyOneAndTheMostEntries) {
  EXPECT_TRUE(is_valid_checkpoint_list(checkpoint_list({})));
  EXPECT_EQ(checkpoint_list({}).size(), 2u);
  EXPECT_TRUE(is_valid_checkpoint_list(checkpoint_list(ascending(1))));
  const std::vector<std::byte> most = checkpoint_list(ascending(64));
  EXPECT_EQ(most.size(), 4162u);
  EXPECT_TRUE(is_valid_checkpoint_list(most));
  EXPECT_NO_THROW(check_checkpoint_list(most));
  // The largest values each field allows, and status 2.
  Entries entries = ascending(1);
  for (const std::size_t at : {16u, 24u, 60u}) entries[0][at] = std::byte{0x7f};
  for (std::size_t at = 17; at < 20; ++at) entries[0][at] = std::byte{0xff};
  for (std::size_t at = 25; at < 28; ++at) entries[0][at] = std::byte{0xff};
  for (std::size_t at = 61; at < 64; ++at) entries[0][at] = std::byte{0xff};
  entries[0][64] = std::byte{2};
  EXPECT_TRUE(is_valid_checkpoint_list(checkpoint_list(entries)));
}

struct ListCase {
  const char* name;
  std::function<std::vector<std::byte>()> bytes;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class RefusedCheckpointList : public ::testing::TestWithParam<ListCase> {};

TEST_P(RefusedCheckpointList, IsCorrupt) {
  const std::vector<std::byte> bytes = GetParam().bytes();
  EXPECT_FALSE(is_valid_checkpoint_list(bytes));
  const auto error = test_support::raised<CustodyError>([&] { check_checkpoint_list(bytes); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), CustodyFailure::CORRUPT);
}

INSTANTIATE_TEST_SUITE_P(
    Breaches, RefusedCheckpointList,
    ::testing::Values(ListCase{"no_bytes", [] { return std::vector<std::byte>{}; }},
                      ListCase{"half_a_count", [] { return std::vector<std::byte>{std::byte{0}}; }},
                      ListCase{"sixty_five_entries", [] { return checkpoint_list(ascending(65)); }},
                      ListCase{"count_beyond_the_bytes",
                               [] {
                                 std::vector<std::byte> list = checkpoint_list(ascending(2));
                                 list[1] = std::byte{3};
                                 return list;
                               }},
                      ListCase{"trailing_byte",
                               [] {
                                 std::vector<std::byte> list = checkpoint_list(ascending(1));
                                 list.push_back(std::byte{0});
                                 return list;
                               }},
                      ListCase{"same_org_id",
                               [] {
                                 return checkpoint_list({checkpoint_entry(4), checkpoint_entry(4)});
                               }},
                      ListCase{"out_of_order",
                               [] {
                                 return checkpoint_list({checkpoint_entry(5), checkpoint_entry(4)});
                               }},
                      ListCase{"status_3", [] { return with_entry_byte(1, 64, 3); }},
                      ListCase{"status_0", [] { return with_entry_byte(1, 64, 0); }},
                      ListCase{"org_id_version_4", [] { return with_entry_byte(0, 6, 0x4d); }},
                      ListCase{"org_id_version_8", [] { return with_entry_byte(1, 6, 0x8d); }},
                      ListCase{"org_id_variant_01", [] { return with_entry_byte(0, 8, 0x4f); }},
                      ListCase{"org_id_variant_11", [] { return with_entry_byte(1, 8, 0xcf); }},
                      ListCase{"authority_version_2_pow_31", [] { return with_entry_byte(1, 16, 0x80); }},
                      ListCase{"policy_epoch_high_word", [] { return with_entry_byte(1, 20, 0x01); }},
                      ListCase{"policy_epoch_2_pow_31", [] { return with_entry_byte(1, 24, 0x80); }},
                      ListCase{"ork_floor_2_pow_31", [] { return with_entry_byte(1, 60, 0x80); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::custody
