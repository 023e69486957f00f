// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/unicode.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a few conveniences for these tests.
class TempFolder {
 public:
  const fs::path& path() const { return dir_.path(); }
  fs::path operator/(std::string_view name) const { return dir_.path() / name; }
  // Lists one level only, hidden names included, so comparing the whole set shows a leftover
  // temporary as well as a missing file.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) found.insert(entry.path().filename().string());
    return found;
  }

 private:
  test_support::TempDir dir_;
};

// Seeds files without the writer under test. Taking a view with its size lets content hold NUL
// bytes.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as "", so tests that expect absence check names or existence
// instead.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission and special bits, so the result
  // compares directly with values such as 0600.
  return info.st_mode & 07777;
}

// Runs the call and returns the ValueError message it threw ("" if none).
template <typename Call>
std::string value_error_of(Call call) {
  try {
    call();
  } catch (const UnicodeDecodeError& error) {
    // This handler comes first and adds a prefix, so a decoding failure stays distinct from other
    // ValueErrors once both are plain text.
    return "UnicodeDecodeError: " + error.message();
  } catch (const ValueError& error) {
    return error.message();
  }
  return "";
}

// Returns the errno of the OSError the call threw, or 0 if it returned normally. Other exception
// types pass through and fail the test.
template <typename Call>
int os_errno_of(Call call) {
  try {
    call();
  } catch (const OSError& error) {
    return error.errno_value();
  }
  return 0;
}

// ---- bounded reader ----

struct LimitCase {
  const char* name;
  std::size_t size;
  // Signed, so that a negative limit can be passed and seen to be refused.
  long long limit;
  std::string_view refusal;  // empty: accepted
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class BoundedReadLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BoundedReadLimitTest, SizeAgainstLimit) {
  const LimitCase& c = GetParam();
  TempFolder folder;
  const std::string content(c.size, 'a');
  write_file(folder / "state.json", content);
  // The inner comparison runs only when the read is accepted. A refusal leaves by exception before
  // it, and its message becomes the result, with "" standing for acceptance.
  const std::string refusal =
      value_error_of([&] { EXPECT_EQ(read_text_bounded(folder / "state.json", c.limit), content); });
  EXPECT_EQ(refusal, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Limits, BoundedReadLimitTest,
                         ::testing::Values(LimitCase{"ZeroLimit", 0, 0, kSizeLimitNotPositive},
                                           LimitCase{"NegativeLimit", 1, -5, kSizeLimitNotPositive},
                                           LimitCase{"EmptyFile", 0, 1, ""},
                                           LimitCase{"ExactlyTheLimit", 1048576, 1048576, ""},
                                           LimitCase{"OneByteOver", 1048577, 1048576, kFileTooLarge},
                                           LimitCase{"SmallLimitOver", 2, 1, kFileTooLarge}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe reports size 0, so only the limit + 1 read can catch its length;
// the writer sends in pieces to make the reader loop over short reads.
TEST(BoundedReadTest, PipeLongerThanTheLimitIsRefusedAsChanged) {
  // Both lengths use a limit of 10: ten bytes just fit, and the eleventh is the one byte past the
  // limit that reveals the excess.
  for (const auto& [sent, accepted] : {std::pair{std::size_t{10}, true}, std::pair{std::size_t{11}, false}}) {
    TempFolder folder;
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&, sent = sent] {
      // Opening a FIFO blocks until the other end is opened too, so the writer needs a thread of
      // its own while the main thread reads.
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      // Eleven bytes go out as 5 and 6, ten as 5 and 5, which gives the "xxxxxyyyyy" expected
      // below.
      const std::string half(sent / 2, 'x');
      const std::string rest(sent - half.size(), 'y');
      EXPECT_EQ(::write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
      EXPECT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      ::close(fd);
    });
    std::string text;
    const std::string refusal = value_error_of([&] { text = read_text_bounded(fifo, 10); });
    // Joined before any check, since the thread uses locals by reference and destroying a joinable
    // thread ends the process.
    writer.join();
    if (accepted) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(text, "xxxxxyyyyy");
    } else {
      EXPECT_EQ(refusal, kFileChangedWhileRead);
    }
  }
}

// The reader sizes its buffer from the reported size: content that outgrows
// it many times over still arrives whole and in order.
TEST(BoundedReadTest, ContentFarBeyondTheReportedSizeIsReadWhole) {
  TempFolder folder;
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sent(300000, '\0');
  // The pattern repeats every 23 bytes, which divides no power of two, so a block of such a size
  // that is lost, repeated or out of place changes the text.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 23);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // 300000 bytes exceed a pipe's usual 64 KiB, so this one blocking write finishes only as the
    // reader drains it. The reader must therefore keep reading to the end of the file.
    EXPECT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::close(fd);
  });
  std::string read;
  const std::string refusal = value_error_of([&] { read = read_bytes_bounded(fifo, 1048576); });
  writer.join();
  EXPECT_EQ(refusal, "");
  EXPECT_EQ(read, sent);
}

