// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/style_import.h"

#include <gtest/gtest.h>

#include "cache_test_support.h"
#include "core/error.h"
#include "storage/note_style_cache.h"

namespace elvarin::storage {
namespace {

// Runs style imports on files and archives written to an "in" folder of the test's temporary
// directory, and compares either the styles returned or the one error message that ended the
// import. The tests separate two outcomes: input that is unusable by itself is skipped and the
// rest still imports, while a passed limit ends the whole import.
class StyleImportTest : public CacheFolderTest {
 protected:
  // Writes the bytes as given under any name, so it also makes the broken and oversized ".zip"
  // files.
  std::filesystem::path text_file(const std::string& name, std::string_view content) {
    const auto file = temp_.path() / "in" / name;
    write_file(file, content);
    return file;
  }
  // The folder is created here because an archive may be the first file a test makes. The builder
  // gives the path to import when it is closed.
  ZipBuilder archive(const std::string& name = "styles.zip") {
    std::filesystem::create_directories(temp_.path() / "in");
    return ZipBuilder(temp_.path() / "in" / name);
  }
  // The message of the import's failure; empty when it passed.
  static std::string failure(const std::vector<std::filesystem::path>& paths) {
    // Only a ValueError becomes a message; any other exception leaves the helper and fails the
    // test. An empty result says that no limit was passed, not that a style was found.
    try {
      import_style_files(paths);
    } catch (const core::ValueError& error) {
      return error.message();
    }
    return {};
  }
};

TEST_F(StyleImportTest, ReadsTextFilesByExtensionAndNamesThemAfterTheStem) {
  // Three of seven survive. The PDF has the wrong type, the blank file trims to nothing, \xc3
  // followed by \x28 is not valid UTF-8, and missing.md does not exist. README has no extension
  // yet counts as text, and "MarkDown" shows that case does not matter.
  const std::vector<std::filesystem::path> paths{text_file("Weekly.md", "  Summarise decisions.\n"),
                                                 text_file("notes.PDF", "%PDF"),
                                                 text_file("README", "Plain text"),
                                                 text_file("blank.txt", " \n\t "),
                                                 text_file("bad.txt", "\xc3\x28"),
                                                 temp_.path() / "in" / "missing.md",
                                                 text_file("Deep.MarkDown", "Deep")};
  EXPECT_EQ(
      import_style_files(paths),
      (std::vector<ImportedStyle>{{"Weekly", "Summarise decisions."}, {"README", "Plain text"}, {"Deep", "Deep"}}));
}

TEST_F(StyleImportTest, TextLimitsEndTheImportWithTheFileName) {
  const std::string limit(static_cast<std::size_t>(MAX_IMPORT_TEXT_BYTES), 'a');
  EXPECT_EQ(failure({text_file("big.md", limit + "a")}), "big.md is too large to import safely.");
  EXPECT_EQ(failure({text_file("long.md", std::string(8001, 'w'))}),
            "long.md exceeds the 8,000-character style limit.");
  EXPECT_EQ(failure({text_file(std::string(81, 'n') + ".md", "text")}),
            std::string(81, 'n') + ".md has a style name longer than 80 characters.");
  // The file named here does not exist, and a missing file alone is merely skipped, so this
  // failure can come only from the number of paths.
  std::vector<std::filesystem::path> paths(MAX_IMPORT_PATHS + 1, temp_.path() / "in" / "never-read.md");
  EXPECT_EQ(failure(paths), kTooManyImportPaths);
}

TEST_F(StyleImportTest, TheExpandedByteBudgetSpansTheWholeImport) {
  // Blank files yield no style, so the limit on candidates cannot stop the import before the byte
  // budget does.
  const std::string blank(static_cast<std::size_t>(MAX_IMPORT_TEXT_BYTES), ' ');
  std::vector<std::filesystem::path> paths;
  // The "<=" makes one file more than the budget holds: 32 fill it exactly and the 33rd passes it.
  for (int i = 0; i <= MAX_IMPORT_TOTAL_EXPANDED_BYTES / MAX_IMPORT_TEXT_BYTES; ++i) {
    paths.push_back(text_file("f" + std::to_string(i) + ".txt", blank));
  }
  EXPECT_EQ(failure(paths), kImportTooLarge);  // 33 files of 64 KiB count, though blank
}

TEST_F(StyleImportTest, ArchivesSkipResourceForksFoldersAndFilesWithoutExtension) {
  const auto zip = archive()
                       .folder("__MACOSX/")
                       .file("__MACOSX/._a.md", "fork")
                       .file("docs/._b.md", "fork")
                       .file("b.txt", "Bee")
                       .file("c", "no extension")
                       .file("docs/Team notes.markdown", "Team")
                       .close();
  // "c" is skipped although a plain file without extension is imported when chosen directly. The
  // name comes from the last path component, so "docs/" does not appear in it.
  EXPECT_EQ(import_style_files(std::vector{zip}), (std::vector<ImportedStyle>{{"b", "Bee"}, {"Team notes", "Team"}}));
}

TEST_F(StyleImportTest, ArchiveEntriesCountAgainstTheEntryBudget) {
  ZipBuilder builder = archive();
  // Makes one entry fewer than the limit. The .bin entries give no style but still use up the
  // budget.
  for (std::size_t i = 0; i + 1 < MAX_IMPORT_ENTRIES; ++i) builder.file("e" + std::to_string(i) + ".bin", "x");
  const auto zip = builder.close();
  EXPECT_EQ(failure({zip}), "");
  // The plain file takes the last place: the limit is reached, not passed. One more file in the
  // next check goes over, which also shows that the archive's own path is not counted.
  EXPECT_EQ(failure({zip, text_file("one.md", "One")}), "");
  EXPECT_EQ(failure({zip, text_file("one.md", "One"), text_file("two.md", "Two")}), kTooManyImportEntries);
}

TEST_F(StyleImportTest, UnsafeEntriesAreSkippedAndNeverRead) {
  const auto zip = archive()
                       .file("../escape.md", "climbs out")
                       .file("docs/../../escape.md", "climbs out")
                       .file("/etc/rooted.md", "absolute")
                       .file("locked.md", "secret", "password")
                       .file("safe.md", "Safe")
                       .close();
  EXPECT_EQ(import_style_files(std::vector{zip}), (std::vector<ImportedStyle>{{"safe", "Safe"}}));
}

TEST_F(StyleImportTest, ArchiveLimitsEndTheImport) {
  const std::string limit(static_cast<std::size_t>(MAX_IMPORT_TEXT_BYTES), 'a');
  const auto big_entry = archive("entry.zip").file("huge.md", limit + "a").close();
  EXPECT_EQ(failure({big_entry}), "huge.md is too large to import safely.");

  // These bytes are no archive, and a damaged archive would be skipped silently. The message thus
  // shows that the size is checked before the content is inspected.
  const auto oversized = text_file("big.zip", std::string(static_cast<std::size_t>(MAX_IMPORT_ARCHIVE_BYTES) + 1, 'z'));
  EXPECT_EQ(failure({oversized}), "big.zip is too large to inspect safely.");

  // Declares 10 bytes, inflates to one byte past the bound.
  const auto lying = archive("lying.zip").file("docs/liar.md", limit + "a").close();
  // A declared size of 10 passes any check on the header, so the limit has to hold again while the
  // entry is inflated. That case has its own message.
  claim_entry_size(lying, "docs/liar.md", 10);
  EXPECT_EQ(failure({lying}), "liar.md expanded beyond its safe import limit.");
}

TEST_F(StyleImportTest, ADamagedArchiveContributesNothing) {
  const auto garbage = text_file("garbage.zip", "PK\x03\x04 not really");
  const auto valid = archive("ok.zip").file("a.md", "A").close();
  std::string cut = read_file(valid);
  cut.resize(cut.size() - 10);  // the end of the central directory is gone
  const auto truncated = text_file("cut.zip", cut);
  // The valid archive comes last, so its style appears only if neither damaged one ended the
  // import.
  EXPECT_EQ(import_style_files(std::vector{garbage, truncated, valid}), (std::vector<ImportedStyle>{{"a", "A"}}));
}

TEST_F(StyleImportTest, StopsAtThirtyCandidatesAndImportPathsFillsTheCustomStyles) {
  ZipBuilder builder = archive();
  for (int i = 0; i < 40; ++i) builder.file("s" + std::to_string(i) + ".md", "Style " + std::to_string(i));
  const auto zip = builder.close();
  const std::vector<std::filesystem::path> paths{text_file("first.md", "First"), zip};
  const auto candidates = import_style_files(paths);
  ASSERT_EQ(candidates.size(), MAX_CUSTOM_STYLES);
  // first.md takes one of the thirty places, leaving 29 for the archive: s0 to s28.
  EXPECT_EQ(candidates.back().name, "s28");

  NoteStyleStore store(data());
  // With 25 of 30 places taken, only the first five candidates can be saved, in import order.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(store.add("Old " + std::to_string(i), "Text"));
  const auto saved = store.import_paths(paths);
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_EQ(saved.front().name, "first");
  EXPECT_EQ(store.list().size(), MAX_CUSTOM_STYLES);
}

}  // namespace
}  // namespace elvarin::storage
