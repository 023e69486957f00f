// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/checkpoint_container.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "custody/custody_seal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"

namespace elvarin::custody {
namespace {

// Tests the sealed file that holds a checkpoint list: a list sealed under a key and container id
// must open again with the same two and the digest of the list. The other tests change one thing
// at a time, in the file, the key, the id, the digest or the list, and expect the single answer
// "corrupt". The last test covers the file names made from container ids.
const std::vector<std::byte> kKey = run(0x70, 32);
const std::vector<std::byte> kOtherKey = run(0x71, 32);

// The list must keep matching kCheckpointDigest, which the tests pass when they open it, so
// changing the entry means changing the digest.
std::vector<std::byte> sample_list() { return checkpoint_list({checkpoint_entry(4)}); }

TEST(CheckpointContainerTest, ReadsBackTheListItSealed) {
  const std::string file = seal_checkpoint_container(kKey, kContainer, sample_list());
  // The parts are a 4-byte magic, a 12-byte nonce, the list at its own length and a 16-byte tag,
  // so sealing adds 32 bytes.
  EXPECT_EQ(file.size(), 4 + 12 + sample_list().size() + 16);
  EXPECT_TRUE(file.starts_with("ECP1"));
  EXPECT_EQ(open_checkpoint_container(kKey, kContainer, file, kCheckpointDigest), sample_list());
  // A fresh nonce for every container, even of the same list.
  EXPECT_NE(seal_checkpoint_container(kKey, kContainer, sample_list()), file);
}

// Ties the two size constants to real lists, with no entries and with 64, so a change in the entry
// layout or the limits shows up here.
TEST(CheckpointContainerTest, HoldsTheEmptyListAndTheLargestOne) {
  const std::vector<std::byte> empty = checkpoint_list({});
  const std::string small = seal_checkpoint_container(kKey, kContainer, empty);
  EXPECT_EQ(small.size(), kMinContainerBytes);
  EXPECT_EQ(open_checkpoint_container(kKey, kContainer, small, sha256_hex(empty)), empty);
  std::vector<std::vector<std::byte>> entries;
  for (int i = 0; i < 64; ++i) entries.push_back(checkpoint_entry(i));
  const std::vector<std::byte> largest = checkpoint_list(entries);
  const std::string big = seal_checkpoint_container(kKey, kContainer, largest);
  EXPECT_EQ(big.size(), kMaxContainerBytes);
  EXPECT_EQ(open_checkpoint_container(kKey, kContainer, big, sha256_hex(largest)), largest);
}

// Walks through the whole file, so the magic, nonce, encrypted list and tag are all shown to be
// covered.
TEST(CheckpointContainerTest, EveryFlippedBitIsCorrupt) {
  const std::string file = seal_checkpoint_container(kKey, kContainer, sample_list());
  for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
    std::string flipped = file;
    // The quotient picks the byte and the remainder the bit: bit 13 is in byte 1 with mask 32. The
    // XOR is computed as int, hence the cast.
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(failure_of([&] { open_checkpoint_container(kKey, kContainer, flipped, kCheckpointDigest); }), "corrupt")
        << "bit " << bit;
  }
}

// The defaults are the correct key, id and digest, so a case names only what it gets wrong. Member
// order matters, because the cases are filled in by position.
struct RefusedContainer {
  std::string name;
  std::function<std::string(const std::string& file)> damage;
  std::vector<std::byte> key = kKey;
  std::string container_id = kContainer;
  std::string digest = kCheckpointDigest;
};

void PrintTo(const RefusedContainer& c, std::ostream* out) { *out << c.name; }

class RefusedContainerTest : public ::testing::TestWithParam<RefusedContainer> {};

TEST_P(RefusedContainerTest, IsCorrupt) {
  const RefusedContainer& c = GetParam();
  const std::string file = c.damage(seal_checkpoint_container(kKey, kContainer, sample_list()));
  EXPECT_EQ(failure_of([&] { open_checkpoint_container(c.key, c.container_id, file, c.digest); }), "corrupt");
}

// Leaves the file intact for cases where the fault lies in what the reader passes.
const auto keep = [](const std::string& file) { return file; };

// 33 bytes is the fixed 32 plus a single byte of list. The wrong id has the usual 32 characters,
// so its form is not the fault. With another digest the key and id are right, and only the
// comparison with the list's digest can refuse it.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedContainerTest,
    ::testing::Values(RefusedContainer{"Empty", [](const std::string&) { return std::string(); }},
                      RefusedContainer{"ThirtyThreeBytes", [](const std::string& f) { return f.substr(0, 33); }},
                      RefusedContainer{"FortyOneHundredNinetyFiveBytes",
                                       [](const std::string& f) { return f + std::string(4195 - f.size(), 'x'); }},
                      RefusedContainer{"Truncated", [](const std::string& f) { return f.substr(0, f.size() - 1); }},
                      RefusedContainer{"WrongMagic", [](const std::string& f) { return "ECP2" + f.substr(4); }},
                      RefusedContainer{"AnotherKey", keep, kOtherKey},
                      RefusedContainer{"AnotherContainerId", keep, kKey, std::string(32, 'f')},
                      RefusedContainer{"AnotherDigest", keep, kKey, kContainer, kDigestA}),
    [](const auto& info) { return info.param.name; });

TEST(CheckpointContainerTest, AnAuthenticListThatIsNotValidIsCorrupt) {
  // Sealed by a writer that skipped validation: status 3.
  std::vector<std::byte> bad = sample_list();
  // The last byte of the list is the status of its last entry.
  bad.back() = std::byte{3};
  const std::string file = seal_checkpoint_container(kKey, kContainer, bad);
  // The digest is taken from the bad list, so decryption and digest both agree and only the check
  // of the list's content can refuse it.
  EXPECT_EQ(failure_of([&] { open_checkpoint_container(kKey, kContainer, file, sha256_hex(bad)); }), "corrupt");
}

TEST(CheckpointContainerTest, FileNamesAreTheIdAndBin) {
  EXPECT_EQ(container_file_name(kContainer), kContainer + ".bin");
  EXPECT_TRUE(is_container_file_name(kContainer + ".bin"));
  EXPECT_EQ(container_id_of(kContainer + ".bin"), kContainer);
  // In turn: a name that is no id, an id in upper case, one with 31 digits instead of 32, and a
  // valid name with a further suffix.
  for (const std::string name : {"pending_promote.bin", "00112233445566778899AABBCCDDEEFF.bin",
                                 "00112233445566778899aabbccddeef.bin", "00112233445566778899aabbccddeeff.bin.tmp"}) {
    EXPECT_FALSE(is_container_file_name(name)) << name;
  }
}

}  // namespace
}  // namespace elvarin::custody
