// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/publish_export.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "document_export/document_model.h"
#include "document_export/export_errors.h"
#include "document_export/word_writer.h"
#include "export_flow_fixtures.h"
#include "publication_disk.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::export_flow {
namespace {

namespace fs = std::filesystem;
using document_export::ExportAuthorityLost;

struct PublishExportTest : ::testing::Test {
  test_support::TempDir folder;
  test::StillAuthority authority;
  std::shared_ptr<const ExportAttempt> attempt = authority.capture();
  document_export::VerifiedExportSnapshot snapshot = test::snapshot();
  Disk disk;
  PublishOptions options{.zone = &test::kUtc};
  const std::string first = "first rendering";
  const std::string second = "second rendering";
  std::vector<ExportArtifact> artifacts{{".docx", view(first)}, {".pdf", view(second)}};

  fs::path destination(std::string_view extension) const {
    return folder.path() / ("Weekly sync 2026-03-04 1030" + std::string(extension));
  }
  std::vector<fs::path> publish() {
    return publish_export(artifacts, snapshot, folder.path(), *attempt, disk.gate(), options);
  }
  // Every name in the folder, hidden temporaries included.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder.path())) out.insert(entry.path().filename().string());
    return out;
  }
  void expect_only(std::set<std::string> expected) const { EXPECT_EQ(names(), expected); }
};

TEST_F(PublishExportTest, PublishesARealDocumentBesidesAnotherAndLeavesNothingElse) {
  const std::vector<std::uint8_t> docx =
      document_export::render_docx(document_export::build_document(snapshot, test::kUtc));
  artifacts = {{".docx", docx}, {".pdf", view(second)}};
  write(destination(".pdf"), "an older file");
  const std::vector<fs::path> published = publish();
  EXPECT_EQ(published, (std::vector<fs::path>{destination(".docx"), destination(".pdf")}));
  EXPECT_TRUE(read(destination(".docx")) == std::string(docx.begin(), docx.end()));
  EXPECT_EQ(read(destination(".pdf")), second);
  EXPECT_EQ(fs::status(destination(".docx")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  expect_only({"Weekly sync 2026-03-04 1030.docx", "Weekly sync 2026-03-04 1030.pdf"});
  EXPECT_TRUE(disk.warnings.empty());
}

TEST_F(PublishExportTest, DestinationsEqualAfterCaseFoldingAreRefusedBeforeAnythingIsWritten) {
  artifacts = {{".docx", view(first)}, {".DOCX", view(second)}};
  const auto error = test_support::raised<core::ValueError>([&] { publish(); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Duplicate export destination");
  expect_only({});
}

TEST_F(PublishExportTest, ARefusedFinalCheckChangesNoDestinationAndRestoresNothing) {
  write(destination(".docx"), "old docx");
  write(destination(".pdf"), "old pdf");
  ++authority.boundary;
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { publish(); }));
  EXPECT_EQ(disk.replace_calls, 0);  // neither published nor restored
  EXPECT_EQ(read(destination(".docx")), "old docx");
  EXPECT_EQ(read(destination(".pdf")), "old pdf");
  expect_only({"Weekly sync 2026-03-04 1030.docx", "Weekly sync 2026-03-04 1030.pdf"});
  EXPECT_TRUE(disk.warnings.empty());
}

TEST_F(PublishExportTest, ASecondReplacementThatFailsPutsBothPreviousFilesBack) {
  write(destination(".docx"), "old docx");
  write(destination(".pdf"), "old pdf");
  disk.fail_replace_at = 2;
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { publish(); }));
  EXPECT_EQ(disk.unlinked.front(), destination(".docx"));  // the published one goes first
  EXPECT_EQ(read(destination(".docx")), "old docx");
  EXPECT_EQ(read(destination(".pdf")), "old pdf");
  expect_only({"Weekly sync 2026-03-04 1030.docx", "Weekly sync 2026-03-04 1030.pdf"});
  EXPECT_TRUE(disk.warnings.empty());
}

