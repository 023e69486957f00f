// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/plain_export_server_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"
#include "net/curl_transport.h"
#include "net_port/transport_error.h"
#include "support/fake_backend/fake_backend.h"
#include "support/raised.h"
#include "support/temp_dir.h"

namespace elvarin::document_export {
namespace {

namespace fake = test_support::fake_backend;
using test_support::raised;

constexpr const char* kExportRoute = "/v1/meetings/{id}/export";
constexpr const char* kMeetingId = "0190b5a8-7b1e-7c3d-9f00-00000000b001";

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every name in the folder, so a left-over temporary shows.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ServerDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    backend.state().meetings().insert(fake::AccountStore::kSeededId, {{"id", kMeetingId}, {"title", "Weekly"}});
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
  }
  void TearDown() override {
    client.reset();
    backend.stop();
  }

  PublishOutcome save(ProfessionalExportFormat format, ExportSections sections = {},
                      std::string_view meeting_id = kMeetingId) {
    api::ContentRoutes routes = api::content_routes(*client);
    return save_server_document(routes, meeting_id, format, sections, destination, source.get_token());
  }
  void answer_export_with(fake::RouteResponse response) {
    backend.fail("GET", kExportRoute, fake::Fault::respond(std::move(response)));
  }
  // The destination holds exactly `bytes`, and nothing else is in its folder.
  void expect_only_destination(std::string_view bytes) {
    EXPECT_EQ(read_file(destination), bytes);
    EXPECT_EQ(names_in(destination.parent_path()), (std::vector<std::string>{"Weekly.pdf"}));
  }

  fake::FakeBackend backend;
  std::unique_ptr<api::ElvarinClient> client;
  test_support::TempDir dir;
  std::filesystem::path destination = dir.path() / "exports" / "2026" / "Weekly.pdf";
  std::stop_source source;
};

