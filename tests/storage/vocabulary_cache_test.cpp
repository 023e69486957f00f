// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/vocabulary_cache.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "cache_test_support.h"
#include "core/error.h"
#include "core/thread_role.h"
#include "support/raised.h"

namespace elvarin::storage {
namespace {

using Terms = std::vector<std::string>;

// Checks the stored term list through its file: tests write raw JSON under the store and read it
// back with list(), or change the list and compare the bytes on disk. Terms match without regard
// to case, and both the number of terms and the file size are bounded. The prompt tests at the end
// need no store.
class VocabularyStoreTest : public CacheFolderTest {
 protected:
  std::filesystem::path file() const { return data() / VOCABULARY_FILENAME; }
  VocabularyStore store{data()};
};

TEST_F(VocabularyStoreTest, ListTrimsAndSkipsNonStringsBlanksAndCaseRepeats) {
  // The first spelling wins: "acme" and "ZED" repeat earlier terms, and "STRASSE" equals "Straße"
  // once folded.
  write_file(file(), R"([" Acme ", "acme", "Zed ", 7, "", null, "ZED", "Straße", "STRASSE"])");
  EXPECT_EQ(store.list(), (Terms{"Acme", "Zed", "Straße"}));  // full case folding: ß is ss
}

TEST_F(VocabularyStoreTest, DamagedFilesReadEmptyAndStayUntilTheNextSave) {
  // In turn: an array never closed, a byte that is not UTF-8, an object instead of an array, and a
  // valid array four bytes over the read bound.
  const std::string damages[] = {"[\"Acme\"", "[\"\xff\"]", R"({"terms": ["Acme"]})",
                                 "[\"" + std::string(static_cast<std::size_t>(kMaxVocabularyCacheBytes), 'a') + "\"]"};
  for (const std::string& damage : damages) {
    SCOPED_TRACE(damage.substr(0, 12));
    write_file(file(), damage);
    EXPECT_TRUE(store.list().empty());
    // Listing must not repair, rewrite or rename a file it cannot use.
    EXPECT_EQ(read_file(file()), damage);
    EXPECT_TRUE(moved_aside(file()).empty());
  }
  EXPECT_TRUE(store.add("Acme"));
  EXPECT_EQ(store.list(), Terms{"Acme"});
}

TEST_F(VocabularyStoreTest, AnItemWithARepeatedMemberIsSkippedAndTheRestStays) {
  // The repeated member makes only its own object invalid; it must not make the whole file count
  // as damaged.
  write_file(file(), R"(["Acme", {"term": "a", "term": "b"}, "Zed"])");
  EXPECT_EQ(store.list(), (Terms{"Acme", "Zed"}));
}

// Terms of 700 bytes: about 93 of them fill the file's read bound.
Terms long_terms(std::size_t count) {
  Terms terms;
  // The leading number keeps the terms distinct, as repeats would be refused for another reason
  // than size.
  for (std::size_t i = 0; i < count; ++i) terms.push_back(std::to_string(i) + " " + std::string(700, 'x'));
  return terms;
}

TEST_F(VocabularyStoreTest, TheFileNeverPassesItsReadBound) {
  const Terms terms = long_terms(MAX_TERMS);
  std::size_t added = 0;
  while (added < terms.size() && store.add(terms[added])) ++added;
  ASSERT_GT(added, 80u);
  // Stopping before all the terms are in proves that the byte bound refused one, not the limit on
  // their number.
  ASSERT_LT(added, terms.size());
  const std::string full = read_file(file());
  EXPECT_LE(full.size(), static_cast<std::size_t>(kMaxVocabularyCacheBytes));
  EXPECT_EQ(store.list(), Terms(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(added)));
  EXPECT_FALSE(store.add(terms.back()));  // refused: nothing written
  EXPECT_EQ(read_file(file()), full);
  EXPECT_TRUE(store.add("short"));  // what still fits is taken

  store.replace_all(terms);
  EXPECT_LE(read_file(file()).size(), static_cast<std::size_t>(kMaxVocabularyCacheBytes));
  // replace_all cuts the list where add refused, so both keep the same leading terms.
  EXPECT_EQ(store.list(), Terms(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(added)));
}

TEST_F(VocabularyStoreTest, ReplaceAllCollapsesSpacesDropsRepeatsAndKeepsTheFirstHundred) {
  // The no-break space in the last term also becomes a plain space.
  store.replace_all(Terms{"  New   York ", "new york", "\t", "Zürich\u00a0Nord"});
  EXPECT_EQ(read_file(file()), "[\n  \"New York\",\n  \"Zürich Nord\"\n]\n");
  Terms many;
  for (int i = 0; i < 150; ++i) many.push_back("term " + std::to_string(i));
  store.replace_all(many);
  const Terms listed = store.list();
  ASSERT_EQ(listed.size(), MAX_TERMS);
  EXPECT_EQ(listed.back(), "term 99");
  store.replace_all(Terms{});
  // Clearing the list writes an empty array; the file is not deleted.
  EXPECT_EQ(read_file(file()), "[]\n");
}

TEST_F(VocabularyStoreTest, AddAndRemoveChangeTheFileOnlyWhenTheListChanges) {
  EXPECT_TRUE(store.add("  Acme "));
  const std::string after_add = read_file(file());
  // Rewriting the same content would leave the bytes equal, so the save records are counted as
  // well.
  const auto saves = descriptor_records("vocabulary_save").size();
  EXPECT_FALSE(store.add("ACME"));
  EXPECT_FALSE(store.add("   "));
  EXPECT_FALSE(store.remove("Zed"));
  EXPECT_FALSE(store.remove(" acme"));  // the argument is not trimmed
  EXPECT_EQ(read_file(file()), after_add);
  EXPECT_EQ(descriptor_records("vocabulary_save").size(), saves);
  EXPECT_TRUE(store.remove("aCmE"));
  EXPECT_TRUE(store.list().empty());

  Terms full;
  for (std::size_t i = 0; i < MAX_TERMS; ++i) full.push_back("t" + std::to_string(i));
  store.replace_all(full);
  EXPECT_FALSE(store.add("one more"));
}

TEST_F(VocabularyStoreTest, SavesReportTheirDescriptorAndAFailedWriteKeepsTheFile) {
  // The role belongs to the current thread, so a separate one is used and the test's own thread
  // keeps its role.
  std::thread([&] {
    core::ThreadRole::set_current("elvarin-recording-worker");
    store.replace_all(Terms{"Acme"});
  }).join();
  const auto records = descriptor_records("vocabulary_save");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["action"], "open");
  EXPECT_EQ(records[1]["stage"], "fdopen");
  EXPECT_EQ(records[2]["stage"], "stream_close");
  EXPECT_EQ(records[2]["thread_role"], "capture");
  // The same descriptor number ties the close to the open.
  EXPECT_EQ(records[2]["fd"], records[0]["fd"]);

