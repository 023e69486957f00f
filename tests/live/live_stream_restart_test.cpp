// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The one restart of a recording's live captions: a broken connection
// re-reads the content mode and asks for one restart with fresh frames;
// the next break, or a failed re-read, ends live captions for it.
#include <gtest/gtest.h>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "live/live_transcript_stream.h"
#include "live_backend_fixture.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

struct BreakCase {
  const char* name;
  WebSocketScript script;
  std::optional<std::uint16_t> close_code;
  friend void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }
};

class LiveRestartTest : public LiveBackendTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(LiveRestartTest, ABrokenConnectionRestartsOnceThenEndsLiveCaptions) {
  std::vector<core::json::Value> observed;
  client->set_content_mode_observer([&observed](const core::json::Value& record) { observed.push_back(record); });
  front.enqueue(GetParam().script);
  LiveTranscriptStream call = stream("m-1");

  const Drained first = drain(call);

  const auto* restart = failure_as<api::LiveStreamRestartRequired>(first.failure);
  ASSERT_NE(restart, nullptr) << describe(first.failure);
  EXPECT_EQ(restart->what(), kRestartRequired);
  EXPECT_NE(failure_as<net::WebSocketClosedError>(restart->cause()), nullptr);
  ASSERT_TRUE(call.failure_report().has_value());
  ASSERT_EQ(call.failure_report()->outcomes.size(), 1u);
  EXPECT_EQ(call.failure_report()->outcomes[0].close_code(), GetParam().close_code);
  EXPECT_FALSE(call.failure_report()->refresh_failed);
  const auto rereads = backend.requests_to("GET", "/v1/me/content-mode");
  ASSERT_EQ(rereads.size(), 1u);
  EXPECT_EQ(rereads[0].header("Authorization"), bearer());
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], core::json::Value::parse(R"({"content_mode": "plaintext", "account_id": "acct-1"})"));

  // The restart: a new call with fresh frames, broken the same way.
  front.enqueue(GetParam().script);
  LiveTranscriptStream restarted = stream("m-1");
  const Drained second = drain(restarted);

  const auto* closed = failure_as<api::LiveStreamRefusal>(second.failure);
  ASSERT_NE(closed, nullptr) << describe(second.failure);
  EXPECT_EQ(closed->code(), "live_stream_closed");
  EXPECT_EQ(closed->status(), 409);
  EXPECT_EQ(closed->detail(), std::string(kClosedAfterRestart));
  EXPECT_EQ(backend.requests_to("GET", "/v1/me/content-mode").size(), 1u) << "no second re-read";
  EXPECT_EQ(front.connection_count(), 2u);

  // Remembered: the next call fails at once, without connecting.
  LiveTranscriptStream third = stream("m-1");
  const Drained refused = drain(third);
  const auto* again = failure_as<api::LiveStreamRefusal>(refused.failure);
  ASSERT_NE(again, nullptr) << describe(refused.failure);
  EXPECT_EQ(again->code(), "live_stream_closed");
  EXPECT_EQ(front.connection_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LiveRestartTest,
    ::testing::Values(BreakCase{"server_error_close", WebSocketScript().receive_until_text().close(1011), 1011},
                      BreakCase{"normal_close_without_complete", WebSocketScript().receive_until_text().close(1000),
                                1000},
                      BreakCase{"dropped", WebSocketScript().receive_until_text().drop(), std::nullopt}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

struct RereadCase {
  const char* name;
  test_support::fake_backend::RouteResponse answer;
  bool observer_fails;
  std::string_view type;
  // The refusal the recording remembers: "live_mode_refresh_failed" after
  // an ordinary failure, the service's own refusal otherwise.
  std::string remembered_code;
  bool refresh_failed;
  friend void PrintTo(const RereadCase& c, std::ostream* out) { *out << c.name; }
};

class LiveRereadFailureTest : public LiveBackendTest, public ::testing::WithParamInterface<RereadCase> {};

TEST_P(LiveRereadFailureTest, EndsLiveCaptionsForTheRecording) {
  const RereadCase& c = GetParam();
  answer_content_mode(c.answer);
  if (c.observer_fails) {
    client->set_content_mode_observer([](const core::json::Value&) { throw core::RuntimeError("observer broke"); });
  }
  front.enqueue(WebSocketScript().receive_until_text().close(1011));
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  const auto* error = failure_as<core::Error>(drained.failure);
  ASSERT_NE(error, nullptr) << describe(drained.failure);
  EXPECT_EQ(error->type_token(), c.type);
  ASSERT_TRUE(call.failure_report().has_value());
  EXPECT_EQ(call.failure_report()->refresh_failed, c.refresh_failed);
  EXPECT_EQ(call.failure_report()->outcomes.size(), 1u);

  LiveTranscriptStream next = stream("m-1");
  const Drained refused = drain(next);
  const auto* remembered = failure_as<api::ElvarinAPIError>(refused.failure);
  ASSERT_NE(remembered, nullptr) << describe(refused.failure);
  EXPECT_EQ(remembered->code(), c.remembered_code);
  EXPECT_EQ(remembered->status(), 409);
  if (c.refresh_failed) {
    EXPECT_EQ(remembered->type_token(), "LiveStreamRefusal");
    EXPECT_EQ(remembered->detail(), std::string(kModeNotRechecked));
  }
  EXPECT_EQ(front.connection_count(), 1u);
}

test_support::fake_backend::RouteResponse mode_answer(const char* body) {
  return test_support::fake_backend::json_response(200, core::json::Value::parse(body));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LiveRereadFailureTest,
    ::testing::Values(RereadCase{"server_error",
                                 test_support::fake_backend::problem_response(500, "internal", "Internal error"), false,
                                 "InternalError", "live_mode_refresh_failed", true},
                      RereadCase{"unknown_mode", mode_answer(R"({"content_mode": "scrambled"})"), false, "ValueError",
                                 "live_mode_refresh_failed", true},
                      RereadCase{"not_an_object", mode_answer(R"(["sealed"])"), false, "ValueError",
                                 "live_mode_refresh_failed", true},
                      RereadCase{"observer_fails", mode_answer(R"({"content_mode": "sealed"})"), true, "RuntimeError",
                                 "live_mode_refresh_failed", true},
                      RereadCase{"content_sealed",
                                 test_support::fake_backend::problem_response(409, "content_sealed", "Sealed"), false,
                                 "LiveStreamRefusal", "content_sealed", false}),
    [](const ::testing::TestParamInfo<RereadCase>& info) { return info.param.name; });

TEST_F(LiveBackendTest, AnInvalidContentModeAnswerCarriesTheFixedMessage) {
  answer_content_mode(mode_answer(R"({"mode": "sealed"})"));
  front.enqueue(WebSocketScript().receive_until_text().close(1011));
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  const auto* invalid = failure_as<core::ValueError>(drained.failure);
  ASSERT_NE(invalid, nullptr) << describe(drained.failure);
  EXPECT_EQ(invalid->what(), kInvalidContentMode);
}

}  // namespace
}  // namespace elvarin::live
