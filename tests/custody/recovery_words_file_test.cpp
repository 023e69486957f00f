// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_words_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace {

namespace fs = std::filesystem;

const std::string kWords = "abandon ability able about above absent absorb abstract absurd abuse access accident";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A Word writer that records the document it was given.
class FakeDocxRenderer final : public WordsDocxRenderer {
 public:
  security::SecureBytes render(const WordsDocument& document) const override {
    if (fail) throw std::runtime_error("renderer failed");
    seen_title = document.title;
    seen_section = document.section_title;
    seen_warning = document.warning;
    seen_words.clear();
    for (const auto& word : document.words) seen_words.push_back(word.label + "=" + std::string(word.value.text()));
    return security::SecureBytes::copy_of(std::string_view("PK-docx"));
  }
  bool fail = false;
  mutable std::string seen_title, seen_section, seen_warning;
  mutable std::vector<std::string> seen_words;
};

class WordsFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& item : fs::directory_iterator(folder())) found.push_back(item.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  const fs::path& folder() const { return temp.path(); }

  test_support::TempDir temp;
  FakeDocxRenderer renderer;
};

TEST_F(WordsFileTest, TextFormIsTheExactCrLfDocument) {
  const security::SecureBytes text = render_words_text(kWords);
  std::string expected = "Elvarin recovery words\r\n\r\n" + std::string(FILE_WARNING) + "\r\n\r\n";
  std::istringstream words(kWords);
  std::string word;
  for (int i = 1; words >> word; ++i) expected += std::to_string(i) + ". " + word + "\r\n";
  EXPECT_EQ(text.text(), expected);
  EXPECT_TRUE(text.text().ends_with("12. accident\r\n"));
  // Any white space separates; the count must be exactly twelve.
  EXPECT_EQ(render_words_text("  abandon\tability\nable about above absent absorb abstract absurd abuse access\u00a0"
                              "accident ")
                .text(),
            expected);
}

TEST_F(WordsFileTest, WrongWordCountFailsBeforeAnythingIsWritten) {
  for (const std::string& words : {kWords.substr(0, kWords.rfind(' ')), kWords + " zoo", std::string()}) {
    for (const WordsFileFormat format : {WordsFileFormat::TXT, WordsFileFormat::DOCX}) {
      const auto error = test_support::raised<core::ValueError>([&] {
        write_words_file(words, folder() / "words.txt", format, {&renderer, {}});
      });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), kWrongWordCount);
    }
  }
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(renderer.seen_words.empty());
}

struct SuffixCase {
  const char* name;
  const char* selected;
  WordsFileFormat format;
  const char* written;
};

void PrintTo(const SuffixCase& param, std::ostream* out) { *out << param.name; }

class SuffixTest : public WordsFileTest, public ::testing::WithParamInterface<SuffixCase> {};

TEST_P(SuffixTest, SuffixIsCorrectedToTheFormat) {
  const fs::path written = write_words_file(kWords, folder() / GetParam().selected, GetParam().format, {&renderer, {}});
  EXPECT_EQ(written, folder() / GetParam().written);
  EXPECT_EQ(names(), std::vector<std::string>{GetParam().written});
  EXPECT_EQ(mode_of(written), 0600u);
}

INSTANTIATE_TEST_SUITE_P(Suffixes, SuffixTest,
                         ::testing::Values(SuffixCase{"upper_txt", "Words.TXT", WordsFileFormat::TXT, "Words.TXT"},
                                           SuffixCase{"none_docx", "Words", WordsFileFormat::DOCX, "Words.docx"},
                                           SuffixCase{"txt_docx", "Words.txt", WordsFileFormat::DOCX, "Words.docx"},
                                           SuffixCase{"docx_txt", "Words.docx", WordsFileFormat::TXT, "Words.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WordsFileTest, WordFormGoesThroughTheRendererPort) {
  const fs::path written = write_words_file(kWords, folder() / "Words.docx", WordsFileFormat::DOCX, {&renderer, {}});
  EXPECT_EQ(read_all(written), "PK-docx");
  EXPECT_EQ(renderer.seen_title, DEFAULT_FILE_STEM);
  EXPECT_EQ(renderer.seen_section, "Your 12 recovery words");
  EXPECT_EQ(renderer.seen_warning, FILE_WARNING);
  ASSERT_EQ(renderer.seen_words.size(), 12u);
  EXPECT_EQ(renderer.seen_words.front(), "1=abandon");
  EXPECT_EQ(renderer.seen_words.back(), "12=accident");

  // A renderer failure, or none at all, is a content-free failed save.
  renderer.fail = true;
  const auto failed = test_support::raised<WordsFileError>([&] {
    write_words_file(kWords, folder() / "Other.docx", WordsFileFormat::DOCX, {&renderer, {}});
  });
  ASSERT_TRUE(failed);
  EXPECT_STREQ(failed->what(), "could not save recovery words file");
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Other.docx", WordsFileFormat::DOCX); }));
  EXPECT_EQ(names(), std::vector<std::string>{"Words.docx"});
}

TEST_F(WordsFileTest, ExistingFileIsReplacedOnlyUnderTheSelectedName) {
  std::ofstream(folder() / "Chosen.txt") << "old";
  std::ofstream(folder() / "Chosen.docx") << "keep";
  // The user confirmed overwriting the name typed: replaced atomically.
  write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::TXT);
  EXPECT_TRUE(read_all(folder() / "Chosen.txt").ends_with("12. accident\r\n"));
  EXPECT_EQ(mode_of(folder() / "Chosen.txt"), 0600u);

  // The corrected name was never asked about: never overwritten.
  const auto exists = test_support::raised<WordsFileExistsError>([&] {
    write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::DOCX, {&renderer, {}});
  });
  ASSERT_TRUE(exists);
  EXPECT_STREQ(exists->what(), "a different file with that name already exists");
  EXPECT_EQ(read_all(folder() / "Chosen.docx"), "keep");
  // Not even a dangling link of that name.
  fs::create_symlink(folder() / "nowhere", folder() / "Linked.txt");
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>(
      [&] { write_words_file(kWords, folder() / "Linked", WordsFileFormat::TXT); }));
  EXPECT_EQ(names(), (std::vector<std::string>{"Chosen.docx", "Chosen.txt", "Linked.txt"}));
}

