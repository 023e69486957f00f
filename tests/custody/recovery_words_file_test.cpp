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

#include "custody/recovery_words_temporaries.h"
#include "support/child_process.h"
#include "support/kill_switch.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace {

namespace fs = std::filesystem;

// Saves twelve recovery words as text or as a Word document and checks the exact bytes, the
// owner-only mode, the final name and what remains when a save goes wrong. Replaceable system
// calls in WordsFileOptions let a test fail, delay or observe a single step while the others stay
// real. A save fills a temporary file first and then publishes it, by link for a new name or by
// rename over an existing one. The leftover tests add a save record, which lists the folders to
// search for temporaries after a save that could not finish.
const std::string kWords = "abandon ability able about above absent absorb abstract absurd abuse access accident";

// Binary mode keeps each CR LF as it is on disk. A file that cannot be opened gives an empty
// string, so this cannot tell a missing file from an empty one.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// lstat looks at the name itself, so a link left in place of the file does not pass with its
// target's mode. The mask also covers the set-id and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A Word writer that records the document it was given.
class FakeDocxRenderer final : public WordsDocxRenderer {
 public:
  security::SecureBytes render(const WordsDocument& document) const override {
    // Throws before recording anything, and with a type foreign to the saver, which has to turn it
    // into its own error.
    if (fail) throw std::runtime_error("renderer failed");
    seen_title = document.title;
    seen_section = document.section_title;
    seen_warning = document.warning;
    seen_words.clear();
    for (const auto& word : document.words) seen_words.push_back(word.label + "=" + std::string(word.value.text()));
    return security::SecureBytes::copy_of(std::string_view("PK-docx"));
  }
  bool fail = false;
  // render is const in the interface, so what it records has to be mutable.
  mutable std::string seen_title, seen_section, seen_warning;
  mutable std::vector<std::string> seen_words;
};

class WordsFileTest : public ::testing::Test {
 protected:
  // Lists hidden names too, so comparing with the expected list also proves that no temporary was
  // left. Sorted because directory order is unspecified.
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
  // Builds lines such as "1. abandon" with CR LF, counting from 1 until the words run out.
  for (int i = 1; words >> word; ++i) expected += std::to_string(i) + ". " + word + "\r\n";
  EXPECT_EQ(text.text(), expected);
  // A literal check of the last line, independent of the loop above: number 12, and a line end
  // after the final word as well.
  EXPECT_TRUE(text.text().ends_with("12. accident\r\n"));
  // Any white space separates; the count must be exactly twelve.
  EXPECT_EQ(render_words_text("  abandon\tability\nable about above absent absorb abstract absurd abuse access\u00a0"
                              "accident ")
                .text(),
            expected);
}

