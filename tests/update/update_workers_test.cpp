// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_workers.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json/json.h"
#include "net/in_memory_transport.h"
#include "net_port/transport_error.h"
#include "support/temp_dir.h"
#include "update/stage_installer.h"
#include "update/update_error.h"
#include "update_fakes.h"

namespace elvarin::update {
namespace {

using testing::signed_by;

constexpr const char* kRunningExe = "/opt/elvarin/Elvarin.exe";

// What one worker reported: nothing yet, its result, or a failure message.
template <class Result>
struct Report {
  int calls = 0;
  std::optional<Result> finished;
  std::optional<std::string> failed;
};

core::json::Value offered(const std::string& version) {
  core::json::Value document = core::json::Value::object();
  document["version"] = version;
  document["url"] = "https://downloads.example.com/a.exe";
  document["sha256"] = std::string(64, 'b');
  document["size_bytes"] = 10;
  return document;
}

class UpdateWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override { identities_.by_name["Elvarin.exe"] = signed_by("AA11"); }

  UpdateEnvironment environment(std::shared_ptr<net::HttpTransport> transport) {
    return UpdateEnvironment{kRunningExe, identities_.reader(), std::move(transport), {}};
  }

  Report<std::optional<UpdateManifest>> check(std::shared_ptr<net::HttpTransport> transport) {
    Report<std::optional<UpdateManifest>> report;
    UpdateCheckWorker worker(
        "https://api.example.com", "2.0.0", environment(std::move(transport)),
        [&](const std::optional<UpdateManifest>& manifest) {
          ++report.calls;
          report.finished = manifest;
        },
        [&](const std::string& message) {
          ++report.calls;
          report.failed = message;
        });
    worker.run();
    return report;
  }

  testing::FakeIdentities identities_;
  test_support::TempDir folder_;
};

TEST_F(UpdateWorkersTest, TheCheckReportsTheOfferOnce) {
  auto transport = std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{200, {}, core::json::dump(offered("2.1.0"), core::json::compact_utf8())};
  });
  const auto report = check(transport);
  EXPECT_EQ(report.calls, 1);
  ASSERT_TRUE(report.finished && *report.finished);
  EXPECT_EQ((*report.finished)->version, "2.1.0");
  EXPECT_EQ(transport->requests().at(0).url, "https://api.example.com/v1/releases/windows");
}

TEST_F(UpdateWorkersTest, TheCheckReportsNoUpdateAsFinishedWithoutAManifest) {
  const auto report = check(std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{204, {}, {}};
  }));
  EXPECT_EQ(report.calls, 1);
  ASSERT_TRUE(report.finished);
  EXPECT_FALSE(*report.finished);
}

TEST_F(UpdateWorkersTest, AnUnsignedBuildNeverAsks) {
  identities_.by_name.clear();
  auto transport = std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{204, {}, {}};
  });
  const auto report = check(transport);
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.failed, kBuildUnsigned);
  EXPECT_EQ(transport->request_count(), 0u);
}

TEST_F(UpdateWorkersTest, InstallAndLaunchRunTheStagedInstaller) {
  auto transport = std::make_shared<testing::StreamingTransport>();
  transport->body.bytes = 4096;
  const UpdateManifest manifest{"2.1.0", "https://downloads.example.com/a.exe", transport->body.hex_digest(), 4096};
  identities_.by_name[installer_file_name(manifest)] = signed_by("AA11");

  Report<std::filesystem::path> installed;
  UpdateInstallWorker(
      manifest, folder_.path(), environment(transport),
      [&](const auto& path) { ++installed.calls, installed.finished = path; },
      [&](const std::string& message) { ++installed.calls, installed.failed = message; })
      .run();
  ASSERT_EQ(installed.calls, 1);
  ASSERT_TRUE(installed.finished) << installed.failed.value_or("");
  EXPECT_EQ(*installed.finished, folder_.path() / "updates" / "Elvarin-2.1.0-Setup.exe");

  auto launch = [&](UpdateEnvironment env) {
    Report<bool> report;
    UpdateLaunchWorker(
        manifest, *installed.finished, std::move(env), [&] { ++report.calls, report.finished = true; },
        [&](const std::string& message) { ++report.calls, report.failed = message; })
        .run();
    return report;
  };

  // The platform has no starter: nothing is started and the reason is given.
  const auto unavailable = launch(environment(transport));
  EXPECT_EQ(unavailable.calls, 1);
  EXPECT_EQ(unavailable.failed, kInstallerUnavailable);

  std::vector<std::filesystem::path> started;
  auto with_starter = environment(transport);
  with_starter.starter = [&](const std::filesystem::path& file, const auto&) {
    started.push_back(file);
    return true;
  };
  const auto launched = launch(with_starter);
  EXPECT_EQ(launched.calls, 1);
  EXPECT_TRUE(launched.finished);
  EXPECT_EQ(started, std::vector<std::filesystem::path>{*installed.finished});

  // A file changed while it waited is deleted, never started.
  core::atomic_write_bytes(*installed.finished, std::string(4096, 'x'));
  const auto tampered = launch(with_starter);
  EXPECT_EQ(tampered.failed, kDigestMismatch);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*installed.finished));
}

TEST_F(UpdateWorkersTest, AnInstallFailureReportsItsOwnDescription) {
  auto transport = std::make_shared<testing::StreamingTransport>();
  transport->body.bytes = 4096;
  transport->drop_after_pieces = 0;
  Report<std::filesystem::path> report;
  UpdateInstallWorker(
      UpdateManifest{"2.1.0", "https://downloads.example.com/a.exe", std::string(64, 'c'), 4096}, folder_.path(),
      environment(transport), [&](const auto& path) { ++report.calls, report.finished = path; },
      [&](const std::string& message) { ++report.calls, report.failed = message; })
      .run();
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.failed, net::TransportError::message_for(net::TransportFailure::kReceive));
}

TEST(FailureMessageTest, FileSystemFailuresNeverNameThePath) {
  const auto message = failure_message(std::make_exception_ptr(std::filesystem::filesystem_error(
      "create_directories", "/home/someone/private", std::make_error_code(std::errc::permission_denied))));
  EXPECT_EQ(message.find("/home/someone"), std::string::npos);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(failure_message(std::make_exception_ptr(UpdateError(std::string(kSizeMismatch)))), kSizeMismatch);
}

}  // namespace
}  // namespace elvarin::update
