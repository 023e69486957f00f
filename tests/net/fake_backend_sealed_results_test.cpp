// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The fake service's finished transcription and notes for a sealed account
// are held and served only as envelopes to the account's registered user
// key; a plaintext account's stay as they were.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "crypto/base64url.h"
#include "crypto/sealed_envelope.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

using core::json::Value;

constexpr const char* kMeetingId = "0190b5a8-7b1e-7c3d-9f00-0000000000f1";
constexpr const char* kKeyId = "0190b5a8-7b1e-7c3d-9f00-0000000000f2";

struct X25519Pair {
  std::array<std::byte, 32> private_key{};
  std::array<std::byte, 32> public_key{};
};

X25519Pair x25519_pair() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                                                          &EVP_PKEY_free);
  if (!key) throw std::runtime_error("no X25519 key");
  X25519Pair pair;
  std::size_t length = 32;
  EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.private_key.data()), &length);
  length = 32;
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.public_key.data()), &length);
  return pair;
}

struct ModeCase {
  const char* mode;
  bool sealed;
  friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.mode; }
};

class FakeBackendSealedResultsTest : public ::testing::TestWithParam<ModeCase> {
 protected:
  void SetUp() override {
    backend.start();
    backend.keys().with([&](KeyStore::Data& data) {
      KeyStore::Account& account = data.accounts[AccountStore::kSeededId];
      account.sealing.content_mode = GetParam().mode;
      account.user_key = Value{{"key_id", kKeyId}, {"public_key", crypto::encode_base64url(keys.public_key)}};
    });
  }

  std::pair<int, Value> call(const std::string& method, const std::string& path, const Value& body = Value(),
                             const std::string& key = {}) {
    // The request only views its body.
    const std::string text = body.is_null() ? std::string() : body.dump();
    net::HttpRequest request;
    request.method = method;
    request.url = backend.url(path);
    if (!body.is_null()) {
      request.body = text;
      request.headers.push_back({"Content-Type", "application/json"});
    }
    if (!key.empty()) request.headers.push_back({"Idempotency-Key", key});
    request.headers.push_back({"Authorization", "Bearer " + backend.accounts().seeded().tokens.access_token});
    request.timeouts.connect = std::chrono::seconds{5};
    request.timeouts.idle = std::chrono::seconds{10};
    const auto response = net::fetch(transport, request);
    return {response.head.status, response.body.empty() ? Value() : Value::parse(response.body)};
  }

  // The meeting transcribed and given notes, both finished by the polls.
  void finish_jobs() {
    ASSERT_EQ(call("POST", "/v1/meetings",
                   Value{{"id", kMeetingId},
                         {"started_at", "2025-03-01T09:00:00+01:00"},
                         {"source", "win-dual"},
                         {"title", nullptr},
                         {"participant_notification_confirmed", true}})
                  .first,
              201);
    const std::string meeting = std::string("/v1/meetings/") + kMeetingId;
    ASSERT_EQ(call("POST", meeting + "/transcribe", Value{{"vocabulary", Value::array()}, {"language", nullptr}}, "t-1")
                  .first,
              202);
    ASSERT_EQ(call("POST", meeting + "/notes", Value::object(), "n-1").first, 202);
    for (int poll = 0; poll < 2; ++poll) ASSERT_EQ(call("GET", meeting).first, 200);
  }

  Value opened(const Value& envelope, const std::string& obj) {
    const Value trusted{{"obj", obj},        {"id", kMeetingId}, {"acct", AccountStore::kSeededId},
                        {"own", "personal"}, {"gen", 0},         {"mke", 0},
                        {"uk_kid", kKeyId}};
    const security::SecureBytes plaintext = crypto::read_envelope(envelope, trusted, keys.private_key);
    return Value::parse(std::string(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  }

  X25519Pair keys = x25519_pair();
  FakeBackend backend;
  net::CurlTransport transport;
};

TEST_P(FakeBackendSealedResultsTest, FinishedContentIsServedInTheAccountsRepresentation) {
  finish_jobs();
  if (HasFatalFailure()) return;
  const std::string meeting = std::string("/v1/meetings/") + kMeetingId;
  const auto [transcript_status, transcript] = call("GET", meeting + "/transcript");
  const auto [notes_status, notes] = call("GET", meeting + "/notes");
  ASSERT_EQ(transcript_status, 200);
  ASSERT_EQ(notes_status, 200);
  const auto [meeting_status, record] = call("GET", meeting);
  ASSERT_EQ(meeting_status, 200);
  EXPECT_EQ(record.at("transcript_status"), "final");
  EXPECT_EQ(record.at("notes_status"), "ready");
  EXPECT_TRUE(record.at("title").is_null());
  const auto content = backend.state().content().transcript(AccountStore::kSeededId, kMeetingId);

  if (!GetParam().sealed) {
    EXPECT_EQ(transcript.at("representation"), "plaintext");
    EXPECT_EQ(transcript.at("segments").at(0).at("text"), "Hello everyone.");
    EXPECT_EQ(notes.at("notes").at("summary"), "A short meeting.");
    EXPECT_FALSE(record.contains("content_state"));
    EXPECT_TRUE(content.has_value());
    return;
  }
  EXPECT_FALSE(content.has_value()) << "nothing of it stays in the clear";
  EXPECT_FALSE(backend.state().content().notes(AccountStore::kSeededId, kMeetingId).has_value());
  ASSERT_EQ(transcript.at("representation"), "sealed");
  ASSERT_EQ(notes.at("representation"), "sealed");
  EXPECT_EQ(transcript.at("revision"), 1);
  EXPECT_EQ(transcript.dump().find("Hello everyone."), std::string::npos);
  const Value opened_transcript = opened(transcript.at("envelope"), "transcript");
  EXPECT_EQ(opened_transcript.at("segments").at(0).at("text"), "Hello everyone.");
  EXPECT_EQ(opened_transcript.at("status"), "final");
  EXPECT_FALSE(opened_transcript.contains("representation"));
  EXPECT_EQ(opened(notes.at("envelope"), "notes").at("notes").at("summary"), "A short meeting.");
  EXPECT_EQ(record.at("content_state").at("title"), (Value{{"revision", 0}, {"representation", "plaintext"}}));
  EXPECT_TRUE(record.at("title_envelope").is_null());
}

INSTANTIATE_TEST_SUITE_P(Modes, FakeBackendSealedResultsTest,
                         ::testing::Values(ModeCase{"plaintext", false}, ModeCase{"sealing", false},
                                           ModeCase{"sealed", true}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace elvarin::test_support::fake_backend
