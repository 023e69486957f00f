// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/session/token_store.h"
#include "api_errors/api_error.h"
#include "ask/ask_refusal.h"
#include "ask/ask_request.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/raised.h"

namespace elvarin::ask {
namespace {

using core::json::Value;
using sealing::ContentMode;
using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteResponse;

RouteResponse json_answer(int status, const Value& body, std::string type = "application/json") {
  return RouteResponse{status, {{"Content-Type", std::move(type)}}, body.dump()};
}

RouteResponse conflict(std::string_view code, Value extensions = Value::object()) {
  extensions["code"] = std::string(code);
  extensions["title"] = "Conflict";
  extensions["detail"] = "Server prose that never reaches the outcome.";
  extensions["status"] = 409;
  return json_answer(409, extensions, "application/problem+json");
}

class AskSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));

    EvidenceItem item;
    item.citation_id = "E1";
    item.meeting_id = "m1";
    item.chunk_id = "t0";
    item.kind = "transcript";
    item.text = "Das Budget steht. \u4F1A\u8BAE";
    item.meeting_title = "Meeting 1";
    item.started_at = "2024-06-11T09:00:00Z";
    item.speaker = "Speaker 1";
    item.start = 2.0;
    item.offered_revision = 5;
    evidence.items = {item};
    evidence.meeting_titles = {{"m1", "Meeting 1"}};
    evidence.local_titles = {{"m1", "Budget review"}};
    evidence.local_speakers = {{{"m1", "Speaker 1"}, "Dana"}};
    evidence.offered_revisions = {{"m1", 5}};
  }
  void TearDown() override { backend.stop(); }

  AskOutcome send(bool custody = true, ContentMode mode = ContentMode::SEALED) {
    return ask_with_evidence(*client, "Is the budget settled?", evidence, "all", std::nullopt, history, mode, custody);
  }
  std::vector<test_support::fake_backend::RecordedRequest> asks() const {
    return backend.requests_to("POST", "/v1/ask");
  }

  test_support::fake_backend::FakeBackend backend;
  std::unique_ptr<api::ElvarinClient> client;
  AskEvidence evidence;
  AskHistory history = {Value{{"role", "user"}, {"content", "And the plan?"}}};
};

TEST_F(AskSendTest, SendsTheMeasuredBodyOnceAndMapsTheCitations) {
  backend.fail(
      "POST", "/v1/ask",
      Fault::respond(json_answer(200, Value{{"answer", "Yes, Speaker 1 said so in Meeting 1."},
                                            {"citations", Value::array({Value{{"citation_id", "E1"},
                                                                              {"meeting_id", "not-local"},
                                                                              {"meeting_title", "Meeting 1"},
                                                                              {"started_at", "2024-06-11T09:00:00Z"},
                                                                              {"kind", "transcript"},
                                                                              {"excerpt", "Das Budget steht."},
                                                                              {"speaker", "Speaker 1"},
                                                                              {"start", 2.0}}})},
                                            {"insufficient_evidence", false},
                                            {"follow_up_questions", Value::array()}})));
  const AskOutcome outcome = send();
  EXPECT_EQ(outcome.kind, AskOutcomeKind::ANSWERED);
  EXPECT_TRUE(outcome.sent);
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->answer, "Yes, Speaker 1 said so in Meeting 1.");  // shown as received
  ASSERT_EQ(outcome.citations.size(), 1u);
  EXPECT_EQ(outcome.citations[0].meeting_id, "m1");
  EXPECT_EQ(outcome.citations[0].meeting_label, "Budget review");
  EXPECT_EQ(outcome.citations[0].speaker, "Dana");
  EXPECT_EQ(outcome.copy_keys(), (std::vector<std::string>{"ask.bounded_evidence.title", "ask.bounded_evidence.body"}));

  const auto sent = asks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            encode_request_body(build_ask_request("Is the budget settled?", evidence, "all", std::nullopt, history)));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // No real title or name leaves the device.
  EXPECT_EQ(sent[0].body.find("Budget review"), std::string::npos);
  EXPECT_EQ(sent[0].body.find("Dana"), std::string::npos);
}