TEST_F(WordsFileTest, NameTakenBetweenCheckAndLinkIsNeverOverwritten) {
  WordsFileOptions options;
  options.calls.link = [&](int dir, const char* from, const char* to) {
    std::ofstream(folder() / to) << "theirs";
    return ::linkat(dir, from, dir, to, 0);
  };
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>(
      [&] { write_words_file(kWords, folder() / "Words", WordsFileFormat::TXT, options); }));
  EXPECT_EQ(read_all(folder() / "Words.txt"), "theirs");
  EXPECT_EQ(names(), std::vector<std::string>{"Words.txt"});
}

TEST_F(WordsFileTest, FileIsOwnerOnlyFromItsCreation) {
  for (const mode_t umask_value : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(umask_value);
    const mode_t previous = ::umask(umask_value);
    std::optional<mode_t> mode_at_first_write;
    WordsFileOptions options;
    options.calls.write = [&](int fd, const char* data, std::size_t size) {
      struct stat status {};
      if (!mode_at_first_write && ::fstat(fd, &status) == 0) mode_at_first_write = status.st_mode & 07777;
      return ::write(fd, data, size);
    };
    const fs::path written =
        write_words_file(kWords, folder() / ("Words" + std::to_string(umask_value)), WordsFileFormat::TXT, options);
    ::umask(previous);
    EXPECT_EQ(mode_at_first_write, 0600u);
    EXPECT_EQ(mode_of(written), 0600u);
  }
}

TEST_F(WordsFileTest, FailureMidwayLeavesNoWordsBehind) {
  struct Case {
    const char* name;
    const char* selected;
    WordsFileCalls calls;
  };
  const auto half_then_full = [](int fd, const char* data, std::size_t size) -> ssize_t {
    [[maybe_unused]] const ssize_t written = ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  };
  std::vector<Case> cases;
  cases.push_back({"disk_full_new_name", "Words", {half_then_full, {}, {}, {}, {}}});
  cases.push_back({"disk_full_replacing", "Chosen.txt", {half_then_full, {}, {}, {}, {}}});
  WordsFileCalls rename_refused;
  rename_refused.rename = [](int, const char*, const char*, unsigned int) {
    errno = EIO;
    return -1;
  };
  cases.push_back({"replace_refused", "Chosen.txt", rename_refused});
  WordsFileCalls link_refused;
  link_refused.link = [](int, const char*, const char*) {
    errno = EIO;
    return -1;
  };
  cases.push_back({"link_refused", "Words", link_refused});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(folder() / "Chosen.txt") << "old";
    int sleeps = 0;
    c.calls.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    const auto failed = test_support::raised<WordsFileError>([&] {
      write_words_file(kWords, folder() / c.selected, WordsFileFormat::TXT, {nullptr, c.calls});
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(names(), std::vector<std::string>{"Chosen.txt"});
    EXPECT_EQ(read_all(folder() / "Chosen.txt"), "old");
    EXPECT_EQ(sleeps, 0);
  }
}

TEST_F(WordsFileTest, PermissionFailuresAreRetriedFiveTimes) {
  int attempts = 0;
  int sleeps = 0;
  WordsFileOptions options;
  options.calls.sleep = [&](std::chrono::milliseconds pause) {
    EXPECT_EQ(pause, std::chrono::milliseconds(100));
    ++sleeps;
  };
  options.calls.rename = [&](int dir, const char* from, const char* to, unsigned int flags) {
    if (++attempts < 5) {
      errno = EACCES;
      return -1;
    }
    return ::renameat2(dir, from, dir, to, flags);
  };
  std::ofstream(folder() / "Chosen.txt") << "old";
  write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::TXT, options);
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(sleeps, 4);
  EXPECT_TRUE(read_all(folder() / "Chosen.txt").ends_with("12. accident\r\n"));

  attempts = 0;
  options.calls.rename = [&](int, const char*, const char*, unsigned int) {
    ++attempts;
    errno = EPERM;
    return -1;
  };
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::TXT, options); }));
  EXPECT_EQ(attempts, 5);
  EXPECT_EQ(names(), std::vector<std::string>{"Chosen.txt"});
}

