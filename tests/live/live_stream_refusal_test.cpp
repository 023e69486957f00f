// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Refusals of the live-caption socket against the fake backend: handshake
// answers, the one refresh of an expired token, close frames and coded
// controls, and the refusal a recording remembers.
#include <gtest/gtest.h>

#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "live/live_outcome.h"
#include "live_backend_fixture.h"
#include "net/websocket_error.h"
#include "support/fake_clock.h"

namespace elvarin::live {
namespace {

WebSocketScript accepting() {
  return WebSocketScript()
      .receive_until_text()
      .send_text(route::caption("final", "t1", "ok"))
      .send_text(std::string(route::kComplete));
}

std::string_view type_of(const std::exception_ptr& failure) {
  const auto* error = failure_as<core::Error>(failure);
  return error == nullptr ? std::string_view("(none)") : error->type_token();
}

struct HandshakeCase {
  const char* name;
  WebSocketScript script;
  std::string_view type;
  std::optional<std::string> code;
  bool terminal;
  bool remembered;
  std::optional<double> retry_after;
  friend void PrintTo(const HandshakeCase& c, std::ostream* out) { *out << c.name; }
};

class LiveHandshakeRefusalTest : public LiveBackendTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(LiveHandshakeRefusalTest, FailsAtTheHandshake) {
  const HandshakeCase& c = GetParam();
  front.enqueue(c.script);
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  EXPECT_EQ(type_of(drained.failure), c.type) << describe(drained.failure);
  if (c.code) {
    const auto* error = failure_as<api::ElvarinAPIError>(drained.failure);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), *c.code);
  }
  ASSERT_TRUE(call.failure_report().has_value());
  EXPECT_TRUE(call.failure_report()->outcomes.empty()) << "a handshake failure carries no outcomes";
  EXPECT_FALSE(call.failure_report()->refresh_failed);
  // How the caller reads it: wrapped in one outcome of stage "handshake".
  const LiveStreamOutcome wrapped{LiveStage::kHandshake, drained.failure};
  EXPECT_EQ(wrapped.terminal(), c.terminal);
  EXPECT_EQ(wrapped.http_status(), c.script.refusal_status);
  EXPECT_EQ(wrapped.retry_after().has_value(), c.retry_after.has_value());
  if (c.retry_after && wrapped.retry_after()) {
    EXPECT_DOUBLE_EQ(wrapped.retry_after()->count(), *c.retry_after);
  }
  EXPECT_TRUE(backend.requests_to("POST", "/v1/auth/refresh").empty());

