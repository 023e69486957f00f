// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/folder_fd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

namespace fs = std::filesystem;

// The stream follows links and yields an empty string for a file that cannot be opened, so an
// expected "" does not by itself prove the file exists. Binary mode keeps the bytes as they are on
// disk.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or truncates an existing one. The temporary stream is destroyed at the end of
// the statement, so the bytes are flushed before the next line looks at the file.
void write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reports a link itself, not its target. A failure is recorded but does not stop the test;
  // info starts zeroed, so the result is then 0.
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  // Drops the file type and keeps the permission bits along with setuid, setgid and sticky, so a
  // comparison with 0700 also shows that none of those three is set.
  return info.st_mode & 07777;
}

// The errno of the OSError `call` raises; 0 when it raises nothing.
int errno_of(const std::function<void()>& call) {
  try {
    // Any exception other than OSError leaves this function and fails the test that made the call.
    call();
  } catch (const OSError& error) {
    return error.errno_value();
  }
  return 0;
}

class FolderFdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir());
    fs::create_directory(elsewhere());
    // The bait for planted links: a call that followed one would find a real file here, so a
    // refusal cannot be mistaken for a missing target.
    write(elsewhere() / "target", "outside");
  }
  fs::path dir() const { return temp_.path() / "folder"; }
  fs::path elsewhere() const { return temp_.path() / "elsewhere"; }

  test_support::TempDir temp_;
};

TEST_F(FolderFdTest, OpensChildFoldersAndTellsMissingFromWrongKinds) {
  const FolderFd folder = FolderFd::open(dir());
  // A missing child is an empty result, while a name held by something other than a folder raises.
  EXPECT_FALSE(folder.open_folder("absent").has_value());
  fs::create_directory(dir() / "child");
  EXPECT_TRUE(folder.open_folder("child").has_value());
  write(dir() / "plain", "x");
  EXPECT_EQ(errno_of([&] { (void)folder.open_folder("plain"); }), ENOTDIR);
  fs::create_directory_symlink(elsewhere(), dir() / "linked");
  // The link leads to a real folder, so ELOOP comes from the link itself and not from what it
  // points at.
  EXPECT_EQ(errno_of([&] { (void)folder.open_folder("linked"); }), ELOOP);
  // make_folder accepts a folder that already exists, but a link to one does not count.
  EXPECT_EQ(errno_of([&] { (void)folder.make_folder("linked"); }), ELOOP);
}