TEST(BoundedReadTest, ReportedSizeZeroButLongerContentIsRefusedAsChanged) {
  // /proc files report size 0 and hold far more than 16 bytes.
  EXPECT_EQ(value_error_of([] { (void)read_text_bounded("/proc/self/status", 16); }), kFileChangedWhileRead);
}

TEST(BoundedReadTest, MissingFileAndOtherFailuresKeepTheirErrorTypes) {
  TempFolder folder;
  try {
    (void)read_text_bounded(folder / "absent.json", 10);
    FAIL() << "no exception";
  } catch (const FileNotFoundError& error) {
    EXPECT_EQ(error.errno_value(), ENOENT);
  }
  try {
    (void)read_text_bounded(folder.path(), 10);
    FAIL() << "no exception";
  } catch (const FileNotFoundError&) {
    FAIL() << "a folder is not a missing file";
  } catch (const OSError& error) {
    // Reading a folder gives EISDIR, and that code must reach the caller unchanged.
    EXPECT_EQ(error.errno_value(), EISDIR);
  }
}

TEST(BoundedReadTest, TextMustBeStrictUtf8) {
  TempFolder folder;
  // In order: a byte that UTF-8 never uses, an overlong form of "/", an encoded surrogate, and a
  // character cut off after two of its three bytes.
  for (std::string_view bad : {"\xFF", "ok\xC0\xAF", "\xED\xA0\x80", "cut\xE2\x82"}) {
    write_file(folder / "state.json", bad);
    EXPECT_EQ(value_error_of([&] { (void)read_text_bounded(folder / "state.json", 100); }),
              "UnicodeDecodeError: " + std::string(kFileNotUtf8));
    // The byte reader does not judge the bytes.
    EXPECT_EQ(read_bytes_bounded(folder / "state.json", 100), bad);
  }
}

