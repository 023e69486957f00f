// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The custody store's file steps: which failures are damage and which are
// the file system's.
#include "custody/custody_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "support/temp_dir.h"

namespace {

// The errno every fsync in this process fails with; 0 passes them through.
std::atomic<int> fsync_failure{0};

}  // namespace

// Takes the place of the C library's fsync in this test program, so a file
// system that cannot sync (EINVAL) or fails (EIO) can be played.
extern "C" int fsync(int fd) {
  if (const int error = fsync_failure.load()) {
    errno = error;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace elvarin::custody {
namespace {

namespace fs = std::filesystem;
using core::FolderFd;

class FailingSync {
 public:
  explicit FailingSync(int error) { fsync_failure.store(error); }
  ~FailingSync() { fsync_failure.store(0); }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;
};

class CustodyFilesTest : public ::testing::Test {
 protected:
  test_support::TempDir temp_;
  CustodyFiles files_{temp_.path() / "checkpoints"};
};

TEST_F(CustodyFilesTest, AFileSystemThatCannotSyncIsAStorageFailure) {
  const FolderFd folder = files_.ensure_account(kAccount);
  std::ofstream(files_.root() / kAccount / "present") << "bytes";
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"create", [&] { CustodyFiles::create(folder, "created", "bytes"); }},
      {"write_durable", [&] { CustodyFiles::write_durable(folder, "durable", "bytes"); }},
      {"touch", [&] { CustodyFiles::touch(folder, "touched"); }},
      {"sync", [&] { CustodyFiles::sync(folder); }},
      {"ensure_account",
       [&] {
         fs::remove_all(files_.root() / kOtherAccount);
         files_.ensure_account(kOtherAccount);
       }},
  };
  for (const int error : {EINVAL, EIO, EROFS}) {
    for (const auto& [name, step] : steps) {
      SCOPED_TRACE(name + " errno " + std::to_string(error));
      const FailingSync failing(error);
      EXPECT_EQ(failure_of(step), "storage_failure");
    }
  }
  // Reads do not sync: they still work meanwhile.
  const FailingSync failing(EINVAL);
  EXPECT_EQ(CustodyFiles::read(folder, "present", 100, CustodyFailure::DOMAIN_CONFLICT), "bytes");
}

TEST_F(CustodyFilesTest, AnEntryPlantedWhereAFileBelongsIsCorrupt) {
  const FolderFd folder = files_.ensure_account(kAccount);
  const fs::path account = files_.root() / kAccount;
  fs::create_directory(account / "a_folder");
  ASSERT_EQ(::mkfifo((account / "a_fifo").c_str(), 0600), 0);
  for (const std::string name : {"a_folder", "a_fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of([&] { CustodyFiles::read(folder, name, 100, CustodyFailure::DOMAIN_CONFLICT); }), "corrupt");
  }
}

}  // namespace
}  // namespace elvarin::custody
