// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/wordlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/recovery_secret_codec.h"
#include "crypto/recovery_test_helpers.h"
#include "elvarin/build_settings.h"
#include "support/temp_dir.h"

namespace elvarin::crypto {
namespace {

namespace fs = std::filesystem;

// Tests the checks on the recovery word list, the search for its file, and the object that builds
// the codec from it a single time. The helpers read the published list from the source tree and
// make altered copies, most of them wrong in one respect. Those copies go straight to the
// validator and the codec, or into temporary files that are offered to the loader as candidates.
// The last tests call the once-only holder repeatedly and from several threads, and compare the
// addresses it returns.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The local static is filled on first use, and the language makes that initialisation safe across
// threads, which matters to the loader that several threads share below. A file that cannot be
// opened yields an empty string, so the size check in the first test would show it.
const std::string& published_list() {
  static const std::string bytes = read_file(fs::path(build::kSourceDir) / "data" / "bip39_english.txt");
  return bytes;
}

// Line feeds are dropped but a carriage return would stay in the word. A last line without a line
// feed is still returned.
std::vector<std::string> lines_of(const std::string& list) {
  std::vector<std::string> lines;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts a line feed after the last word too, because a list without the final one is refused.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The list with one line replaced.
std::string with_line(std::size_t index, const std::string& word) {
  std::vector<std::string> lines = lines_of(published_list());
  // An index past the end throws std::out_of_range instead of writing outside the vector.
  lines.at(index) = word;
  return joined(lines);
}

TEST(WordlistTest, ThePublishedListIsPinned) {
  EXPECT_EQ(published_list().size(), 13116u);
  EXPECT_EQ(wordlist_digest(published_list()), WORDLIST_SHA256);
  const std::vector<std::string> words = validate_wordlist(published_list(), WORDLIST_SHA256);
  // Stops the test on a wrong count, since indexing a shorter vector below would be undefined.
  ASSERT_EQ(words.size(), kWordListSize);
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words[3], "about");
  EXPECT_EQ(words.back(), "zoo");
}

// Each defect is refused by its own rule: the list is also checked against
// its own digest, so the pin cannot be what refuses it.
TEST(WordlistTest, RefusesEveryDefect) {
  std::vector<std::string> lines = lines_of(published_list());
  std::vector<std::string> short_list(lines.begin(), lines.end() - 1);
  std::vector<std::string> long_list = lines;
  long_list.push_back("zzz");
  std::vector<std::string> swapped = lines;
  // Exchanging two neighbours keeps the same words and count, so only the order is wrong.
  std::swap(swapped[10], swapped[11]);
  std::string crlf;
  for (const auto& line : lines) crlf += line + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The replacements are chosen to keep the list sorted where order is not the point. For example,
  // "abanx" comes after "abandon" and before the next word, so only the shared "aban" can be at
  // fault. In the same way "zzz" sorts after "zoo", which leaves the count of 2049 as the only
  // defect.
  const std::vector<Case> cases = {
      {"missing final line feed", published_list().substr(0, published_list().size() - 1)},
      {"2047 words", joined(short_list)},
      {"2049 words", joined(long_list)},
      {"a duplicate word", with_line(1, "abandon")},
      {"words out of order", joined(swapped)},
      {"two words sharing their first four letters", with_line(1, "abanx")},
      {"a word of two letters", with_line(0, "ab")},
      {"a word of nine letters", with_line(0, "aaaaaaaaa")},
      {"an upper-case word", with_line(0, "Abandon")},
      {"a digit in a word", with_line(0, "abandon1")},
      {"not UTF-8", with_line(0, "aban\xff")},
      {"an empty line", with_line(0, "")},
      {"carriage returns", crlf},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of<RecoverySecretError>([&] { validate_wordlist(c.bytes, wordlist_digest(c.bytes)); }),
              "malformed")
        << c.name;
    EXPECT_EQ(failure_of<RecoverySecretError>([&] { RecoverySecretCodec{c.bytes}; }), "malformed") << c.name;
  }
}

TEST(WordlistTest, RefusesAWellFormedListThatIsNotThePinnedOne) {
  // "zop" still sorts last and has a valid length, so the list passes with its own digest and only
  // the pinned digest tells it apart.
  const std::string changed = with_line(kWordListSize - 1, "zop");
  EXPECT_EQ(validate_wordlist(changed, wordlist_digest(changed)).back(), "zop");
  // The braces matter: with parentheses this statement would declare a new variable called changed
  // instead of passing the list to the constructor.
  EXPECT_EQ(failure_of<RecoverySecretError>([&] { RecoverySecretCodec{changed}; }), "malformed");
}

TEST(WordlistLoaderTest, SkipsEveryCandidateThatFails) {
  const test_support::TempDir temp;
  const fs::path good = temp.path() / "good.txt";
  write_file(good, published_list());
  const fs::path oversized = temp.path() / "oversized.txt";
  // The total is the limit plus 13116 bytes, although the content starts with the genuine list.
  write_file(oversized, published_list() + std::string(MAX_WORDLIST_BYTES, '\n'));
  const fs::path changed = temp.path() / "changed.txt";
  write_file(changed, with_line(kWordListSize - 1, "zop"));
  const fs::path folder = temp.path() / "folder.txt";
  // A directory with a file's name exists as a path but has no bytes to read.
  fs::create_directories(folder);
  const fs::path missing = temp.path() / "missing.txt";
  const fs::path empty = temp.path() / "empty.txt";
  write_file(empty, "");

  // The good file stands last, so the search has to get past five different failures to reach it.
  EXPECT_EQ(load_wordlist_bytes_from({missing, folder, oversized, changed, empty, good}), published_list());
  EXPECT_EQ(failure_of<RecoverySecretError>([&] {
              load_wordlist_bytes_from({missing, folder, oversized, changed});
            }),
            "malformed");
  // With no candidates the failure is the same as when all of them are refused.
  EXPECT_EQ(failure_of<RecoverySecretError>([&] { load_wordlist_bytes_from({}); }), "malformed");
}

TEST(WordlistLoaderTest, TakesAFileOfExactlyTheLimit) {
  // The published list is well below the limit; a file of exactly the
  // limit is read whole (and then refused by its digest, not its size).
  const test_support::TempDir temp;
  const fs::path at_limit = temp.path() / "at_limit.txt";
  write_file(at_limit, std::string(MAX_WORDLIST_BYTES, 'a'));
  EXPECT_EQ(fs::file_size(at_limit), static_cast<std::uintmax_t>(MAX_WORDLIST_BYTES));
  EXPECT_EQ(failure_of<RecoverySecretError>([&] { load_wordlist_bytes_from({at_limit}); }), "malformed");
}

TEST(WordlistLoaderTest, ListsCandidatesInOrder) {
  const fs::path relative = fs::path("shared") / "crypto" / "bip39_english.txt";
  WordlistRoots roots;
  roots.executable = "/opt/elvarin/bin/elvarin";
  roots.installed_data = "/usr/share/elvarin";
  roots.source_data = "/src/elvarin/data";
  roots.packaged = true;
  // The first path comes from the program's own location: /opt/elvarin/bin/elvarin gives
  // /opt/elvarin, then share/elvarin. A packaged build leaves out the source tree.
  EXPECT_EQ(wordlist_candidates(roots),
            (std::vector<fs::path>{"/opt/elvarin/share/elvarin" / relative, "/usr/share/elvarin" / relative}));
  roots.packaged = false;
  // The source root adds two places: the file directly in the data folder, and the shared folder
  // two levels above it, so /src/elvarin/data leads to /src.
  EXPECT_EQ(wordlist_candidates(roots),
            (std::vector<fs::path>{"/opt/elvarin/share/elvarin" / relative, "/usr/share/elvarin" / relative,
                                   "/src/elvarin/data/bip39_english.txt", "/src" / relative}));
  // An unknown program path drops its candidate, and the installed data moves to the front.
  roots.executable.clear();
  EXPECT_EQ(wordlist_candidates(roots).front(), "/usr/share/elvarin" / relative);
}

TEST(WordlistLoaderTest, TheBuildPlacesTheListBesideThePrograms) {
  const WordlistRoots roots = wordlist_roots();
  EXPECT_EQ(roots.packaged, build::kPackagedBuild);
  EXPECT_EQ(roots.source_data, fs::path(build::kSourceDir) / "data");
  // Without a program path the front candidate would belong to another root, and the check below
  // would test the wrong file.
  ASSERT_FALSE(roots.executable.empty());
  // <build>/tests/<test program> finds <build>/share/elvarin first.
  const fs::path placed = wordlist_candidates(roots).front();
  EXPECT_EQ(read_file(placed), published_list()) << placed;
  EXPECT_EQ(load_wordlist_bytes(), published_list());
}

TEST(RecoveryCodecOnceTest, RetriesAFailedLoadAndKeepsTheFirstCodec) {
  int loads = 0;
  // The first call throws, the second returns text that is no list, and the third returns the real
  // one.
  const RecoveryCodecOnce once([&loads]() -> std::string {
    ++loads;
    if (loads == 1) throw RecoverySecretError(SecretFailure::malformed);
    if (loads == 2) return "not a list\n";
    return published_list();
  });
  // A loader that throws and bytes the codec refuses must both leave the holder empty, so that the
  // next call loads again.
  EXPECT_EQ(failure_of<RecoverySecretError>([&] { once.get(); }), "malformed");
  EXPECT_EQ(failure_of<RecoverySecretError>([&] { once.get(); }), "malformed");
  const RecoverySecretCodec& first = once.get();
  EXPECT_EQ(&once.get(), &first);
  EXPECT_EQ(loads, 3);
  // Sixteen zero bytes are 128 zero bits, and the 4 checksum bits, 0011, bring them to 132, or
  // twelve groups of 11. Eleven groups are 0, "abandon", and the last is 3, "about".
  EXPECT_EQ(first.encode_words(std::vector<std::byte>(16)).text(),
            "abandon abandon abandon abandon abandon abandon "
            "abandon abandon abandon abandon abandon about");
}

TEST(RecoveryCodecOnceTest, LoadsOnceForManyThreads) {
  // Atomic so that the count stays correct even if a broken holder ran the loader on several
  // threads at once.
  std::atomic<int> loads{0};
  const RecoveryCodecOnce once([&loads] {
    ++loads;
    return published_list();
  });
  std::vector<const RecoverySecretCodec*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it. Each thread writes only its own
  // element of a vector that is already at full size, so no lock is needed.
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &once.get(); });
  // All threads must be joined before their results are read, and destroying a joinable thread
  // would end the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loads.load(), 1);
  for (const auto* codec : seen) EXPECT_EQ(codec, seen.front());
}

TEST(RecoveryCodecOnceTest, TheProcessCodecIsBuiltOnce) {
  const RecoverySecretCodec& codec = default_recovery_codec();
  EXPECT_EQ(&default_recovery_codec(), &codec);
  // "zoo" is index 2047, eleven one bits. "wrong" is 2037, or 1111111 followed by the checksum
  // 0101, so the entropy is 128 one bits, printed as 32 times f.
  EXPECT_EQ(hex_of(codec.decode_any("zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong").bytes()),
            std::string(32, 'f'));
}

}  // namespace
}  // namespace elvarin::crypto