TEST_F(WordsFileTest, LinkedTemporaryIsOnlyUnlinkedNeverTruncated) {
  // The temporary name cannot be removed after the link: the save fails, but
  // the published file (the same inode) keeps every word.
  WordsFileOptions options;
  options.calls.sleep = [](std::chrono::milliseconds) {};
  std::string temporary;
  options.calls.unlink = [&](int, const char* name) {
    temporary = name;
    errno = EBUSY;
    return -1;
  };
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Words", WordsFileFormat::TXT, options); }));
  EXPECT_TRUE(temporary.starts_with(".elvarin-words-") && temporary.ends_with(".tmp"));
  EXPECT_TRUE(read_all(folder() / "Words.txt").ends_with("12. accident\r\n"));
  EXPECT_EQ(read_all(folder() / temporary), read_all(folder() / "Words.txt"));
}

TEST_F(WordsFileTest, WithoutHardLinksTheNameIsTakenByANonReplacingRename) {
  WordsFileOptions options;
  options.calls.link = [](int, const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  std::vector<unsigned int> flags;
  options.calls.rename = [&](int dir, const char* from, const char* to, unsigned int given) {
    flags.push_back(given);
    return ::renameat2(dir, from, dir, to, given);
  };
  options.calls.sleep = [](std::chrono::milliseconds) {};
  write_words_file(kWords, folder() / "Words", WordsFileFormat::TXT, options);
  EXPECT_EQ(names(), std::vector<std::string>{"Words.txt"});
  EXPECT_EQ(flags, std::vector<unsigned int>{RENAME_NOREPLACE});

  // A name taken after the existence check is refused by the rename itself.
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>([&] {
    WordsFileOptions racing = options;
    racing.calls.link = [&](int, const char*, const char* to) {
      std::ofstream(folder() / to) << "theirs";
      errno = EPERM;
      return -1;
    };
    write_words_file(kWords, folder() / "Racing", WordsFileFormat::TXT, racing);
  }));
  EXPECT_EQ(read_all(folder() / "Racing.txt"), "theirs");
}

TEST_F(WordsFileTest, UnwritableOrMissingFolderFailsWithoutAFile) {
  const fs::path read_only = folder() / "read-only";
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  std::vector<fs::path> targets = {folder() / "missing" / "Words.txt", "/proc/self/Words.txt", folder() / ""};
  // Root writes through permission bits: only the read-only file system counts then.
  if (::geteuid() != 0) targets.push_back(read_only / "Words.txt");
  for (const fs::path& target : targets) {
    SCOPED_TRACE(target.string());
    const auto failed =
        test_support::raised<WordsFileError>([&] { write_words_file(kWords, target, WordsFileFormat::TXT); });
    ASSERT_TRUE(failed);
    EXPECT_STREQ(failed->what(), "could not save recovery words file");
  }
  EXPECT_TRUE(fs::is_empty(read_only));
}

TEST_F(WordsFileTest, FolderReachedThroughALinkIsTheUsersChoice) {
  // The chosen folder may be a link (a Desktop on another disk): the file
  // lands in its target, and a link at the chosen name is replaced, never
  // written through.
  const fs::path real = folder() / "real";
  fs::create_directory(real);
  fs::create_directory_symlink(real, folder() / "desktop");
  std::ofstream(folder() / "elsewhere.txt") << "elsewhere";
  fs::create_symlink(folder() / "elsewhere.txt", real / "Chosen.txt");

  write_words_file(kWords, folder() / "desktop" / "Words", WordsFileFormat::TXT);
  write_words_file(kWords, folder() / "desktop" / "Chosen.txt", WordsFileFormat::TXT);
  EXPECT_EQ(mode_of(real / "Words.txt"), 0600u);
  EXPECT_FALSE(fs::is_symlink(real / "Chosen.txt"));
  EXPECT_EQ(mode_of(real / "Chosen.txt"), 0600u);
  EXPECT_EQ(read_all(folder() / "elsewhere.txt"), "elsewhere");
  std::vector<std::string> in_real;
  for (const auto& item : fs::directory_iterator(real)) in_real.push_back(item.path().filename().string());
  std::sort(in_real.begin(), in_real.end());
  EXPECT_EQ(in_real, (std::vector<std::string>{"Chosen.txt", "Words.txt"}));
}

}  // namespace
}  // namespace elvarin::custody