TEST_F(AskSendTest, SendsNothingWithoutCustodyOrEvidence) {
  const AskOutcome no_custody = send(false);
  EXPECT_EQ(no_custody.kind, AskOutcomeKind::NO_EVIDENCE);
  EXPECT_FALSE(no_custody.sent);
  EXPECT_EQ(no_custody.copy_keys(), std::vector<std::string>{"ask.no_evidence.body"});
  evidence.items.clear();
  EXPECT_EQ(send().kind, AskOutcomeKind::NO_EVIDENCE);
  EXPECT_TRUE(test_support::raised<core::ValueError>([&] { send(true, ContentMode::PLAINTEXT); }));
  EXPECT_TRUE(asks().empty());
}

struct ConflictCase {
  const char* name;
  RouteResponse answer;
  AskOutcomeKind kind;
  std::optional<std::string> body_key;
  std::optional<std::string> failure_code;
  friend void PrintTo(const ConflictCase& c, std::ostream* os) { *os << c.name; }
};

class AskConflictTest : public AskSendTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(AskConflictTest, ClassifiesTheRefusalOfTheOneAttempt) {
  backend.fail("POST", "/v1/ask", Fault::respond(GetParam().answer));
  const AskOutcome outcome = send();
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_TRUE(outcome.sent);
  EXPECT_EQ(outcome.body_key, GetParam().body_key);
  EXPECT_EQ(outcome.failure_code, GetParam().failure_code);
  EXPECT_FALSE(outcome.answer);
  EXPECT_EQ(asks().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Conflicts, AskConflictTest,
    ::testing::Values(
        ConflictCase{"not_ready", conflict("sealed_v2_ready_refused"), AskOutcomeKind::SEALED_V2_NOT_READY,
                     "refusal.sealed_v2_ready_refused", std::nullopt},
        ConflictCase{"upgrade", conflict("conflict", Value{{"conflict_reason", "client_upgrade_required"}}),
                     AskOutcomeKind::CLIENT_UPGRADE_REQUIRED, "upgrade.refusal.body", std::nullopt},
        ConflictCase{"sealed", conflict("content_sealed"), AskOutcomeKind::CONTENT_SEALED, "refusal.content_sealed",
                     std::nullopt},
        ConflictCase{"plain_code", conflict("evidence_stale_2"), AskOutcomeKind::FAILED, std::nullopt,
                     "evidence_stale_2"},
        ConflictCase{"capital", conflict("Evidence"), AskOutcomeKind::FAILED, std::nullopt, "unclassified"},
        ConflictCase{"hyphen", conflict("evidence-stale"), AskOutcomeKind::FAILED, std::nullopt, "unclassified"},
        ConflictCase{"longest", conflict(std::string(64, 'a')), AskOutcomeKind::FAILED, std::nullopt,
                     std::string(64, 'a')},
        ConflictCase{"too_long", conflict(std::string(65, 'a')), AskOutcomeKind::FAILED, std::nullopt, "unclassified"}),
    [](const ::testing::TestParamInfo<ConflictCase>& info) { return std::string(info.param.name); });

TEST_F(AskSendTest, OtherFailuresReachTheCallerWithoutARetry) {
  backend.fail(
      "POST", "/v1/ask",
      Fault::respond(json_answer(503, Value{{"code", "unavailable"}, {"status", 503}}, "application/problem+json")));
  const auto error = test_support::raised<api::ElvarinAPIError>([&] { send(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 503);
  EXPECT_EQ(asks().size(), 1u);
}

TEST_F(AskSendTest, AStaleCredentialBoundarySendsNothing) {
  const std::uint64_t stale = client->credential_boundary() + 1;
  EXPECT_TRUE(test_support::raised<core::Error>([&] {
    ask_with_evidence(*client, "Is the budget settled?", evidence, "all", std::nullopt, history, ContentMode::SEALING,
                      true, std::nullopt, stale);
  }));
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskSendTest, AnAnswerCitingAPassageNeverSentIsRefused) {
  backend.fail(
      "POST", "/v1/ask",
      Fault::respond(json_answer(200, Value{{"answer", "See E99."},
                                            {"citations", Value::array({Value{{"citation_id", "E99"},
                                                                              {"meeting_id", "m1"},
                                                                              {"meeting_title", "Meeting 1"},
                                                                              {"started_at", "2024-06-11T09:00:00Z"},
                                                                              {"kind", "transcript"},
                                                                              {"excerpt", "x"}}})},
                                            {"insufficient_evidence", false}})));
  const auto refusal = test_support::raised<AskEvidenceRefusal>([&] { send(); });
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), RefusalReason::UNSUBMITTED_CITATION);
}

}  // namespace
}  // namespace elvarin::ask