TEST_F(ServerDocumentTest, TheRenderedFileIsWrittenIntoNewFoldersWithNothingLeftBeside) {
  answer_export_with({200, {{"Content-Type", "application/pdf"}}, "%PDF-1.7\n% fake meeting document\n%%EOF\n"});
  EXPECT_EQ(save(ProfessionalExportFormat::PDF, {false, true}), PublishOutcome::kPublished);
  expect_only_destination("%PDF-1.7\n% fake meeting document\n%%EOF\n");
  struct stat info {};
  ASSERT_EQ(::stat(destination.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto sent = backend.requests_to("GET", std::string("/v1/meetings/") + kMeetingId + "/export");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Accept"), "application/pdf");
  EXPECT_EQ(sent[0].query(), "format=pdf&include_notes=false&include_transcript=true");
}

TEST_F(ServerDocumentTest, AnExistingFileIsReplacedWhole) {
  std::filesystem::create_directories(destination.parent_path());
  std::ofstream(destination) << std::string(4096, 'x');
  answer_export_with(fake::RouteResponse{200, {{"Content-Type", "application/pdf; charset=binary"}}, "%PDF-new"});
  EXPECT_EQ(save(ProfessionalExportFormat::PDF), PublishOutcome::kPublished);
  expect_only_destination("%PDF-new");
}

TEST_F(ServerDocumentTest, AWordFileAsksForTheWordType) {
  destination = destination.parent_path() / "Weekly.docx";
  EXPECT_EQ(save(ProfessionalExportFormat::WORD), PublishOutcome::kPublished);
  EXPECT_TRUE(read_file(destination).starts_with("PK"));
  EXPECT_EQ(backend.requests().back().header("Accept"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
}

// Each failure arrives before anything is created: the folders stay absent,
// and a file already there keeps its bytes.
TEST_F(ServerDocumentTest, AnswersThatAreNotADocumentWriteNothing) {
  struct Case {
    const char* name;
    fake::Fault fault;
    std::function<void(const std::function<void()>&)> expect_failure;
  };
  const auto invalid_document = [](const std::function<void()>& call) {
    const auto error = raised<api::ElvarinAPIError>(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "internal_error");
    EXPECT_EQ(error->detail(), "The server did not return a valid meeting document.");
  };
  const std::vector<Case> cases = {
      {"empty body", fake::Fault::respond({200, {{"Content-Type", "application/pdf"}}, ""}), invalid_document},
      {"wrong type", fake::Fault::respond({200, {{"Content-Type", "text/html"}}, "<html></html>"}), invalid_document},
      {"no type", fake::Fault::respond({200, {}, "%PDF-1.7"}), invalid_document},
      {"not found", fake::Fault::problem(404, "not_found", "Not found"),
       [](const std::function<void()>& call) { EXPECT_TRUE(raised<api::NotFoundError>(call)); }},
      {"dropped connection", fake::Fault::dropped_connection(),
       [](const std::function<void()>& call) { EXPECT_TRUE(raised<net::TransportError>(call)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.fail("GET", kExportRoute, c.fault, fake::Times::kAlways);
    c.expect_failure([&] { save(ProfessionalExportFormat::PDF); });
    EXPECT_FALSE(std::filesystem::exists(destination.parent_path()));
    backend.clear_faults();
  }

  std::filesystem::create_directories(destination.parent_path());
  std::ofstream(destination) << "kept";
  answer_export_with(fake::RouteResponse{200, {{"Content-Type", "application/pdf"}}, ""});
  EXPECT_TRUE(raised<api::ElvarinAPIError>([&] { save(ProfessionalExportFormat::PDF); }));
  expect_only_destination("kept");
}

TEST_F(ServerDocumentTest, AnUnknownMeetingWritesNothing) {
  EXPECT_TRUE(raised<api::NotFoundError>(
      [&] { save(ProfessionalExportFormat::PDF, {}, "0190b5a8-7b1e-7c3d-9f00-00000000ffff"); }));
  EXPECT_FALSE(std::filesystem::exists(destination.parent_path()));
}

class PublishServerDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(destination) << "previous"; }

  void expect_untouched() {
    EXPECT_EQ(read_file(destination), "previous");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Weekly.pdf"}));
  }

  test_support::TempDir dir;
  std::filesystem::path destination = dir.path() / "Weekly.pdf";
  std::stop_source source;
};

TEST_F(PublishServerDocumentTest, ACancelSetBeforeTheWriteKeepsTheDestination) {
  source.request_stop();
  EXPECT_EQ(publish_server_document(destination, "%PDF-new", source.get_token()), PublishOutcome::kCancelled);
  expect_untouched();
}

TEST_F(PublishServerDocumentTest, ACancelDuringTheBodyKeepsTheDestination) {
  // Half the body goes out, the person cancels, the rest goes out.
  std::size_t calls = 0;
  const core::WriteCall halves = [&](int fd, const char* data, std::size_t size) -> ssize_t {
    if (++calls == 1) {
      const std::size_t half = size / 2;
      const ssize_t written = ::write(fd, data, half);
      source.request_stop();
      return written;
    }
    return ::write(fd, data, size);
  };
  EXPECT_EQ(publish_server_document(destination, std::string(1 << 16, 'd'), source.get_token(), halves),
            PublishOutcome::kCancelled);
  EXPECT_GE(calls, 2u);
  expect_untouched();
}

TEST_F(PublishServerDocumentTest, AFailedWriteRemovesTheTemporaryAndReachesTheCaller) {
  const core::WriteCall full_disk = [](int, const char*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  const auto error =
      raised<core::OSError>([&] { publish_server_document(destination, "%PDF-new", source.get_token(), full_disk); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->errno_value(), ENOSPC);
  expect_untouched();
}

TEST_F(PublishServerDocumentTest, WithoutACancelTheBytesArePublished) {
  EXPECT_EQ(publish_server_document(destination, "%PDF-new", source.get_token()), PublishOutcome::kPublished);
  EXPECT_EQ(read_file(destination), "%PDF-new");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Weekly.pdf"}));
}

}  // namespace
}  // namespace elvarin::document_export