TEST_F(WordsFileTest, WrongWordCountFailsBeforeAnythingIsWritten) {
  // Eleven words (cut at the last space), thirteen, and none at all.
  for (const std::string& words : {kWords.substr(0, kWords.rfind(' ')), kWords + " zoo", std::string()}) {
    for (const WordsFileFormat format : {WordsFileFormat::TXT, WordsFileFormat::DOCX}) {
      // A wrong count is a ValueError, not a failed save, so a caller can tell bad input from a
      // disk problem.
      const auto error = test_support::raised<core::ValueError>([&] {
        write_words_file(words, folder() / "words.txt", format, {&renderer, {}});
      });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), kWrongWordCount);
    }
  }
  EXPECT_TRUE(names().empty());
  // The count is checked before the renderer is called, so a wrong phrase does not reach it.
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
  // The returned path carries the corrected name, so the caller learns where the file really is.
  // An upper-case .TXT already fits the text format and is kept.
  EXPECT_EQ(written, folder() / GetParam().written);
  // The selected name must not remain beside the corrected one, and neither may a temporary.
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
  // The renderer's bytes reach the file unchanged.
  EXPECT_EQ(read_all(written), "PK-docx");
  EXPECT_EQ(renderer.seen_title, DEFAULT_FILE_STEM);
  EXPECT_EQ(renderer.seen_section, "Your 12 recovery words");
  EXPECT_EQ(renderer.seen_warning, FILE_WARNING);
  ASSERT_EQ(renderer.seen_words.size(), 12u);
  // The label is the bare number here; the text form adds a dot and a space after it.
  EXPECT_EQ(renderer.seen_words.front(), "1=abandon");
  EXPECT_EQ(renderer.seen_words.back(), "12=accident");

  // A renderer failure, or none at all, is a content-free failed save.
  renderer.fail = true;
  const auto failed = test_support::raised<WordsFileError>([&] {
    write_words_file(kWords, folder() / "Other.docx", WordsFileFormat::DOCX, {&renderer, {}});
  });
  ASSERT_TRUE(failed);
  // The fixed text replaces the renderer's own message, which could otherwise carry document
  // content into an error.
  EXPECT_STREQ(failed->what(), "could not save recovery words file");
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Other.docx", WordsFileFormat::DOCX); }));
  // Neither failed save left Other.docx or a temporary behind.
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
    // Chosen.txt saved as a Word document becomes Chosen.docx, a name the user did not pick and
    // which already holds a file.
    write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::DOCX, {&renderer, {}});
  });
  ASSERT_TRUE(exists);
  EXPECT_STREQ(exists->what(), "a different file with that name already exists");
  EXPECT_EQ(read_all(folder() / "Chosen.docx"), "keep");
  // Not even a dangling link of that name.
  fs::create_symlink(folder() / "nowhere", folder() / "Linked.txt");
  // "Linked" becomes Linked.txt. A check that followed the link would find nothing at its end and
  // take the name as free, so the link itself has to count as existing.
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>(
      [&] { write_words_file(kWords, folder() / "Linked", WordsFileFormat::TXT); }));
  EXPECT_EQ(names(), (std::vector<std::string>{"Chosen.docx", "Chosen.txt", "Linked.txt"}));
}

TEST_F(WordsFileTest, NameTakenBetweenCheckAndLinkIsNeverOverwritten) {
  WordsFileOptions options;
  // Runs after the existence check has passed and creates the file just before the real link,
  // which then fails because the name is taken.
  options.calls.link = [&](int dir, const char* from, const char* to) {
    std::ofstream(folder() / to) << "theirs";
    return ::linkat(dir, from, dir, to, 0);
  };
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>(
      [&] { write_words_file(kWords, folder() / "Words", WordsFileFormat::TXT, options); }));
  EXPECT_EQ(read_all(folder() / "Words.txt"), "theirs");
  // The lost race must also remove the temporary, which already holds the words.
  EXPECT_EQ(names(), std::vector<std::string>{"Words.txt"});
}