TEST_F(FolderFdTest, MakesPrivateFoldersAndKeepsExistingOnes) {
  const FolderFd folder = FolderFd::open(dir());
  // The umask belongs to the whole process, so it is put back before any check can end the test.
  // Under 022 a folder asked for with 0777 would come out as 0755, not 0700.
  const mode_t saved = ::umask(022);
  (void)folder.make_folder("private");
  ::umask(saved);
  EXPECT_EQ(mode_of(dir() / "private"), 0700);
  // 0700 plus group read 040 and group execute 010 gives 0750. Had the second make_folder set the
  // mode again, the check below would read 0700.
  fs::permissions(dir() / "private", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  (void)folder.make_folder("private");
  EXPECT_EQ(mode_of(dir() / "private"), 0750);
}

// Every operation that takes a file name refuses a link planted there and
// leaves the link's target untouched.
TEST_F(FolderFdTest, NoOperationFollowsAPlantedLink) {
  const FolderFd folder = FolderFd::open(dir());
  fs::create_symlink(elsewhere() / "target", dir() / "planted");
  EXPECT_EQ(errno_of([&] { (void)folder.read("planted", 100); }), ELOOP);
  EXPECT_EQ(errno_of([&] { folder.touch_file("planted"); }), ELOOP);
  // Exclusive creation finds the name taken rather than writing through it.
  EXPECT_EQ(errno_of([&] { folder.create_file("planted", "new"); }), EEXIST);
  EXPECT_EQ(folder.kind_of("planted"), FolderFd::EntryKind::kLink);
  // Removal takes the link away, not the file it points to; the last check of the test confirms
  // that the target still has its bytes.
  EXPECT_TRUE(folder.remove_file("planted"));
  EXPECT_FALSE(fs::is_symlink(dir() / "planted"));
  EXPECT_EQ(contents(elsewhere() / "target"), "outside");
}

TEST_F(FolderFdTest, ReadsAtMostTheLimitAndRefusesWhatIsNotAFile) {
  const FolderFd folder = FolderFd::open(dir());
  EXPECT_FALSE(folder.read("absent", 10).has_value());
  write(dir() / "data", "0123456789");
  // A longer file is cut to the limit without an error: limit 4 on ten bytes gives the first four.
  EXPECT_EQ(folder.read("data", 4), "0123");
  EXPECT_EQ(folder.read("data", 100), "0123456789");
  fs::create_directory(dir() / "sub");
  EXPECT_EQ(errno_of([&] { (void)folder.read("sub", 10); }), EINVAL);
  // A FIFO would block an ordinary open; it is refused at once.
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(errno_of([&] { (void)folder.read("pipe", 10); }), EINVAL);
}

TEST_F(FolderFdTest, CreatesExclusivePrivateFiles) {
  const FolderFd folder = FolderFd::open(dir());
  // With no umask the mode comes from create_file alone. A umask of 077 would turn even 0666 into
  // 0600 and hide a mode that is too wide.
  const mode_t saved = ::umask(0);
  folder.create_file("new", "bytes");
  ::umask(saved);
  EXPECT_EQ(contents(dir() / "new"), "bytes");
  EXPECT_EQ(mode_of(dir() / "new"), 0600);
  EXPECT_EQ(errno_of([&] { folder.create_file("new", "other"); }), EEXIST);
  EXPECT_EQ(contents(dir() / "new"), "bytes");
}

TEST_F(FolderFdTest, ReplacesThroughTheTemporaryAndLeavesNoneOnFailure) {
  const FolderFd folder = FolderFd::open(dir());
  write(dir() / "state", "old");
  folder.replace_file("state", "state.tmp", "new");
  EXPECT_EQ(contents(dir() / "state"), "new");
  EXPECT_FALSE(fs::exists(dir() / "state.tmp"));
  // A folder where the file belongs: the rename fails, nothing is left.
  fs::create_directory(dir() / "blocked");
  fs::create_directory(dir() / "blocked" / "inner");
  // Requires only that an OSError is raised; which errno it carries is left open.
  EXPECT_NE(errno_of([&] { folder.replace_file("blocked", "blocked.tmp", "new"); }), 0);
  EXPECT_FALSE(fs::exists(dir() / "blocked.tmp"));
  EXPECT_TRUE(fs::is_directory(dir() / "blocked"));
}

TEST_F(FolderFdTest, TouchKeepsBytesAndRemoveTellsWhetherAnythingWasThere) {
  const FolderFd folder = FolderFd::open(dir());
  folder.touch_file("intent");
  EXPECT_EQ(contents(dir() / "intent"), "");
  write(dir() / "intent", "kept");
  // An open that truncated would leave "" here instead of the bytes written before.
  folder.touch_file("intent");
  EXPECT_EQ(contents(dir() / "intent"), "kept");
  EXPECT_TRUE(folder.remove_file("intent"));
  // A name that is already gone gives false, not an error.
  EXPECT_FALSE(folder.remove_file("intent"));
  fs::create_directory(dir() / "sub");
  EXPECT_EQ(errno_of([&] { folder.remove_file("sub"); }), EISDIR);
}

TEST_F(FolderFdTest, ListsEntriesWithTheirKindsWithoutFollowingLinks) {
  const FolderFd folder = FolderFd::open(dir());
  write(dir() / "file", "x");
  fs::create_directory(dir() / "sub");
  fs::create_directory_symlink(elsewhere(), dir() / "link");
  ASSERT_EQ(::mkfifo((dir() / "pipe").c_str(), 0600), 0);
  std::map<std::string, FolderFd::EntryKind> found;
  // Directory order is not fixed, so the entries go into a map before comparing. The exact match
  // also shows that "." and ".." are not listed.
  for (const FolderFd::Entry& entry : folder.entries()) found[entry.name] = entry.kind;
  EXPECT_EQ(found, (std::map<std::string, FolderFd::EntryKind>{{"file", FolderFd::EntryKind::kFile},
                                                               {"link", FolderFd::EntryKind::kLink},
                                                               {"pipe", FolderFd::EntryKind::kOther},
                                                               {"sub", FolderFd::EntryKind::kFolder}}));
  // The map would merge a name listed twice, so the count is checked apart. This second call also
  // shows that a listing starts from the beginning again.
  EXPECT_EQ(folder.entries().size(), 4U);
}

// The fault a path-based writer has: the folder swapped for a link between
// the check and the write. The open folder keeps writing where it was.
TEST_F(FolderFdTest, AFolderSwappedForALinkAfterOpeningRedirectsNothing) {
  const FolderFd folder = FolderFd::open(dir());
  // The descriptor stays with the directory itself, not its name: after these two lines the old
  // path leads to elsewhere, while the open folder is the one now called moved.
  fs::rename(dir(), temp_.path() / "moved");
  fs::create_directory_symlink(elsewhere(), dir());
  folder.create_file("written", "here");
  EXPECT_EQ(contents(temp_.path() / "moved" / "written"), "here");
  EXPECT_FALSE(fs::exists(elsewhere() / "written"));
}

TEST_F(FolderFdTest, NamesMustBeOneComponent) {
  const FolderFd folder = FolderFd::open(dir());
  // The explicit length 3 keeps the NUL inside the name; built from the bare literal, the string
  // would stop at "a", which is a valid name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW((void)folder.read(name, 1), ValueError) << name;
    EXPECT_THROW(folder.create_file(name, "x"), ValueError) << name;
  }
}

TEST_F(FolderFdTest, AMissingFolderIsFileNotFound) {
  // Unlike open_folder, which returns an empty result for a missing child, opening by path raises.
  EXPECT_THROW((void)FolderFd::open(temp_.path() / "absent"), FileNotFoundError);
}

}  // namespace
}  // namespace elvarin::core
