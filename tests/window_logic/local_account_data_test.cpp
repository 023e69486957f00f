// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/local_account_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "scripted_store.h"
#include "support/temp_dir.h"

namespace elvarin::window_logic {
namespace {

using testing::Answer;
namespace fs = std::filesystem;

// Tests local_account_data_present, which decides from the store and the data folder whether an
// account has left anything on this device. The first suite keeps the folder empty and scripts the
// store's answers; the second keeps the store at its defaults and changes the files. Both follow
// one rule: a failed check counts as data, so only a clear absence gives false.
struct StoreCase {
  const char* name;
  // Decides alone unless it is kNotOffered; only then are the meetings and folders listed.
  Answer has_local;
  Answer meetings;
  Answer folders;
  bool present;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class StoreProbeTest : public ::testing::TestWithParam<StoreCase> {};

// An empty data folder, so only the store decides.
TEST_P(StoreProbeTest, AnyRowOrDoubtCountsAsData) {
  // Lives until the end of the test, so the path copied into config stays valid during the probe.
  const test_support::TempDir dir;
  core::AppConfig config;
  config.data_dir = dir.path().string();
  testing::ScriptedStore store;
  store.has_local = GetParam().has_local;
  store.meetings = GetParam().meetings;
  store.folders = GetParam().folders;
  EXPECT_EQ(local_account_data_present(config, store), GetParam().present);
}

// "none_reported" scripts data in both listings and still expects false, which proves that they
// are not consulted once the probe has answered. The failing rows expect true because an error
// cannot show that the store is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreProbeTest,
    ::testing::Values(StoreCase{"rows_reported", Answer::kData, Answer::kEmpty, Answer::kEmpty, true},
                      StoreCase{"probe_fails", Answer::kFails, Answer::kEmpty, Answer::kEmpty, true},
                      // A store that answers the probe is not listed as well.
                      StoreCase{"none_reported", Answer::kEmpty, Answer::kData, Answer::kData, false},
                      StoreCase{"listed_meeting", Answer::kNotOffered, Answer::kData, Answer::kEmpty, true},
                      StoreCase{"listed_folder", Answer::kNotOffered, Answer::kEmpty, Answer::kData, true},
                      StoreCase{"listing_fails", Answer::kNotOffered, Answer::kFails, Answer::kEmpty, true},
                      StoreCase{"folder_listing_fails", Answer::kNotOffered, Answer::kEmpty, Answer::kFails, true},
                      StoreCase{"listed_empty", Answer::kNotOffered, Answer::kEmpty, Answer::kEmpty, false}),
    [](const auto& info) { return std::string(info.param.name); });

class DataFolderProbeTest : public ::testing::Test {
 protected:
  DataFolderProbeTest() { config_.data_dir = dir_.path().string(); }
  bool present() { return local_account_data_present(config_, store_); }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before present() looks at it.
  void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

  // Declared before config_ and store_, and already created when the constructor reads its path.
  test_support::TempDir dir_;
  core::AppConfig config_;
  testing::ScriptedStore store_;
};

TEST_F(DataFolderProbeTest, AnEmptyFolderHoldsNoData) {
  EXPECT_FALSE(present());
  // The recordings folder counts by what it holds, so its mere existence is not data.
  fs::create_directory(dir_.path() / "recording-recovery");
  EXPECT_FALSE(present());
}

TEST_F(DataFolderProbeTest, AnyNonEmptyAccountCacheCounts) {
  for (const char* name : {"note_styles.json", "custom_vocabulary.json", "pending-remote-meeting-cleanup.json"}) {
    write(dir_.path() / name, "");
    EXPECT_FALSE(present()) << name << " empty";
    // Two bytes are enough: the size decides, not the content, so even an empty JSON list counts.
    write(dir_.path() / name, "[]");
    EXPECT_TRUE(present()) << name;
    // Leaves the next name as the only candidate, so each file is shown to count by itself.
    fs::remove(dir_.path() / name);
  }
}

TEST_F(DataFolderProbeTest, ALeftoverRecordingCounts) {
  // The recording's own folder is empty; an entry inside recording-recovery is enough.
  fs::create_directories(dir_.path() / "recording-recovery" / "0190f4c2-5b7e-7a10-8000-0000000000aa");
  EXPECT_TRUE(present());
}

TEST_F(DataFolderProbeTest, ARecordingPathThatIsNoFolderDoesNotCount) {
  write(dir_.path() / "recording-recovery", "x");
  EXPECT_FALSE(present());
}

TEST_F(DataFolderProbeTest, AFolderThatCannotBeReadCounts) {
  // Root can list a folder whatever its mode, so the failure this test needs would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path recordings = dir_.path() / "recording-recovery";
  fs::create_directory(recordings);
  fs::permissions(recordings, fs::perms::none);
  EXPECT_TRUE(present());
  // Restores access so that the temporary tree can be listed and removed afterwards.
  fs::permissions(recordings, fs::perms::owner_all);
}

TEST_F(DataFolderProbeTest, ADataFolderThatIsAFileCounts) {
  // stat through a file fails with ENOTDIR, which is not absence.
  write(dir_.path() / "file", "x");
  config_.data_dir = (dir_.path() / "file").string();
  EXPECT_TRUE(present());
}

TEST_F(DataFolderProbeTest, APathTheSystemRefusesCounts) {
  // A name longer than any file system allows: stat fails, but not as absence.
  config_.data_dir = (dir_.path() / std::string(300, 'n')).string();
  EXPECT_TRUE(present());
}

TEST_F(DataFolderProbeTest, WithoutADataFolderOnlyTheStoreDecides) {
  write(dir_.path() / "note_styles.json", "[]");
  // The file written above would count if the folder were still configured. With an empty data_dir
  // the file checks drop out, and the answer follows the store from false to true.
  config_.data_dir.clear();
  EXPECT_FALSE(present());
  store_.has_local = Answer::kData;
  EXPECT_TRUE(present());
}

}  // namespace
}  // namespace elvarin::window_logic