TEST_F(WordsFileTest, FileIsOwnerOnlyFromItsCreation) {
  // Umask 0 would let through any extra bits asked for at creation, while 0277 would cut 0600 down
  // to 0400. Reaching 0600 under both means the result does not depend on the umask.
  for (const mode_t umask_value : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(umask_value);
    const mode_t previous = ::umask(umask_value);
    std::optional<mode_t> mode_at_first_write;
    WordsFileOptions options;
    options.calls.write = [&](int fd, const char* data, std::size_t size) {
      struct stat status {};
      // Takes the mode at the first write, before any word is in the file. A file narrowed only
      // later would pass the final check but fail this one.
      if (!mode_at_first_write && ::fstat(fd, &status) == 0) mode_at_first_write = status.st_mode & 07777;
      return ::write(fd, data, size);
    };
    // The value in the name keeps the rounds apart: Words0.txt, then Words191.txt, since octal
    // 0277 is 191.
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
  // Really writes half of the data before reporting a full disk, so the temporary does hold words
  // that have to be removed.
  const auto half_then_full = [](int fd, const char* data, std::size_t size) -> ssize_t {
    [[maybe_unused]] const ssize_t written = ::write(fd, data, size / 2);
    // Set after the real write, which could change errno itself.
    errno = ENOSPC;
    return -1;
  };
  std::vector<Case> cases;
  // The first slot replaces write; the empty slots leave the real calls in place.
  cases.push_back({"disk_full_new_name", "Words", {half_then_full, {}, {}, {}, {}}});
  cases.push_back({"disk_full_replacing", "Chosen.txt", {half_then_full, {}, {}, {}, {}}});
  WordsFileCalls rename_refused;
  rename_refused.rename = [](int, const char*, const char*, unsigned int) {
    errno = EIO;
    return -1;
  };
  cases.push_back({"replace_refused", "Chosen.txt", rename_refused});
  WordsFileCalls link_refused;
  // EIO rather than EPERM: a link refused with EPERM makes the save fall back to a rename, which
  // would succeed here.
  link_refused.link = [](int, const char*, const char*) {
    errno = EIO;
    return -1;
  };
  cases.push_back({"link_refused", "Words", link_refused});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restored before each round, so the check for "old" proves that this round's failure left the
    // file alone.
    std::ofstream(folder() / "Chosen.txt") << "old";
    int sleeps = 0;
    c.calls.sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    const auto failed = test_support::raised<WordsFileError>([&] {
      write_words_file(kWords, folder() / c.selected, WordsFileFormat::TXT, {nullptr, c.calls});
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(names(), std::vector<std::string>{"Chosen.txt"});
    EXPECT_EQ(read_all(folder() / "Chosen.txt"), "old");
    // Errors such as a full disk or an I/O fault are not retried; the pause belongs to permission
    // failures.
    EXPECT_EQ(sleeps, 0);
  }
}

TEST_F(WordsFileTest, PermissionFailuresAreRetriedFiveTimes) {
  int attempts = 0;
  int sleeps = 0;
  WordsFileOptions options;
  options.calls.sleep = [&](std::chrono::milliseconds pause) {
    // The hook counts the 100 ms pause without waiting, so four of them cost the test no time.
    EXPECT_EQ(pause, std::chrono::milliseconds(100));
    ++sleeps;
  };
  options.calls.rename = [&](int dir, const char* from, const char* to, unsigned int flags) {
    // Attempts one to four fail and the fifth does the real rename, so the save succeeds on the
    // last try it has. Five attempts have four pauses between them.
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
    // EPERM is retried like EACCES. This one does not go away, so the save gives up after five
    // attempts.
    errno = EPERM;
    return -1;
  };
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Chosen.txt", WordsFileFormat::TXT, options); }));
  EXPECT_EQ(attempts, 5);
  // The older file keeps its name and the temporary is gone, even after giving up.
  EXPECT_EQ(names(), std::vector<std::string>{"Chosen.txt"});
}

TEST_F(WordsFileTest, LinkedTemporaryIsOnlyUnlinkedNeverTruncated) {
  // The temporary name cannot be removed after the link: the save fails, but
  // the published file (the same inode) keeps every word.
  WordsFileOptions options;
  options.calls.sleep = [](std::chrono::milliseconds) {};
  std::string temporary;
  options.calls.unlink = [&](int, const char* name) {
    // The temporary's name is generated by the save, so the hook is where the test learns it.
    temporary = name;
    errno = EBUSY;
    return -1;
  };
  EXPECT_TRUE(test_support::raised<WordsFileError>(
      [&] { write_words_file(kWords, folder() / "Words", WordsFileFormat::TXT, options); }));
  EXPECT_TRUE(temporary.starts_with(".elvarin-words-") && temporary.ends_with(".tmp"));
  EXPECT_TRUE(read_all(folder() / "Words.txt").ends_with("12. accident\r\n"));
  // Both names still show the full text. Emptying the temporary to wipe the words would have
  // emptied the published file with it.
  EXPECT_EQ(read_all(folder() / temporary), read_all(folder() / "Words.txt"));
}

// The names in `folder` of words temporaries, sorted.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& item : fs::directory_iterator(folder)) {
    // Matches on the prefix alone, so a leftover with an unexpected ending would still be counted.
    if (item.path().filename().string().starts_with(".elvarin-words-")) found.push_back(item.path().filename());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// How a leftover is found again: by the next save into its folder, or at
// start-up through the save record.
enum class Recovery { kNextSave, kStartUp };

// The next save uses the name Next.txt, so it cannot touch the file the interrupted save
// published. It gets the same record, and both ways run with the real system calls.
void recover(Recovery recovery, const fs::path& folder, const fs::path& record) {
  if (recovery == Recovery::kStartUp) {
    remove_recorded_words_temporaries(record);
  } else {
    write_words_file(kWords, folder / "Next", WordsFileFormat::TXT, {nullptr, {}, record});
  }
}

class WordsLeftoverTest : public WordsFileTest {
 protected:
  fs::path target() const { return folder() / "target"; }
  // The "state" folder is not created by the tests, so recording a save has to create it. It lies
  // outside target(), where it cannot disturb the listings there.
  fs::path record() const { return folder() / "state" / "saves"; }
  // The folders the record names.
  std::vector<std::string> recorded() const {
    std::ifstream in(record(), std::ios::binary);
    std::vector<std::string> folders;
    // Entries end in a zero byte, the one byte a path cannot contain, so a folder name with a
    // newline stays whole. A missing record reads as an empty list.
    for (std::string entry; std::getline(in, entry, '\0');) folders.push_back(entry);
    return folders;
  }
  void fresh_target() {
    fs::remove_all(target());
    fs::create_directory(target());
    std::ofstream(target() / "Chosen.txt") << "old";
  }
};

// The temporary name cannot be removed after the link: the words stay
// under it until the next save into the folder or the next start-up.
TEST_F(WordsLeftoverTest, ATemporaryThatCouldNotBeUnlinkedIsRemovedLater) {
  for (const Recovery recovery : {Recovery::kNextSave, Recovery::kStartUp}) {
    SCOPED_TRACE(recovery == Recovery::kStartUp ? "start-up" : "next save");
    fresh_target();
    WordsFileOptions options;
    options.save_record = record();
    options.calls.sleep = [](std::chrono::milliseconds) {};
    options.calls.unlink = [](int, const char*) {
      errno = EIO;
      return -1;
    };
    EXPECT_TRUE(test_support::raised<WordsFileError>(
        [&] { write_words_file(kWords, target() / "Words", WordsFileFormat::TXT, options); }));
    ASSERT_EQ(temporaries_in(target()).size(), 1u);
    // The folder stays on record because a temporary is still in it; start-up has no other hint
    // where to look.
    EXPECT_EQ(recorded(), std::vector<std::string>{target().string()});
    recover(recovery, target(), record());
    EXPECT_EQ(temporaries_in(target()), std::vector<std::string>());
    EXPECT_TRUE(read_all(target() / "Words.txt").ends_with("12. accident\r\n"));
    EXPECT_EQ(recorded(), std::vector<std::string>());
    // Once its last folder is dealt with, the record file itself goes, rather than staying behind
    // empty.
    EXPECT_FALSE(fs::exists(record()));
  }
}

// A save killed at each of its steps: whatever it left under a temporary
// name is gone after the next save into the folder, or after the next
// start-up, and the published file is whole or untouched.
TEST_F(WordsLeftoverTest, ASaveKilledAtAnyStepLeavesNoWordsBehindOnceFoundAgain) {
  using test_support::KillSwitch;
  WordsFileOptions options;
  options.save_record = record();
  options.calls.write = [](int fd, const char* data, std::size_t size) {
    // The tick comes before the real call, so a kill at this step leaves the call undone. The
    // other hooks follow the same order.
    KillSwitch::tick();
    return ::write(fd, data, size);
  };
  options.calls.link = [](int dir, const char* from, const char* to) {
    KillSwitch::tick();
    return ::linkat(dir, from, dir, to, 0);
  };
  options.calls.rename = [](int dir, const char* from, const char* to, unsigned int flags) {
    KillSwitch::tick();
    return ::renameat2(dir, from, dir, to, flags);
  };
  options.calls.unlink = [](int dir, const char* name) {
    KillSwitch::tick();
    return ::unlinkat(dir, name, 0);
  };
  // "Words" is a new name and is published by link and unlink; "Chosen.txt" exists and is replaced
  // by rename. Together they reach the four hooked calls.
  for (const std::string selected : {"Words", "Chosen.txt"}) {
    const std::string published = selected == "Words" ? "Words.txt" : "Chosen.txt";
    // The steps of a whole save.
    fresh_target();
    // Armed with 0 the switch counts without killing, so this complete save tells how many steps
    // there are to die at.
    KillSwitch::arm(0);
    write_words_file(kWords, target() / selected, WordsFileFormat::TXT, options);
    const long steps = KillSwitch::ticks();
    // Even the shorter way, replacing a file, takes a write and a rename. Fewer ticks would mean
    // the hooks were bypassed and the loops below tested little.
    ASSERT_GE(steps, 2);
    for (const Recovery recovery : {Recovery::kNextSave, Recovery::kStartUp}) {
      for (long step = 1; step <= steps; ++step) {
        SCOPED_TRACE(selected + (recovery == Recovery::kStartUp ? ", start-up" : ", next save") + ", killed at step " +
                     std::to_string(step));
        fresh_target();
        // Removed so that the entry checked below must come from the killed save and not from an
        // earlier round.
        fs::remove(record());
        const int status = test_support::run_in_child([&] {
          // Armed inside the child, so the kill cannot hit the parent's own saves.
          KillSwitch::arm(step);
          write_words_file(kWords, target() / selected, WordsFileFormat::TXT, options);
          return 0;
        });
        ASSERT_EQ(status, KillSwitch::kKilledStatus);
        // Holds from step 1 on, so the temporary exists before the first write. It holds at the
        // last step too, since the unlink or rename that would remove the name did not run.
        EXPECT_EQ(temporaries_in(target()).size(), 1u);
        // Expected even when killed at the first write: the folder has to be on record before any
        // word reaches the disk.
        EXPECT_EQ(recorded(), std::vector<std::string>{target().string()});
        recover(recovery, target(), record());
        EXPECT_EQ(temporaries_in(target()), std::vector<std::string>());
        EXPECT_EQ(recorded(), std::vector<std::string>());
        // For "Words" the published name exists only if the kill came after the link; for
        // "Chosen.txt" it is there throughout, with the old text or the new.
        if (fs::exists(target() / published)) {
          const std::string text = read_all(target() / published);
          EXPECT_TRUE(text == "old" || text.ends_with("12. accident\r\n")) << text;
        }
      }
    }
  }
  // The switch is shared by the whole process, so it is turned off before other tests run.
  KillSwitch::disarm();
}

TEST_F(WordsLeftoverTest, OnlyOurOwnRegularTemporariesAreRemoved) {
  fresh_target();
  // Each name misses the pattern in one way: upper-case hex digits, fifteen digits instead of
  // sixteen, another ending, no leading dot.
  const std::vector<std::string> not_ours = {
      ".elvarin-words-0123456789ABCDEF.tmp", ".elvarin-words-0123456789abcde.tmp",
      ".elvarin-words-0123456789abcdef.txt", "elvarin-words-0123456789abcdef.tmp"};
  for (const std::string& name : not_ours) std::ofstream(target() / name) << "theirs";
  // The name fits exactly but belongs to a directory, so the file type has to be checked as well
  // as the name.
  fs::create_directory(target() / ".elvarin-words-00000000000000aa.tmp");
  std::ofstream(folder() / "elsewhere") << "elsewhere";
  // Another fitting name, this time a link: neither the link nor the file it leads to may be
  // removed.
  fs::create_symlink(folder() / "elsewhere", target() / ".elvarin-words-00000000000000bb.tmp");
  std::ofstream(target() / ".elvarin-words-0123456789abcdef.tmp") << "words";
  ASSERT_TRUE(record_words_save_folder(record(), target()));
  // This folder does not exist. It must not stop the clean-up of the other one, and it must not
  // keep the record alive.
  ASSERT_TRUE(record_words_save_folder(record(), folder() / "gone"));
  // One file removed out of seven similar entries.
  EXPECT_EQ(remove_recorded_words_temporaries(record()), 1u);
  EXPECT_FALSE(fs::exists(target() / ".elvarin-words-0123456789abcdef.tmp"));
  for (const std::string& name : not_ours) EXPECT_EQ(read_all(target() / name), "theirs") << name;
  EXPECT_TRUE(fs::is_directory(target() / ".elvarin-words-00000000000000aa.tmp"));
  EXPECT_TRUE(fs::is_symlink(target() / ".elvarin-words-00000000000000bb.tmp"));
  EXPECT_EQ(read_all(folder() / "elsewhere"), "elsewhere");
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(WordsFileTest, WithoutHardLinksTheNameIsTakenByANonReplacingRename) {
  WordsFileOptions options;
  // EPERM is what link reports on a file system without hard links, and it switches the save to a
  // rename.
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
  // One rename, with the flag that makes the kernel refuse a taken name. A plain rename would
  // silently replace whatever is there.
  EXPECT_EQ(flags, std::vector<unsigned int>{RENAME_NOREPLACE});

  // A name taken after the existence check is refused by the rename itself.
  EXPECT_TRUE(test_support::raised<WordsFileExistsError>([&] {
    WordsFileOptions racing = options;
    // Puts a foreign file under the name and then reports that links are unsupported, so the
    // collision is left for the rename to find.
    racing.calls.link = [&](int, const char*, const char* to) {
      std::ofstream(folder() / to) << "theirs";
      // Set after the file is written, because the stream may change errno.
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
  // A missing folder, a place where no file can be created, and a path that ends in a slash and so
  // has no file name.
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
  // Owner read permission was kept, so the folder can still be listed to show that no temporary
  // was left in it.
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
  // The chosen name is itself a link to a file outside the folder, so a save that opened it for
  // writing would overwrite that file.
  fs::create_symlink(folder() / "elsewhere.txt", real / "Chosen.txt");

  write_words_file(kWords, folder() / "desktop" / "Words", WordsFileFormat::TXT);
  write_words_file(kWords, folder() / "desktop" / "Chosen.txt", WordsFileFormat::TXT);
  EXPECT_EQ(mode_of(real / "Words.txt"), 0600u);
  // The name now belongs to a regular file; the rename replaced the link and not what it led to.
  EXPECT_FALSE(fs::is_symlink(real / "Chosen.txt"));
  EXPECT_EQ(mode_of(real / "Chosen.txt"), 0600u);
  EXPECT_EQ(read_all(folder() / "elsewhere.txt"), "elsewhere");
  std::vector<std::string> in_real;
  for (const auto& item : fs::directory_iterator(real)) in_real.push_back(item.path().filename().string());
  std::sort(in_real.begin(), in_real.end());
  // Lists the real folder, where a temporary would have been created, and finds just the two saved
  // files.
  EXPECT_EQ(in_real, (std::vector<std::string>{"Chosen.txt", "Words.txt"}));
}

}  // namespace
}  // namespace elvarin::custody
