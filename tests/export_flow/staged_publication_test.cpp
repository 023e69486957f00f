// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/staged_publication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "document_export/export_errors.h"
#include "export_flow_fixtures.h"
#include "publication_disk.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::export_flow {
namespace {

using document_export::ExportAuthorityLost;

// The publication in its three phases, with every write and sync counted
// so each phase's file work can be told apart.
struct StagedPublicationTest : ::testing::Test {
  test_support::TempDir folder;
  test::StillAuthority authority;
  std::shared_ptr<const ExportAttempt> attempt = authority.capture();
  document_export::VerifiedExportSnapshot snapshot = test::snapshot();
  Disk disk;
  int writes = 0;
  int syncs = 0;
  int fail_sync_at = 0;  // 1-based; 0: never
  int write_errno = 0;   // non-zero: every write fails with it
  const std::string first = "first rendering";
  const std::string second = "second rendering";
  std::vector<ExportArtifact> artifacts{{".docx", view(first)}, {".pdf", view(second)}};

  PublishOptions options() {
    return PublishOptions{
        .zone = &test::kUtc,
        .write_call = [this](int fd, const char* data, std::size_t size) -> ssize_t {
          ++writes;
          if (write_errno != 0) {
            errno = write_errno;
            return -1;
          }
          return ::write(fd, data, size);
        },
        .sync_call =
            [this](int fd) {
              if (++syncs == fail_sync_at) {
                errno = EIO;
                return -1;
              }
              return ::fsync(fd);
            },
    };
  }
  StagedPublication stage() {
    return StagedPublication::stage(artifacts, snapshot, folder.path(), disk.gate(), options());
  }
  fs::path destination(std::string_view extension) const {
    return folder.path() / ("Weekly sync 2026-03-04 1030" + std::string(extension));
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder.path())) out.insert(entry.path().filename().string());
    return out;
  }
  std::size_t temporaries() const {
    std::size_t count = 0;
    for (const std::string& name : names()) count += name.front() == '.' ? 1 : 0;
    return count;
  }
};

TEST_F(StagedPublicationTest, StagingWritesAndSyncsTheTemporariesAndTheCommitOnlyRenames) {
  write(destination(".pdf"), "an older file");
  StagedPublication staged = stage();
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(temporaries(), 2u);
  EXPECT_TRUE(staged.replaces_files());
  EXPECT_EQ(read(destination(".pdf")), "an older file");

  const int writes_staged = writes;
  staged.commit(*attempt);
  EXPECT_EQ(writes, writes_staged);
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(disk.replace_calls, 2);
  staged.settle();
  EXPECT_EQ(read(destination(".docx")), first);
  EXPECT_EQ(read(destination(".pdf")), second);
  EXPECT_EQ(names(), (std::set<std::string>{"Weekly sync 2026-03-04 1030.docx", "Weekly sync 2026-03-04 1030.pdf"}));
  EXPECT_EQ(staged.destinations(), (std::vector<fs::path>{destination(".docx"), destination(".pdf")}));
}

TEST_F(StagedPublicationTest, NoFileInTheWayReplacesNothing) { EXPECT_FALSE(stage().replaces_files()); }

TEST_F(StagedPublicationTest, AStagedFileThatFailsToSyncLeavesNothingPublished) {
  write(destination(".docx"), "old docx");
  for (const int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    syncs = 0;
    fail_sync_at = failing;
    EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)stage(); }));
    EXPECT_EQ(disk.replace_calls, 0);
    EXPECT_EQ(names(), std::set<std::string>{"Weekly sync 2026-03-04 1030.docx"});
    EXPECT_EQ(read(destination(".docx")), "old docx");
  }
}

TEST_F(StagedPublicationTest, ACancelBetweenStagingAndTheRenameChangesNothing) {
  write(destination(".docx"), "old docx");
  StagedPublication staged = stage();
  authority.cancel.request_stop();
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { staged.commit(*attempt); }));
  EXPECT_EQ(disk.replace_calls, 0);
  EXPECT_EQ(temporaries(), 0u);
  const int writes_before = writes;
  staged.settle();
  EXPECT_EQ(writes, writes_before);  // nothing changed, so nothing to write back
  EXPECT_EQ(names(), std::set<std::string>{"Weekly sync 2026-03-04 1030.docx"});
  EXPECT_EQ(read(destination(".docx")), "old docx");
}

TEST_F(StagedPublicationTest, FilesLetGoBeforeTheCommitAreRemovedAndCannotBePublishedLater) {
  StagedPublication staged = stage();
  staged.settle();
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { staged.commit(*attempt); }));
  EXPECT_EQ(disk.replace_calls, 0);
  staged.settle();  // a second settle does nothing
  EXPECT_TRUE(names().empty());
}

TEST_F(StagedPublicationTest, AFailedCommitWritesNothingAndTheSettleWritesThePreviousFilesBack) {
  write(destination(".docx"), "old docx");
  write(destination(".pdf"), "old pdf");
  disk.fail_replace_at = 2;
  StagedPublication staged = stage();
  const int writes_staged = writes;
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { staged.commit(*attempt); }));
  EXPECT_EQ(writes, writes_staged);
  EXPECT_FALSE(fs::exists(destination(".docx")));  // unlinked by the gate, not yet back
  staged.settle();
  EXPECT_GT(writes, writes_staged);
  EXPECT_EQ(read(destination(".docx")), "old docx");
  EXPECT_EQ(read(destination(".pdf")), "old pdf");
  EXPECT_EQ(temporaries(), 0u);
  EXPECT_TRUE(disk.warnings.empty());
}

TEST_F(StagedPublicationTest, AReadOnlyFolderStagesNothing) {
  write(destination(".pdf"), "old pdf");
  fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
  // The superuser ignores the folder's mode, so the disk says it instead.
  if (::geteuid() == 0) write_errno = EROFS;
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { (void)stage(); }));
  fs::permissions(folder.path(), fs::perms::owner_all);
  EXPECT_EQ(disk.replace_calls, 0);
  EXPECT_EQ(names(), std::set<std::string>{"Weekly sync 2026-03-04 1030.pdf"});
  EXPECT_EQ(read(destination(".pdf")), "old pdf");
}

}  // namespace
}  // namespace elvarin::export_flow
