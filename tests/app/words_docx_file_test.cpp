// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/custody_words_docx.h"
#include "core/error.h"
#include "custody/recovery_words_file.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

// Saves recovery words as a Word document through the application's default options and checks the
// resulting name, content and permissions, or the refusal. Each table row gives the chosen name, a
// file that may already be there and the expected outcome, and runs in its own temporary folders,
// with the save record pointed at the second. The valid cases share this phrase of twelve words.
constexpr std::string_view kWords =
    "orbit velvet canyon ember lattice quartz meadow falcon ripple saddle tundra wicker";

// Binary mode keeps the bytes as stored, which the comparison with the rendered package needs. A
// file that cannot be opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified, so the names are sorted to make lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

bool has_temporary(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) {
    // With position 0, rfind matches at the start of the name only, which makes this a prefix
    // test.
    if (name.rfind(".elvarin-words-", 0) == 0) return true;
  }
  return false;
}

// The words saved as a Word document through the application's options,
// with a file that may already stand in the folder.
struct SaveCase {
  std::string name;
  std::string selected;
  std::optional<std::string> existing;
  std::optional<std::string> written;  // none: the save is refused as an existing name
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of raw
// bytes.
void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class WordsDocxFileTest : public ::testing::TestWithParam<SaveCase> {
 protected:
  test_support::TempDir temp_;
  test_support::TempDir home_;
};

TEST_P(WordsDocxFileTest, SavesUnderTheCorrectedNameOwnerOnlyOrRefuses) {
  const SaveCase& c = GetParam();
  const std::string before = "not the words";
  // The unnamed stream closes at the end of the statement, so the old content is on disk before
  // the save begins.
  if (c.existing) std::ofstream(temp_.path() / *c.existing) << before;
  // Even an open umask must not widen the file.
  const mode_t umask_before = ::umask(0);
  std::optional<fs::path> written;
  // The refusal is caught here so that the umask is put back before the checks run.
  try {
    custody::WordsFileOptions options = default_words_file_options();
    // A private save record, not the user's.
    options.save_record = home_.path() / "recovery-words-saves";
    written = custody::write_words_file(kWords, temp_.path() / c.selected, custody::WordsFileFormat::DOCX, options);
  } catch (const custody::WordsFileExistsError& refused) {
    EXPECT_EQ(refused.message(), custody::kWordsFileExists);
  }
  ::umask(umask_before);
  // Checked for saved and refused cases alike: neither may leave a temporary or a save record.
  EXPECT_FALSE(has_temporary(temp_.path()));
  EXPECT_FALSE(fs::exists(home_.path() / "recovery-words-saves"));

  // The refused rows all name an existing file, so reading c.existing below is valid. That file
  // must keep its content and stay alone in the folder.
  if (!c.written) {
    EXPECT_FALSE(written);
    EXPECT_EQ(read(temp_.path() / *c.existing), before);
    EXPECT_EQ(names_in(temp_.path()), std::vector<std::string>{*c.existing});
    return;
  }
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, temp_.path() / *c.written);
  struct stat status {};
  ASSERT_EQ(::stat(written->c_str(), &status), 0);
  // The wider mask also covers the setuid, setgid and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  // The whole deterministic package, as the renderer gives it.
  const security::SecureBytes expected = custody::render_words_docx(kWords, CustodyWordsDocx());
  EXPECT_EQ(read(*written), expected.text());
  // A .docx file is a ZIP package, and these four bytes open one.
  EXPECT_EQ(read(*written).substr(0, 4), "PK\x03\x04");
}

// An existing file is replaced when its name is exactly the one chosen. When the name had to be
// corrected, as from "words" to "words.docx", the user never chose the file that stands there, so
// the save is refused.
INSTANTIATE_TEST_SUITE_P(Names, WordsDocxFileTest,
                         ::testing::Values(SaveCase{"NoSuffixGetsDocx", "words", std::nullopt, "words.docx"},
                                           SaveCase{"TextSuffixBecomesDocx", "words.txt", std::nullopt, "words.docx"},
                                           SaveCase{"UpperCaseSuffixKept", "words.DOCX", std::nullopt, "words.DOCX"},
                                           SaveCase{"ChosenNameReplaced", "words.docx", "words.docx", "words.docx"},
                                           SaveCase{"CorrectedNameTakenIsRefused", "words", "words.docx", std::nullopt},
                                           SaveCase{"CorrectedFromTextTakenIsRefused", "words.txt", "words.docx",
                                                    std::nullopt}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

// Three words are refused with an error, and the folder stays empty.
TEST(WordsDocxFileOptionsTest, WrongWordCountWritesNothing) {
  test_support::TempDir temp;
  EXPECT_THROW(custody::write_words_file("one two three", temp.path() / "words", custody::WordsFileFormat::DOCX,
                                         default_words_file_options()),
               core::ValueError);
  EXPECT_TRUE(names_in(temp.path()).empty());
}

}  // namespace
}  // namespace elvarin::app
