// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/fetch_update.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/raised.h"
#include "update/update_error.h"

namespace elvarin::update {
namespace {

namespace fb = test_support::fake_backend;
using core::json::Value;

Value manifest_document(const std::string& version) {
  Value document = Value::object();
  document["version"] = version;
  document["url"] = "https://downloads.example.com/Elvarin-" + version + "-Setup.exe";
  document["sha256"] = std::string(64, 'a');
  document["size_bytes"] = 4096;
  return document;
}

class FetchUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { backend_.start(); }
  void TearDown() override { backend_.stop(); }

  void answer(fb::RouteResponse response) {
    backend_.route("GET", std::string(kReleasesPath), [response](const fb::RouteRequest&) { return response; });
  }
  void offer(const std::string& version) { answer(fb::json_response(200, manifest_document(version))); }

  std::optional<UpdateManifest> fetch(const std::string& current = "2.0.0") {
    return fetch_update(backend_.base_url() + "/", current, &transport_);
  }
  std::string refusal(const std::string& current = "2.0.0") {
    const auto error = test_support::raised<UpdateError>([&] { fetch(current); });
    return error ? error->message() : std::string("(none)");
  }

  fb::FakeBackend backend_;
  net::CurlTransport transport_;
};

TEST_F(FetchUpdateTest, ReturnsAStrictUpgradeFromACredentialFreeIdentityRequest) {
  offer("2.1.0");
  const auto manifest = fetch();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "2.1.0");
  EXPECT_EQ(manifest->size_bytes, 4096);

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/releases/windows");
  EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_FALSE(requests[0].has_header("Cookie"));
}

TEST_F(FetchUpdateTest, NoContentOrNoUpgradeIsNoUpdate) {
  answer(fb::empty_response(204));
  EXPECT_FALSE(fetch());
  offer("2.0.0");
  EXPECT_FALSE(fetch("2.0.0"));
  offer("2.0.0-dev.1");
  EXPECT_FALSE(fetch("2.0.0"));
  offer("2.0.0");
  EXPECT_TRUE(fetch("2.0.0-dev.0"));
}

TEST_F(FetchUpdateTest, AnOwnTransportIsMadeWhenNoneIsGiven) {
  offer("3.0.0");
  const auto manifest = fetch_update(backend_.base_url(), "2.0.0");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, "3.0.0");
}

TEST_F(FetchUpdateTest, RefusesAnswersThatAreNotAPlainManifest) {
  answer(fb::problem_response(500, "internal", "Broken"));
  EXPECT_EQ(refusal(), kManifestStatus);

  // A redirect is an answer like any other: never followed.
  answer(fb::RouteResponse{302, {{"Location", "https://elsewhere.example.com/"}}, ""});
  EXPECT_EQ(refusal(), kManifestStatus);

  offer("2.1.0");
  backend_.fail("GET", std::string(kReleasesPath), fb::Fault::gzip());
  EXPECT_EQ(refusal(), "The update manifest used an unexpected content encoding.");

  backend_.fail("GET", std::string(kReleasesPath), fb::Fault::oversized_body(kMaxManifestBytes + 1));
  EXPECT_EQ(refusal(), "The update manifest exceeded its safe size limit.");
  backend_.fail("GET", std::string(kReleasesPath),
                fb::Fault::oversized_body(kMaxManifestBytes + 1, fb::Fault::Framing::kChunked));
  EXPECT_EQ(refusal(), "The update manifest exceeded its safe size limit.");
}

TEST_F(FetchUpdateTest, ManifestSentencesPassThroughUnchanged) {
  auto document = manifest_document("2.1.0");
  document["size_bytes"] = true;
  answer(fb::json_response(200, document));
  EXPECT_EQ(refusal(), kManifestSize);

  document = manifest_document("2.1.0");
  document["extra"] = 1;
  answer(fb::json_response(200, document));
  EXPECT_EQ(refusal(), kManifestShape);
}

TEST_F(FetchUpdateTest, OtherFailuresBecomeTheCheckSentence) {
  answer(fb::RouteResponse{200, {{"Content-Type", "application/json"}}, R"({"version": "2.1.0", "version": "2.2.0"})"});
  EXPECT_EQ(refusal(), kCheckFailed);  // duplicate members

  backend_.fail("GET", std::string(kReleasesPath), fb::Fault::malformed_body());
  EXPECT_EQ(refusal(), kCheckFailed);

  offer("2.1.0");
  EXPECT_EQ(refusal("not-a-version"), kCheckFailed);

  backend_.fail("GET", std::string(kReleasesPath), fb::Fault::dropped_connection());
  EXPECT_EQ(refusal(), kCheckFailed);
}

TEST(FetchUpdateOriginTest, PlainHttpOnlyReachesLoopback) {
  for (const char* service :
       {"http://elvarin.example.com", "http://192.168.1.2:8000/", "http://localhost.example.com", ""}) {
    const auto error = test_support::raised<UpdateError>([&] { fetch_update(service, "2.0.0"); });
    ASSERT_TRUE(error) << service;
    EXPECT_EQ(error->message(), kCheckNeedsHttps) << service;
  }
}

}  // namespace
}  // namespace elvarin::update