  const std::string before = read_file(file());
  store.set_write_call(disk_full);
  const auto error = test_support::raised<core::OSError>([&] { store.add("Zed"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errno_value(), ENOSPC);
  EXPECT_EQ(read_file(file()), before);
  // Only the vocabulary file is left: a failed save leaves no partial file beside it.
  EXPECT_EQ(folder_names(data()), Terms{std::string(VOCABULARY_FILENAME)});

  // A write abandoned before its end closes the descriptor directly.
  store.set_write_call([](int, const char*, std::size_t) -> ssize_t { throw std::bad_alloc(); });
  EXPECT_THROW(store.add("Zed"), std::bad_alloc);
  const auto abandoned = descriptor_records("vocabulary_save");
  // Two saves have failed since the first count, and together they added six records.
  ASSERT_EQ(abandoned.size(), records.size() + 6);
  EXPECT_EQ(abandoned.back()["action"], "close");
  EXPECT_EQ(abandoned.back()["stage"], "raw_close");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(folder_names(data()), Terms{std::string(VOCABULARY_FILENAME)});
}

struct PromptCase {
  // Also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* label;
  Terms terms;
  std::size_t max_chars;
  std::string prompt;
};

void PrintTo(const PromptCase& c, std::ostream* out) { *out << c.label; }

class VocabularyPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(VocabularyPromptTest, JoinsTheTermsThatFit) {
  EXPECT_EQ(vocabulary_prompt(GetParam().terms, GetParam().max_chars), GetParam().prompt);
}

// "Vocabulary: " is 12 characters, so "Acme" needs exactly 16, and at 15 the prompt is empty
// rather than a bare heading. With a limit of 20, ", Longer term" would reach 29 and ends the
// list, although ", Z" would fit at 19. "Zürich" fits in 18 code points but takes 19 bytes.
INSTANTIATE_TEST_SUITE_P(
    Prompts, VocabularyPromptTest,
    ::testing::Values(PromptCase{"no_terms", {}, 900, ""}, PromptCase{"first_too_long", {"Acme"}, 15, ""},
                      PromptCase{"exact_fit", {"Acme"}, 16, "Vocabulary: Acme"},
                      PromptCase{"distinct_trimmed", {" Acme ", "ACME", " ", "Zed"}, 900, "Vocabulary: Acme, Zed"},
                      PromptCase{"stops_at_first_misfit", {"Acme", "Longer term", "Z"}, 20, "Vocabulary: Acme"},
                      PromptCase{"counts_code_points", {"Zürich"}, 18, "Vocabulary: Zürich"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace elvarin::storage