TEST_F(PublishExportTest, AFailedPublicationOfNewFilesLeavesTheFolderEmpty) {
  disk.fail_replace_at = 2;
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { publish(); }));
  expect_only({});
}

TEST_F(PublishExportTest, AFailureThatIsNotTheDisksPassesUnchanged) {
  disk.fail_replace_at = 1;
  disk.replace_failure = [] { throw core::RuntimeError("interrupted"); };
  const auto error = test_support::raised<core::RuntimeError>([&] { publish(); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "interrupted");
  expect_only({});
}

TEST_F(PublishExportTest, AnUnlinkRefusedDuringCleanupWarnsOnceAndCleanupGoesOn) {
  disk.fail_replace_at = 2;
  disk.unlink_refused = {destination(".docx")};
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { publish(); }));
  EXPECT_EQ(disk.warnings, std::vector<std::string>{"Export publication cleanup failed"});
  // The second temporary is gone all the same; only the published file stayed.
  expect_only({"Weekly sync 2026-03-04 1030.docx"});
}

TEST_F(PublishExportTest, ARestoreThatFailsWarnsAndTheNextPathIsStillRestored) {
  write(destination(".docx"), "old docx");
  write(destination(".pdf"), "old pdf");
  // The second replacement fails, and so does the first restore (the .docx's).
  int calls_seen = 0;
  const PublicationGate inner = disk.gate();
  const PublicationGate gate(
      [&](const fs::path& source, const fs::path& destination) {
        ++calls_seen;
        if (calls_seen == 2 || calls_seen == 3) throw core::OSError("No space left.", ENOSPC);
        replace_file(source, destination);
      },
      inner.unlink(), inner.warn());
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>(
      [&] { publish_export(artifacts, snapshot, folder.path(), *attempt, gate, options); }));
  EXPECT_EQ(disk.warnings, std::vector<std::string>{"Export publication restore failed"});
  EXPECT_FALSE(fs::exists(destination(".docx")));  // unlinked, and its restore failed
  EXPECT_EQ(read(destination(".pdf")), "old pdf");
  expect_only({"Weekly sync 2026-03-04 1030.pdf"});
}

TEST_F(PublishExportTest, AFullDiskWhileStagingRemovesEveryTemporaryAndPublishesNothing) {
  write(destination(".docx"), "old docx");
  int writes = 0;
  options.write_call = [&](int fd, const char* data, std::size_t size) -> ssize_t {
    if (++writes == 2) {
      errno = ENOSPC;
      return -1;
    }
    return ::write(fd, data, size);
  };
  EXPECT_TRUE(test_support::raised<ExportAuthorityLost>([&] { publish(); }));
  EXPECT_EQ(disk.replace_calls, 0);
  EXPECT_EQ(read(destination(".docx")), "old docx");
  expect_only({"Weekly sync 2026-03-04 1030.docx"});
}

TEST_F(PublishExportTest, TemporariesAreHiddenBesideTheirTargetsAndNamedAfterTheStem) {
  std::vector<std::string> sources;
  const PublicationGate inner = disk.gate();
  const PublicationGate gate(
      [&](const fs::path& source, const fs::path& destination) {
        sources.push_back(source.filename().string());
        EXPECT_EQ(source.parent_path(), destination.parent_path());
        replace_file(source, destination);
      },
      inner.unlink(), inner.warn());
  publish_export(artifacts, snapshot, folder.path(), *attempt, gate, options);
  ASSERT_EQ(sources.size(), 2u);
  for (const std::string& name : sources) {
    const std::string prefix = ".Weekly sync 2026-03-04 1030.";
    ASSERT_EQ(name.size(), prefix.size() + 16 + 4) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  }
  EXPECT_NE(sources[0], sources[1]);
}

}  // namespace
}  // namespace elvarin::export_flow