TEST(BoundedReadTest, ByteOrderMarkIsKeptUnlessOptional) {
  TempFolder folder;
  // Three mark bytes and two braces make five bytes on disk. That is why a limit of 4 is refused
  // below although the text without the mark has only two.
  write_file(folder / "release.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(read_text_bounded(folder / "release.json", 100), "\xEF\xBB\xBF{}");
  const BoundedReadOptions optional_bom{.encoding = TextEncoding::kUtf8WithOptionalBom};
  EXPECT_EQ(read_text_bounded(folder / "release.json", 100, optional_bom), "{}");
  // The limit counts the mark's bytes too.
  EXPECT_EQ(value_error_of([&] { (void)read_text_bounded(folder / "release.json", 4, optional_bom); }), kFileTooLarge);
}

TEST(BoundedReadTest, LinksAreFollowedUnlessRefused) {
  TempFolder folder;
  write_file(folder / "target", "inside");
  fs::create_symlink(folder / "target", folder / "link");
  EXPECT_EQ(read_text_bounded(folder / "link", 100), "inside");
  // ELOOP is what open(2) reports for a symbolic link when told not to follow it.
  EXPECT_EQ(os_errno_of([&] { (void)read_text_bounded(folder / "link", 100, {.refuse_links = true}); }), ELOOP);
}

// ---- atomic writer ----

class AtomicWriteTest : public ::testing::Test {
 protected:
  // A fixed umask makes the mode checks independent of the shell that starts the tests. It is
  // process-wide, so TearDown puts the old one back.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  TempFolder folder_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicWriteTest, CreatesPrivateFileAndLeavesNoTemporary) {
  atomic_write_text(folder_ / "config.json", "{\"a\": 1}\n");
  EXPECT_EQ(read_file(folder_ / "config.json"), "{\"a\": 1}\n");
  // The umask of 022 would let 0644 through, so 0600 here comes from the writer's own default.
  EXPECT_EQ(mode_of(folder_ / "config.json"), 0600u);
  EXPECT_EQ(folder_.names(), std::set<std::string>{"config.json"});
}

TEST_F(AtomicWriteTest, ReplacesExistingContentWhole) {
  // The old content is far longer than the new, so any tail left from writing in place would show.
  write_file(folder_ / "config.json", std::string(1000, 'o'));
  atomic_write_text(folder_ / "config.json", "new");
  EXPECT_EQ(read_file(folder_ / "config.json"), "new");
  // The explicit length keeps the NUL, which would otherwise end the literal. The byte writer also
  // takes 0xFF, which the text writer refuses.
  atomic_write_bytes(folder_ / "config.json", std::string_view("\0\xFF", 2), 0644);
  EXPECT_EQ(read_file(folder_ / "config.json"), std::string("\0\xFF", 2));
  EXPECT_EQ(mode_of(folder_ / "config.json"), 0644u);
  EXPECT_EQ(folder_.names(), std::set<std::string>{"config.json"});
}

// Any name the folder takes can be written: the temporary's name never
// passes 255 bytes and is never cut inside a character.
TEST_F(AtomicWriteTest, NamesUpToTheFileSystemLimitAreWritten) {
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "\xE4\xBC\x9A";  // 255 bytes
  // A temporary adds a dot, a dot, 16 hex digits and ".tmp" to the name, 22 bytes in all. So 233 +
  // 22 = 255 still fits, and 234 is the first length that must be shortened. The last name moves
  // the three-byte characters along by one byte, so that a cut at a fixed byte would meet them at
  // another point.
  const std::string names[] = {std::string(233, 'a'), std::string(234, 'a'), std::string(255, 'a'), cjk,
                               "x" + cjk.substr(3) + "y"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    std::set<std::string> during;
    AtomicWriteOptions options;
    // The write hook runs while the temporary exists and before it is renamed, which makes it the
    // moment to list the folder.
    options.write_call = [&](int fd, const char* data, std::size_t size) {
      during = folder_.names();
      return ::write(fd, data, size);
    };
    atomic_write_bytes(folder_ / name, "body", options);
    EXPECT_EQ(read_file(folder_ / name), "body");
    // Only the temporary may be there: the final name must not appear before the content is
    // written.
    ASSERT_EQ(during.size(), 1u);
    const std::string& temporary = *during.begin();
    // The prefix is compared by bytes. For the three-byte name it ends one byte into the 34th
    // character, so a shortened name must keep more than 33 of them.
    EXPECT_TRUE(temporary.starts_with("." + name.substr(0, 100)) && temporary.ends_with(".tmp")) << temporary;
    EXPECT_TRUE(unicode::is_valid_utf8(temporary));
    EXPECT_EQ(folder_.names(), std::set<std::string>{name});
    // The next round counts on an empty folder for its check of exactly one entry.
    fs::remove(folder_ / name);
  }
}

TEST_F(AtomicWriteTest, FailedReplaceRemovesTheTemporary) {
  // A file cannot be renamed over a folder, so the write succeeds and only the last step fails,
  // which tests the clean-up after a finished temporary.
  fs::create_directory(folder_ / "config.json");
  write_file(folder_ / "config.json" / "inside", "kept");
  EXPECT_EQ(os_errno_of([&] { atomic_write_text(folder_ / "config.json", "x"); }), EISDIR);
  EXPECT_EQ(folder_.names(), std::set<std::string>{"config.json"});
  EXPECT_EQ(read_file(folder_ / "config.json" / "inside"), "kept");
}

TEST_F(AtomicWriteTest, MissingFolderIsFileNotFound) {
  // The writer does not create missing parent folders; the caller must do so first.
  EXPECT_THROW(atomic_write_text(folder_ / "absent" / "config.json", "x"), FileNotFoundError);
  EXPECT_EQ(folder_.names(), std::set<std::string>{});
}

// The file-size limit makes the write itself fail part way (EFBIG).
TEST_F(AtomicWriteTest, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  write_file(folder_ / "config.json", "old");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ kills the process. Ignored, it lets write(2) return EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, because raising a hard limit again needs privileges. Both the
  // limit and the signal handling are restored before the checks, so a failing one cannot leave
  // them changed.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 10000 bytes at most 4096 can land, so the failure comes after part of the new content
  // is already in the temporary.
  const int error = os_errno_of([&] { atomic_write_text(folder_ / "config.json", std::string(10000, 'n')); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(read_file(folder_ / "config.json"), "old");
  EXPECT_EQ(folder_.names(), std::set<std::string>{"config.json"});
}

TEST_F(AtomicWriteTest, TextThatIsNotUtf8IsRefusedBeforeAnythingIsCreated) {
  EXPECT_THROW(atomic_write_text(folder_ / "config.json", "\xFF"), ValueError);
  // The empty folder shows that the text is checked before the temporary is opened, not cleaned up
  // afterwards.
  EXPECT_EQ(folder_.names(), std::set<std::string>{});
}

// The observer's events as text ("opened", "handed_over", "closed 0
// after_write", ...), and the scripted write(2) of each case.
struct ObservedWriteCase {
  const char* name;
  // Left empty, the writer uses its own way of writing; the cases with {} rely on this.
  std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
  bool throw_on_open;
  std::vector<std::string> events;
  int error;  // errno of the OSError raised, 0 for success, -1 for another failure
  friend void PrintTo(const ObservedWriteCase& c, std::ostream* out) { *out << c.name; }
};

// The base fixture already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ObservedAtomicWriteTest : public AtomicWriteTest, public ::testing::WithParamInterface<ObservedWriteCase> {};

TEST_P(ObservedAtomicWriteTest, TellsTheTemporarysDescriptorLife) {
  const ObservedWriteCase& c = GetParam();
  write_file(folder_ / "cache.json", "old");
  std::vector<std::string> events;
  int seen_fd = -1;
  AtomicWriteOptions options;
  options.write_call = c.write;
  options.observer.opened = [&](int fd) {
    // Remembered so that later events can be checked against the same descriptor; a mismatch is
    // recorded as "other fd".
    seen_fd = fd;
    events.push_back("opened");
    // Thrown after the event is recorded, so "opened" stands in the list even when the observer
    // fails the write.
    if (c.throw_on_open) throw std::runtime_error("observer");
  };
  options.observer.handed_over = [&](int fd) { events.push_back(fd == seen_fd ? "handed_over" : "other fd"); };
  options.observer.closed = [&](int fd, int error, TemporaryClose when) {
    events.push_back(fd != seen_fd                         ? "other fd"
                     : when == TemporaryClose::kAfterWrite ? "closed " + std::to_string(error) + " after_write"
                                                           : "closed " + std::to_string(error) + " unwinding");
  };
  int error = 0;
  try {
    atomic_write_bytes(folder_ / "cache.json", "new", options);
  } catch (const OSError& failure) {
    error = failure.errno_value();
  } catch (const std::exception&) {
    // Marks a failure that is not an OSError, a value no errno takes. The OSError handler has to
    // come first, or its errno would be lost here.
    error = -1;
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(error, c.error);
  // Whatever went wrong, the destination holds one whole version: the new content on success, the
  // old otherwise.
  EXPECT_EQ(read_file(folder_ / "cache.json"), c.error == 0 ? "new" : "old");
  EXPECT_EQ(folder_.names(), std::set<std::string>{"cache.json"});
}

// The recorded events carry the errno as decimal text, so the expected text is built from the
// platform's own value.
const std::string kBadDescriptor = std::to_string(EBADF);

// A failure reported through errno still closes "after_write", while an exception from the hook or
// the observer closes "unwinding". When the opened callback throws, handed_over never comes, yet
// the descriptor is still closed.
INSTANTIATE_TEST_SUITE_P(
    Writes, ObservedAtomicWriteTest,
    ::testing::Values(
        ObservedWriteCase{"written", {}, false, {"opened", "handed_over", "closed 0 after_write"}, 0},
        ObservedWriteCase{"a_full_disk_still_closes_after_the_write",
                          [](int, const char*, std::size_t) -> ssize_t {
                            // Sets errno and returns -1, just as write(2) does, since the writer
                            // reads the cause from errno.
                            errno = ENOSPC;
                            return -1;
                          },
                          false,
                          {"opened", "handed_over", "closed 0 after_write"},
                          ENOSPC},
        // The descriptor vanishes under the writer: the sync and the close
        // both fail, and the sync's failure is the one raised.
        ObservedWriteCase{"a_failed_close_is_told_and_the_write_failure_wins",
                          [](int fd, const char*, std::size_t size) -> ssize_t {
                            ::close(fd);
                            // Claiming that all bytes were taken carries the writer past the write
                            // itself, so the failure first shows at the sync.
                            return static_cast<ssize_t>(size);
                          },
                          false,
                          {"opened", "handed_over", "closed " + kBadDescriptor + " after_write"},
                          EBADF},
        ObservedWriteCase{"a_write_that_throws_closes_while_unwinding",
                          [](int, const char*, std::size_t) -> ssize_t { throw std::runtime_error("seam"); },
                          false,
                          {"opened", "handed_over", "closed 0 unwinding"},
                          -1},
        ObservedWriteCase{"an_observer_that_throws_fails_the_write", {}, true, {"opened", "closed 0 unwinding"}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- stale temporaries ----

// A child process killed in the middle of an atomic write (the file-size
// limit raises SIGXFSZ part way through), as a crash leaves one.
fs::path crash_during_atomic_write(const fs::path& destination) {
  // Taken before the crash, so that the leftover can be found as the one new name; its random
  // digits cannot be known beforehand.
  const std::set<std::string> before = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }();
  const pid_t child = ::fork();
  if (child == 0) {
    // Soft and hard limits are both lowered for good, which touches only the child, as it is about
    // to die.
    struct rlimit limit {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The default action of SIGXFSZ also dumps core; a zero limit stops a dump from being written.
    struct rlimit no_core {
      0, 0
    };
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    // No exception may leave the child, or it would go on as a second copy of the test program.
    // For the same reason it ends with _exit, which skips exit handlers and does not flush buffers
    // copied from the parent.
    try {
      atomic_write_text(destination, std::string(100000, 'x'));
    } catch (...) {
      // Only the file-size signal matters here, not how the write reports it.
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // Death by this very signal shows that the writer had no chance to clean up.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  for (const auto& entry : fs::directory_iterator(destination.parent_path())) {
    if (!before.contains(entry.path().filename().string())) return entry.path();
  }
  ADD_FAILURE() << "the crash left no temporary";
  return {};
}

TEST(StaleTemporariesTest, RemovesOnlyTheAtomicWritersOwnLeftovers) {
  TempFolder folder;
  write_file(folder / "config.json", "kept");
  const fs::path crashed = crash_during_atomic_write(folder / "config.json");
  // An empty path means that no leftover was found, and the count below would then be wrong.
  ASSERT_FALSE(crashed.empty());
  // Its name belongs to another destination, yet it must go too: leftovers are known by their
  // shape, not by a given file.
  write_file(folder / ".notes.json.fedcba9876543210.tmp", "left by another writer of ours");

  TempFolder outside;
  write_file(outside / "target", "not ours");
  const std::vector<std::string> foreign = {
      "config.json",
      "config.json.0123456789abcdef.tmp",       // no leading dot
      ".config.json.0123456789abcde.tmp",       // 15 digits
      ".config.json.0123456789abcdef0.tmp",     // 17 digits
      ".config.json.0123456789ABCDEF.tmp",      // upper case
      ".config.json.0123456789abcdeg.tmp",      // not hex
      ".config.json-0123456789abcdef.tmp",      // no dot before the digits
      ".config.json.0123456789abcdef.tmp.bak",  // another suffix
      "..0123456789abcdef.tmp",                 // no name
      ".startup-failure-AbC123.tmp",            // another writer's shape
      ".tmp",
  };
  for (const std::string& name : foreign) {
    // config.json is in the list only to be expected afterwards; writing it again would spoil the
    // "kept" check.
    if (name != "config.json") write_file(folder / name, "foreign");
  }
  // The link and the folder below have fitting names but are not regular files, so both stay,
  // along with what they point to or hold.
  fs::create_symlink(outside / "target", folder / ".linked.0123456789abcdef.tmp");
  fs::create_directory(folder / ".folder.0123456789abcdef.tmp");
  write_file(folder / ".folder.0123456789abcdef.tmp" / "inside", "kept");
  fs::create_directory(folder / "sub");
  write_file(folder / "sub" / ".config.json.0123456789abcdef.tmp", "not descended into");
  // Only root can give a file to another user, so this ownership case runs, and is expected below,
  // only as root.
  if (::geteuid() == 0) {
    write_file(folder / ".other.user.0123456789abcdef.tmp", "another user's");
    ASSERT_EQ(::chown((folder / ".other.user.0123456789abcdef.tmp").c_str(), 4242, 4242), 0);
  }

  // Two are removed: the crashed child's temporary and the one for .notes.json.
  EXPECT_EQ(remove_stale_atomic_temporaries(folder.path()), 2u);

  std::set<std::string> expected(foreign.begin(), foreign.end());
  expected.insert({".linked.0123456789abcdef.tmp", ".folder.0123456789abcdef.tmp", "sub"});
  if (::geteuid() == 0) expected.insert(".other.user.0123456789abcdef.tmp");
  EXPECT_EQ(folder.names(), expected);
  EXPECT_EQ(read_file(folder / "config.json"), "kept");
  EXPECT_EQ(read_file(outside / "target"), "not ours");
  EXPECT_TRUE(fs::exists(folder / "sub" / ".config.json.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(folder / ".folder.0123456789abcdef.tmp" / "inside"));
}

TEST(StaleTemporariesTest, NeverGoesThroughALinkedFolder) {
  TempFolder folder;
  fs::create_directory(folder / "real");
  write_file(folder / "real" / ".config.json.0123456789abcdef.tmp", "x");
  fs::create_directory_symlink(folder / "real", folder / "linked");
  // The folder itself is a link here, and the matching file behind it must survive.
  EXPECT_EQ(remove_stale_atomic_temporaries(folder / "linked"), 0u);
  EXPECT_TRUE(fs::exists(folder / "real" / ".config.json.0123456789abcdef.tmp"));
  // A missing folder, and below it a plain file, count as nothing to remove and raise no error.
  EXPECT_EQ(remove_stale_atomic_temporaries(folder / "absent"), 0u);
  write_file(folder / "file", "x");
  EXPECT_EQ(remove_stale_atomic_temporaries(folder / "file"), 0u);
}

// ---- folders ----

TEST(FolderTest, FsyncDirectoryNeedsAFolder) {
  TempFolder folder;
  EXPECT_NO_THROW(fsync_directory(folder.path()));
  EXPECT_THROW(fsync_directory(folder / "absent"), FileNotFoundError);
  write_file(folder / "file", "x");
  EXPECT_EQ(os_errno_of([&] { fsync_directory(folder / "file"); }), ENOTDIR);
}

TEST(FolderTest, EnsurePrivateDirectoryCreatesParentsPrivately) {
  // With a umask of 0 nothing hides a loose mode: a folder made with 0777 would show as such, so
  // 0700 must come from the function.
  const mode_t old_umask = ::umask(0);
  TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  ensure_private_directory(folder / "a" / "b" / "c");
  ensure_private_directory(folder / "a" / "b" / "c");  // already there: fine
  ::umask(old_umask);

  EXPECT_EQ(mode_of(folder.path()), 0755u);  // existing folders are not changed
  // The parents made on the way are private too, not just the last folder.
  for (const fs::path& made : {folder / "a", folder / "a" / "b", folder / "a" / "b" / "c"}) {
    EXPECT_TRUE(fs::is_directory(made));
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  write_file(folder / "file", "x");
  EXPECT_EQ(os_errno_of([&] { ensure_private_directory(folder / "file" / "sub"); }), ENOTDIR);
}

TEST(FolderTest, MoveAsideCorruptNamesByUtcTimeAndNeverReplaces) {
  TempFolder folder;
  // Both moves below get the same second, 03:04:05 on 2 January 2026, so the second one finds its
  // name taken and must add "-1".
  test_support::FakeWallClock clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{3} +
                                    std::chrono::minutes{4} + std::chrono::seconds{5});
  write_file(folder / "config.json", "first");
  EXPECT_EQ(move_aside_corrupt(folder / "config.json", clock), folder / "config.json.corrupt-20260102T030405Z");
  write_file(folder / "config.json", "second");
  EXPECT_EQ(move_aside_corrupt(folder / "config.json", clock), folder / "config.json.corrupt-20260102T030405Z-1");

  EXPECT_EQ(read_file(folder / "config.json.corrupt-20260102T030405Z"), "first");
  EXPECT_EQ(read_file(folder / "config.json.corrupt-20260102T030405Z-1"), "second");
  EXPECT_FALSE(fs::exists(folder / "config.json"));
  // The two moves left nothing under the name, and a missing source is an error, not a silent
  // success.
  EXPECT_THROW((void)move_aside_corrupt(folder / "config.json", clock), FileNotFoundError);
}

TEST(FolderTest, MoveAsideCorruptCanNameByWholeUnixSeconds) {
  TempFolder folder;
  // The 999 milliseconds show that the time is cut and not rounded: rounding would give
  // 1800000001.
  test_support::FakeWallClock clock(
      std::chrono::system_clock::time_point(std::chrono::seconds{1'800'000'000} + std::chrono::milliseconds{999}));
  for (const char* expected : {"queue.json.corrupt-1800000000", "queue.json.corrupt-1800000000-1"}) {
    // Each file holds its own expected name, so the read below shows that the second move did not
    // replace the first.
    write_file(folder / "queue.json", expected);
    EXPECT_EQ(move_aside_corrupt(folder / "queue.json", clock, CorruptSuffix::kUnixSeconds), folder / expected);
    EXPECT_EQ(read_file(folder / expected), expected);
  }
}

// A scripted write(2): each step takes at most so many bytes, or fails with
// the errno given; past the script, everything is taken.
struct WriteStep {
  // Negative means failure with the errno below; 0 means a call that succeeds but takes nothing.
  ssize_t takes;
  int error = 0;
};

struct WriteFullyCase {
  const char* name;
  std::vector<WriteStep> steps;
  std::size_t written;
  int error;  // errno after an early stop
  friend void PrintTo(const WriteFullyCase& c, std::ostream* out) { *out << c.name; }
};

class WriteFullyTest : public ::testing::TestWithParam<WriteFullyCase> {};

TEST_P(WriteFullyTest, CountsWhatWasWrittenAndStopsAtTheFirstFailure) {
  const WriteFullyCase& c = GetParam();
  std::size_t step = 0;
  std::string landed;
  const WriteCall scripted = [&](int, const char* data, std::size_t size) -> ssize_t {
    // Past the script everything is taken, so an empty script is a plain successful write.
    if (step >= c.steps.size()) {
      landed.append(data, size);
      return static_cast<ssize_t>(size);
    }
    const WriteStep now = c.steps[step++];
    if (now.takes < 0) {
      errno = now.error;
      return -1;
    }
    // For steps of 3 and 4 on ten bytes: 3 land, 7 remain, 4 land, 3 remain, and the third call,
    // past the script, takes those.
    const std::size_t taken = std::min(size, static_cast<std::size_t>(now.takes));
    landed.append(data, taken);
    return static_cast<ssize_t>(taken);
  };
  // Cleared so that an errno left by earlier code cannot pass for the one expected.
  errno = 0;
  const std::string line = "0123456789";
  // The descriptor can be -1 because the scripted call ignores it and stands in for each write.
  EXPECT_EQ(write_fully(-1, line, scripted), c.written);
  // Comparing the bytes that landed catches a resume from the wrong offset, which the count alone
  // would miss.
  EXPECT_EQ(landed, line.substr(0, c.written));
  // errno has meaning only after an early stop; a complete write may leave EINTR behind from a
  // retried call.
  if (c.written < line.size()) {
    EXPECT_EQ(errno, c.error);
  }
}

// EINTR is retried without counting anything. A write that takes 0 bytes has to stop, with EIO,
// because repeating it might never end.
INSTANTIATE_TEST_SUITE_P(
    Writes, WriteFullyTest,
    ::testing::Values(WriteFullyCase{"all_at_once", {}, 10, 0},
                      WriteFullyCase{"short_writes_are_resumed", {{3}, {4}}, 10, 0},
                      WriteFullyCase{"interruptions_are_retried", {{-1, EINTR}, {2}, {-1, EINTR}}, 10, 0},
                      WriteFullyCase{"a_full_disk_stops_with_the_count", {{6}, {-1, ENOSPC}}, 6, ENOSPC},
                      WriteFullyCase{"a_write_that_takes_nothing_stops", {{4}, {0}}, 4, EIO}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAll, AShortWriteIsAnOSErrorWithItsErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // A pipe with no reader fails with EPIPE once the signal is ignored.
  struct sigaction ignore {};
  // Signal handling is process-wide, so the earlier action is kept and put back for the tests that
  // follow.
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  try {
    write_all(fds[1], "bytes");
    ADD_FAILURE() << "the write succeeded";
  } catch (const OSError& error) {
    EXPECT_EQ(error.errno_value(), EPIPE);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(fds[1]);
}

TEST(RotateGenerations, MovesEachGenerationAlongAndDropsTheOldest) {
  TempFolder folder;
  const fs::path log = folder / "app.log";
  write_file(log, "now");
  write_file(folder / "app.log.1", "older");
  write_file(folder / "app.log.2", "oldest");
  // The shift has to start at the old end: .1 moves onto .2 before the live file moves onto .1.
  // The other way round, "now" would overwrite "older".
  EXPECT_TRUE(rotate_generations(log, 2));
  EXPECT_EQ(folder.names(), (std::set<std::string>{"app.log.1", "app.log.2"}));
  EXPECT_EQ(read_file(folder / "app.log.1"), "now");
  EXPECT_EQ(read_file(folder / "app.log.2"), "older");

  // A missing generation is skipped; nothing is left under the name.
  EXPECT_TRUE(rotate_generations(log, 2));
  // The live file was already gone, so only .1 had anything to move; it replaced "older" and left
  // .1 empty.
  EXPECT_EQ(folder.names(), (std::set<std::string>{"app.log.2"}));
  EXPECT_EQ(read_file(folder / "app.log.2"), "now");
}

TEST(RotateGenerations, KeepingNoneRemovesTheFile) {
  TempFolder folder;
  write_file(folder / "app.log", "now");
  // Keeping 0 generations leaves no name to move the file to, so rotating deletes it.
  EXPECT_TRUE(rotate_generations(folder / "app.log", 0));
  EXPECT_TRUE(folder.names().empty());
  // Having no file to rotate counts as success, so a caller may rotate before the first write.
  EXPECT_TRUE(rotate_generations(folder / "absent.log", 1));
}

}  // namespace
}  // namespace elvarin::core
