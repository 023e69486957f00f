// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The development backend serves real documents, search over what was
// said, and cited answers, so the whole program can be tried end to end.
#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "net/curl_transport.h"
#include "package_parts.h"
#include "support/fake_backend/fake_backend.h"

namespace elvarin::document_export {
namespace {

namespace fake = test_support::fake_backend;
using core::json::Value;

constexpr const char* kMeetingId = "0190b5a8-7b1e-7c3d-9f00-00000000c001";
constexpr const char* kSaid = "We agreed to ship the release on Friday (after review).";

std::string pdf_text(const std::string& pdf) {
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  if (!doc || doc->is_locked()) return {};
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    const poppler::byte_array utf8 = page->text().to_utf8();
    text.append(utf8.begin(), utf8.end());
  }
  return text;
}

class ServedDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    const std::string account = fake::AccountStore::kSeededId;
    backend.state().meetings().insert(
        account,
        {{"id", kMeetingId}, {"title", "Release <review> & plan"}, {"started_at", "2026-12-28T09:00:00+00:00"}});
    Value segments = Value::array();
    segments.push_back(Value{{"start", 0.0}, {"end", 1.0}, {"text", "Hello everyone."}, {"speaker", "You"}});
    segments.push_back(Value{{"start", 1.0}, {"end", 3.0}, {"text", kSaid}, {"speaker", "Remote"}});
    backend.state().content().put_transcript(account, kMeetingId, Value{{"segments", segments}});
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.authority = [account](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{account, sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
  }
  void TearDown() override {
    client.reset();
    backend.stop();
  }

  fake::FakeBackend backend;
  std::unique_ptr<api::ElvarinClient> client;
};

TEST_F(ServedDocumentsTest, PdfAndWordHoldTheTitleAndEveryLineSaid) {
  api::ContentRoutes routes = api::content_routes(*client);
  const std::string pdf = routes.download_meeting_document(kMeetingId, {.format = "pdf"});
  const std::string text = pdf_text(pdf);
  EXPECT_NE(text.find("Release <review> & plan"), std::string::npos) << text;
  EXPECT_NE(text.find("Remote: We agreed to ship the release on Friday (after review)."), std::string::npos) << text;

  const std::string word = routes.download_meeting_document(kMeetingId, {.format = "docx"});
  const auto parts = unpack(std::as_bytes(std::span(word.data(), word.size())));
  ASSERT_TRUE(parts.contains("word/document.xml"));
  ASSERT_TRUE(parts.contains("[Content_Types].xml"));
  const Part document(parts.at("word/document.xml"));
  ASSERT_TRUE(document.parsed());
  const auto paragraphs = document.strings("//w:p");
  ASSERT_EQ(paragraphs.size(), 3u);
  EXPECT_EQ(paragraphs[0], "Release <review> & plan");
  EXPECT_EQ(paragraphs[2], std::string("Remote: ") + kSaid);
}

TEST_F(ServedDocumentsTest, AManyLinePdfRunsOverSeveralPagesAndKeepsEveryLine) {
  Value segments = Value::array();
  for (int i = 0; i < 130; ++i) {
    segments.push_back(Value{{"start", i}, {"end", i + 1}, {"text", "line " + std::to_string(i)}, {"speaker", "You"}});
  }
  backend.state().content().put_transcript(fake::AccountStore::kSeededId, kMeetingId, Value{{"segments", segments}});
  const std::string pdf = api::content_routes(*client).download_meeting_document(kMeetingId, {.format = "pdf"});
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->pages(), 3);
  const std::string text = pdf_text(pdf);
  for (int i : {0, 47, 48, 129}) EXPECT_NE(text.find("line " + std::to_string(i)), std::string::npos) << i;
}

TEST_F(ServedDocumentsTest, SearchFindsAWordSaidAndAskCitesWhereItWasSaid) {
  api::ContentRoutes routes = api::content_routes(*client);
  const api::RemoteMeetingSearchPage page = routes.search_meetings({.q = "friday"});
  ASSERT_EQ(page.hits.size(), 1u);
  EXPECT_EQ(page.hits[0].kind, "transcript");
  EXPECT_EQ(page.hits[0].snippet, kSaid);
  EXPECT_EQ(page.hits[0].speaker, "Remote");
  EXPECT_TRUE(routes.search_meetings({.q = "nowhere"}).hits.empty());

  const api::RemoteAskResponse cited = routes.ask_meetings({.question = "When do we ship the release?"});
  EXPECT_FALSE(cited.insufficient_evidence);
  ASSERT_EQ(cited.citations.size(), 1u);
  EXPECT_EQ(cited.citations[0].meeting_id, kMeetingId);
  EXPECT_EQ(cited.citations[0].excerpt, kSaid);

  const api::RemoteAskResponse other =
      routes.ask_meetings({.question = "When do we ship?", .scope = "meeting", .meeting_id = "other"});
  EXPECT_TRUE(other.insufficient_evidence);
  EXPECT_TRUE(other.citations.empty());
}

}  // namespace
}  // namespace elvarin::document_export
