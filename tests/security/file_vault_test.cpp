// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/file_vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "elvarin/build_settings.h"

namespace elvarin::security {
namespace {

namespace fs = std::filesystem;

// Runs FileVault against real files in a temporary folder, so contents, paths and permission bits
// are checked on disk. SetUp picks a root for the running test and clears it, each test puts its
// vault in a "vault" folder below that root, and TearDown removes the tree. In packaged builds
// SetUp skips the test before any path is chosen.
class FileVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (build::kPackagedBuild) {
      GTEST_SKIP() << "the development file vault is absent from packaged builds";
    }
    // Process id plus test name keeps parallel runs apart; the removal clears what an aborted run
    // with the same id may have left.
    root_ = fs::temp_directory_path() / ("elvarin-file-vault-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // Drops the file-type bits, so a regular file's 0100600 compares as 0600.
    return info.st_mode & 0777;
  }

  fs::path root_;
};

TEST_F(FileVaultTest, RoundTripsInPrivateFilesAndDeletesQuietly) {
  FileVault vault(root_ / "vault");
  EXPECT_FALSE(vault.get_secret("session").has_value());
  // Deleting a name that was never stored must not throw.
  vault.delete_secret("session");
  vault.set_secret("session", "one");
  vault.set_secret("session", "two");
  EXPECT_EQ(vault.get_secret("session")->text(), "two");
  vault.set_secret("empty", "");
  EXPECT_EQ(vault.get_secret("empty")->text(), "");
  EXPECT_EQ(mode_of(root_ / "vault"), 0700U);
  EXPECT_EQ(mode_of(vault.entry_path("session")), 0600U);
  vault.delete_secret("session");
  EXPECT_FALSE(vault.get_secret("session").has_value());
}

TEST_F(FileVaultTest, NamesNeverChooseThePathAndServicesStayApart) {
  FileVault vault(root_ / "vault");
  // Joined to the folder as plain paths, several of these names would leave it or name the folder
  // itself.
  for (const char* name : {"../escape", "/etc/passwd", "a/b", "..", "", "\n"}) {
    const fs::path path = vault.entry_path(name);
    EXPECT_EQ(path.parent_path(), root_ / "vault") << name;
    vault.set_secret(name, "x");
  }
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_ / "vault")) {
    ++files;
  }
  // Six names gave six files, so no two names share an entry, not even the empty one and the
  // newline.
  EXPECT_EQ(files, 6U);
  FileVault custody(root_ / "vault", "Elvarin.Custody");
  // Same folder, but the "a/b" stored above belongs to the other service and stays invisible here.
  EXPECT_FALSE(custody.get_secret("a/b").has_value());
  EXPECT_NE(custody.entry_path("x"), vault.entry_path("x"));
}

TEST_F(FileVaultTest, WidenedFolderIsTightenedAndFileFailuresAreUnavailable) {
  fs::create_directories(root_ / "vault");
  // Starts from 0777, so the 0700 below can only come from the vault.
  fs::permissions(root_ / "vault", fs::perms::all);
  FileVault vault(root_ / "vault");
  vault.set_secret("session", "v");
  EXPECT_EQ(mode_of(root_ / "vault"), 0700U);

  // A folder where the entry should be: not "absent", a failure.
  fs::remove(vault.entry_path("session"));
  fs::create_directory(vault.entry_path("session"));
  EXPECT_THROW(vault.get_secret("session"), KeyVaultUnavailable);
}

}  // namespace
}  // namespace elvarin::security