  front.enqueue(accepting());
  LiveTranscriptStream again = stream("m-1");
  const Drained second = drain(again);
  if (c.remembered) {
    EXPECT_EQ(type_of(second.failure), c.type) << "the recording's refusal, without connecting";
    EXPECT_EQ(front.connection_count(), 1u);
    // Per recording: another meeting connects.
    LiveTranscriptStream other = stream("m-2");
    EXPECT_EQ(drain(other).failure, nullptr);
    EXPECT_EQ(front.connection_count(), 2u);
    // A new session starts afresh.
    sign_in_again();
    front.enqueue(accepting());
    LiveTranscriptStream after_sign_in = stream("m-1");
    const Drained third = drain(after_sign_in);
    EXPECT_EQ(third.failure, nullptr) << describe(third.failure);
    EXPECT_EQ(third.events.size(), 1u);
    EXPECT_EQ(front.connection_count(), 3u);
  } else {
    EXPECT_EQ(second.failure, nullptr) << describe(second.failure);
    EXPECT_EQ(front.connection_count(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LiveHandshakeRefusalTest,
    ::testing::Values(HandshakeCase{"unauthorized", route::refused(401, "unauthorized"), "UnauthorizedError",
                                    std::string("unauthorized"), true, false, std::nullopt},
                      HandshakeCase{"unauthorized_without_body", WebSocketScript().refuse(401),
                                    "WebSocketHandshakeError", std::nullopt, true, false, std::nullopt},
                      HandshakeCase{"content_sealed", route::refused(409, "content_sealed"), "LiveStreamRefusal",
                                    std::string("content_sealed"), true, true, std::nullopt},
                      HandshakeCase{"sealing_incomplete", route::refused(409, "sealing_incomplete"),
                                    "LiveStreamRefusal", std::string("sealing_incomplete"), true, true, std::nullopt},
                      HandshakeCase{"rate_limited", route::refused(429, "rate_limited", {{"Retry-After", "30"}}),
                                    "WebSocketHandshakeError", std::nullopt, false, false, 8.0},
                      HandshakeCase{"unavailable",
                                    route::refused(503, "provider_unavailable", {{"Retry-After", "1.5"}}),
                                    "WebSocketHandshakeError", std::nullopt, false, false, 1.5},
                      HandshakeCase{"not_a_problem_document", WebSocketScript().refuse(409, {}, "busy"),
                                    "WebSocketHandshakeError", std::nullopt, true, false, std::nullopt}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

class LiveHandshakeRefreshTest : public LiveBackendTest {};

TEST_F(LiveHandshakeRefreshTest, AnExpiredTokenIsRefreshedOnceAndTheHandshakeRepeated) {
  front.enqueue(route::refused(401, "token_expired"));
  front.enqueue(accepting());
  const std::string expired = bearer();
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
  ASSERT_EQ(drained.events.size(), 1u);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u);
  ASSERT_EQ(front.connection_count(), 2u);
  EXPECT_EQ(front.connection(0).header("Authorization"), expired);
  EXPECT_NE(bearer(), expired);
  EXPECT_EQ(front.connection(1).header("Authorization"), bearer());
}

TEST_F(LiveHandshakeRefreshTest, ASecondRefusalAfterTheRefreshIsRaisedUnchanged) {
  front.enqueue(route::refused(401, "token_expired"));
  front.enqueue(route::refused(401, "token_expired"));

  LiveTranscriptStream call = stream("m-1");
  const Drained drained = drain(call);

  const auto* refused = failure_as<net::WebSocketHandshakeError>(drained.failure);
  ASSERT_NE(refused, nullptr) << describe(drained.failure);
  EXPECT_EQ(refused->status(), 401);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u) << "one refresh per call";
  EXPECT_EQ(front.connection_count(), 2u);
}

TEST_F(LiveHandshakeRefreshTest, AFailedRefreshIsMarkedAsAFailedLiveRefresh) {
  front.enqueue(route::refused(401, "token_expired"));
  backend.fail("POST", "/v1/auth/refresh", test_support::fake_backend::Fault::problem(401, "unauthorized"));

  LiveTranscriptStream call = stream("m-1");
  const Drained drained = drain(call);

  ASSERT_NE(failure_as<api::UnauthorizedError>(drained.failure), nullptr) << describe(drained.failure);
  ASSERT_TRUE(call.failure_report().has_value());
  EXPECT_TRUE(call.failure_report()->refresh_failed);
  EXPECT_EQ(front.connection_count(), 1u);
}

TEST_F(LiveHandshakeRefreshTest, ARefreshThatOutlastsItsDeadlineIsAbandoned) {
  auto clock = std::make_shared<test_support::FakeMonotonicClock>();
  front.enqueue(route::refused(401, "token_expired"));
  backend.fail("POST", "/v1/auth/refresh", test_support::fake_backend::Fault::stalled_body());
  LiveStreamOptions with = options();
  with.clock = clock;
  LiveTranscriptStream call = stream("m-1", {pcm(3200, 'a')}, with);
  std::thread time_passes([&] {
    while (backend.stalls_begun() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock->advance(std::chrono::seconds(11));  // past the client's 10 s
  });

  const Drained drained = drain(call);
  time_passes.join();
  backend.release_stalls();

  const auto* elapsed = failure_as<api::LiveRefreshDeadlineElapsed>(drained.failure);
  ASSERT_NE(elapsed, nullptr) << describe(drained.failure);
  EXPECT_STREQ(elapsed->what(), "Live credential refresh deadline elapsed.");
  ASSERT_TRUE(call.failure_report().has_value());
  EXPECT_TRUE(call.failure_report()->refresh_failed);
  EXPECT_TRUE((LiveStreamOutcome{LiveStage::kHandshake, drained.failure, false, true}.terminal()));
  EXPECT_EQ(front.connection_count(), 1u);
}

struct ControlCase {
  const char* name;
  WebSocketScript script;
  std::string_view type;
  std::optional<std::string> code;
  std::optional<std::uint16_t> close_code;
  bool remembered;
  // The sealing-refusal callback: not told, or told with this reason.
  std::optional<std::optional<std::string>> sealing_told;
  bool upgrade_latched;
  friend void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }
};

// Closes once the client has sent its frames and the stop text.
WebSocketScript closes(std::uint16_t code, std::string reason = {}) {
  return WebSocketScript().receive_until_text().close(code, std::move(reason));
}
WebSocketScript sends(std::string message) { return WebSocketScript().send_text(std::move(message)); }

constexpr const char* kUpgradeConflict = R"({"code": "conflict", "conflict_reason": "client_upgrade_required"})";

class LiveControlRefusalTest : public LiveBackendTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(LiveControlRefusalTest, EndsTheCallAsTheServerSaid) {
  const ControlCase& c = GetParam();
  std::vector<std::optional<std::string>> told;
  client->set_on_sealing_refusal(
      [&told](const std::optional<std::string>&, const std::optional<std::string>& reason) { told.push_back(reason); });
  front.enqueue(c.script);
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  EXPECT_EQ(type_of(drained.failure), c.type) << describe(drained.failure);
  EXPECT_TRUE(drained.events.empty());
  if (c.code) {
    const auto* error = failure_as<api::ElvarinAPIError>(drained.failure);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), *c.code);
    EXPECT_EQ(error->status(), 409);
  }
  ASSERT_TRUE(call.failure_report().has_value());
  ASSERT_FALSE(call.failure_report()->outcomes.empty());
  const LiveStreamOutcome& first = call.failure_report()->outcomes.front();
  EXPECT_EQ(first.stage, LiveStage::kReceive);
  EXPECT_TRUE(first.terminal());
  EXPECT_EQ(failure_as<core::Error>(first.error), failure_as<core::Error>(drained.failure))
      << "the call fails with what the receive loop met";
  if (c.close_code) {
    EXPECT_EQ(first.close_code(), c.close_code);
    EXPECT_TRUE(first.close_reason().has_value());
  }
  if (c.sealing_told) {
    EXPECT_EQ(told, std::vector<std::optional<std::string>>{*c.sealing_told});
  } else {
    EXPECT_TRUE(told.empty());
  }
  EXPECT_EQ(client->upgrade_required(), c.upgrade_latched);
  EXPECT_TRUE(backend.requests_to("GET", "/v1/me/content-mode").empty()) << "no restart after a refusal";

  if (c.upgrade_latched) return;  // the latch refuses every later call of the session anyway
  front.enqueue(accepting());
  LiveTranscriptStream again = stream("m-1");
  const Drained second = drain(again);
  if (c.remembered) {
    EXPECT_EQ(type_of(second.failure), c.type);
    EXPECT_EQ(front.connection_count(), 1u);
  } else {
    EXPECT_EQ(second.failure, nullptr) << describe(second.failure);
    EXPECT_EQ(front.connection_count(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, LiveControlRefusalTest,
    ::testing::Values(
        ControlCase{"close_4427_content_sealed", closes(4427, "content_sealed"), "LiveStreamRefusal",
                    std::string("content_sealed"), std::nullopt, true, std::nullopt, false},
        ControlCase{"close_with_sealing_incomplete", closes(4403, "sealing_incomplete"), "LiveStreamRefusal",
                    std::string("sealing_incomplete"), std::nullopt, true, std::nullopt, false},
        ControlCase{"close_4426_upgrade_document", closes(4426, kUpgradeConflict), "UpgradeRequiredError",
                    std::string("conflict"), std::nullopt, true, std::nullopt, true},
        ControlCase{"close_4409", closes(4409), "WebSocketClosedError", std::nullopt, 4409, false,
                    std::optional<std::string>(), false},
        ControlCase{"close_1008", closes(1008), "WebSocketClosedError", std::nullopt, 1008, false, std::nullopt, false},
        ControlCase{"close_4401", closes(4401), "WebSocketClosedError", std::nullopt, 4401, false, std::nullopt, false},
        ControlCase{"close_4429", closes(4429, "slow down"), "WebSocketClosedError", std::nullopt, 4429, false,
                    std::nullopt, false},
        ControlCase{"close_with_a_bad_document", closes(4426, "{not json"), "WebSocketClosedError", std::nullopt, 4426,
                    false, std::nullopt, false},
        ControlCase{"control_content_sealed", sends(R"({"type": "error", "code": "content_sealed"})"),
                    "LiveStreamRefusal", std::string("content_sealed"), std::nullopt, true, std::nullopt, false},
        ControlCase{"final_carrying_content_sealed",
                    sends(R"({"type": "final", "code": "content_sealed", "turn_id": "t1", "segments": )"
                          R"([{"speaker": "You", "start": 0, "end": 1, "text": "x"}]})"),
                    "LiveStreamRefusal", std::string("content_sealed"), std::nullopt, true, std::nullopt, false},
        ControlCase{"problem_sealing_not_started",
                    sends(R"({"type": "error", "problem": {"code": "sealing_not_started", "reason": "no_key"}})"),
                    "LiveStreamRefusal", std::string("sealing_not_started"), std::nullopt, true,
                    std::optional<std::string>("no_key"), false},
        ControlCase{"error_upgrade_conflict",
                    sends(std::string(R"({"type": "error", "error": )") + kUpgradeConflict + "}"),
                    "UpgradeRequiredError", std::string("conflict"), std::nullopt, true, std::nullopt, true}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::live
