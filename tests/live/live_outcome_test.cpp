// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "api/session/credential_state.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "audio/journal/journal_errors.h"
#include "core/error.h"
#include "net/websocket_error.h"
#include "net_port/transport_error.h"

namespace elvarin::live {
namespace {

std::exception_ptr closed(std::uint16_t code, std::string reason = {}) {
  return std::make_exception_ptr(
      net::WebSocketClosedError(net::WebSocketCloseFrame{code, std::move(reason)}, std::nullopt));
}

std::exception_ptr handshake(int status, net::HttpHeaders headers = {}) {
  return std::make_exception_ptr(
      net::WebSocketHandshakeError(net::WebSocketHandshakeResponse{status, std::move(headers), {}}));
}

LiveStreamOutcome outcome(std::exception_ptr error, LiveStage stage = LiveStage::kReceive, bool cleanup = false) {
  return LiveStreamOutcome{stage, std::move(error), cleanup, false};
}

struct TerminalCase {
  const char* name;
  std::exception_ptr error;
  bool terminal;
  std::optional<std::uint16_t> close_code;
  std::optional<std::string_view> close_reason;
  std::optional<int> http_status;
};

TEST(LiveStreamOutcomeTest, ClassifiesFailures) {
  const TerminalCase cases[] = {
      {"policy close", closed(1008), true, 1008, "policy", std::nullopt},
      {"unauthorized close", closed(4401), true, 4401, "unauthorized", std::nullopt},
      {"platform close", closed(4403), true, 4403, "platform_unavailable", std::nullopt},
      {"sealing close", closed(4409), true, 4409, "sealing_not_started", std::nullopt},
      {"upgrade close", closed(4426), true, 4426, "upgrade_required", std::nullopt},
      {"sealed close", closed(4427), true, 4427, "content_sealed", std::nullopt},
      {"rate close", closed(4429), true, 4429, "rate_limited", std::nullopt},
      {"server error close", closed(1011), false, 1011, std::nullopt, std::nullopt},
      {"dropped", std::make_exception_ptr(net::WebSocketClosedError(std::nullopt, std::nullopt)), false, std::nullopt,
       std::nullopt, std::nullopt},
      {"sent close only",
       std::make_exception_ptr(net::WebSocketClosedError(std::nullopt, net::WebSocketCloseFrame{1009, {}})), false,
       1009, std::nullopt, std::nullopt},
      {"429 handshake", handshake(429), false, std::nullopt, std::nullopt, 429},
      {"503 handshake", handshake(503), false, std::nullopt, std::nullopt, 503},
      {"401 handshake", handshake(401), true, std::nullopt, std::nullopt, 401},
      {"404 handshake", handshake(404), true, std::nullopt, std::nullopt, 404},
      {"backend 500", std::make_exception_ptr(api::InternalError("internal", 500)), false, std::nullopt, std::nullopt,
       500},
      {"refusal", std::make_exception_ptr(api::LiveStreamRefusal("content_sealed", 409)), true, std::nullopt,
       std::nullopt, 409},
      {"invalid value", std::make_exception_ptr(core::ValueError("bad")), true, std::nullopt, std::nullopt,
       std::nullopt},
      {"unauthorized", std::make_exception_ptr(api::UnauthorizedError("unauthorized", 401)), true, std::nullopt,
       std::nullopt, 401},
      {"refresh deadline", std::make_exception_ptr(api::LiveRefreshDeadlineElapsed()), true, std::nullopt, std::nullopt,
       std::nullopt},
      {"time-out", std::make_exception_ptr(core::TimeoutError("t")), false, std::nullopt, std::nullopt, std::nullopt},
      {"os error", std::make_exception_ptr(core::OSError("o", ECONNRESET)), false, std::nullopt, std::nullopt,
       std::nullopt},
      {"restart signal", std::make_exception_ptr(api::LiveStreamRestartRequired("r")), false, std::nullopt,
       std::nullopt, std::nullopt},
      {"transport", std::make_exception_ptr(net::TransportError(net::TransportFailure::kConnect)), false, std::nullopt,
       std::nullopt, std::nullopt},
      {"runtime", std::make_exception_ptr(core::RuntimeError("r")), true, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LiveStreamOutcome o = outcome(c.error);
    EXPECT_EQ(o.terminal(), c.terminal);
    EXPECT_EQ(o.close_code(), c.close_code);
    EXPECT_EQ(o.close_reason(), c.close_reason);
    EXPECT_EQ(o.http_status(), c.http_status);
  }
}

TEST(LiveStreamOutcomeTest, MarkedRefreshFailureIsTerminal) {
  LiveStreamOutcome o =
      outcome(std::make_exception_ptr(net::TransportError(net::TransportFailure::kReceive)), LiveStage::kHandshake);
  EXPECT_FALSE(o.terminal());
  o.refresh_failed = true;
  EXPECT_TRUE(o.terminal());
}

TEST(LiveStreamOutcomeTest, ADamagedRecordingIsTerminalHoweverItIsCarried) {
  const auto corrupt = std::make_exception_ptr(audio::RecordingCorruptError("Recording journal is corrupt."));
  EXPECT_TRUE(outcome(corrupt, LiveStage::kFrames).terminal());
  audio::RecordingStorageError carried("Recording storage failed.");
  carried.set_cause(corrupt);
  EXPECT_TRUE(outcome(std::make_exception_ptr(carried), LiveStage::kFrames).terminal());
}

TEST(LiveStreamOutcomeTest, RetryAfterIsCappedAndMustBeFiniteAndNonNegative) {
  struct Case {
    const char* header;
    std::optional<double> expected;
  };
  for (const Case& c :
       {Case{"30", 8.0}, Case{"2.5", 2.5}, Case{"-1", std::nullopt}, Case{"soon", std::nullopt}, Case{"0", 0.0}}) {
    SCOPED_TRACE(c.header);
    const auto got = outcome(handshake(429, {{"Retry-After", c.header}})).retry_after();
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->count(), *c.expected);
    }
  }
  api::ProblemMembers members;
  members.retry_after = api::Seconds(30.0);
  const auto from_error =
      outcome(std::make_exception_ptr(api::RateLimitedError("rate_limited", 429, std::nullopt, members))).retry_after();
  ASSERT_TRUE(from_error);
  EXPECT_DOUBLE_EQ(from_error->count(), 8.0);
  EXPECT_EQ(capped_retry_after(api::Seconds(-1.0)), std::nullopt);
  EXPECT_EQ(capped_retry_after(api::Seconds(std::numeric_limits<double>::infinity())), std::nullopt);
}

TEST(SelectLiveOutcomeTest, RanksRefusalsThenTerminalThenReceive) {
  const auto socket_error = std::make_exception_ptr(core::OSError("reset", ECONNRESET));
  const auto refusal = std::make_exception_ptr(api::LiveStreamRefusal("content_sealed", 409));
  const auto upgrade = std::make_exception_ptr(api::UpgradeRequiredError("conflict", 409));
  const auto invalid = std::make_exception_ptr(core::ValueError("bad"));
  struct Case {
    const char* name;
    std::vector<LiveStreamOutcome> outcomes;
    std::optional<std::size_t> selected;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"receive socket error, sender refusal", {outcome(socket_error), outcome(refusal, LiveStage::kSend)}, 1},
      {"upgrade outranks a terminal failure",
       {outcome(invalid, LiveStage::kFrames), outcome(upgrade, LiveStage::kSend, true)},
       1},
      {"terminal wins over an earlier receive failure",
       {outcome(socket_error), outcome(invalid, LiveStage::kFrames)},
       1},
      {"terminal cleanup wins over transient failures",
       {outcome(socket_error, LiveStage::kSend), outcome(invalid, LiveStage::kReceive, true)},
       1},
      {"receive outranks send",
       {outcome(socket_error, LiveStage::kSend), outcome(socket_error, LiveStage::kReceive, true),
        outcome(socket_error)},
       2},
      {"else the first",
       {outcome(socket_error, LiveStage::kSend), outcome(socket_error, LiveStage::kReceive, true)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_live_outcome(c.outcomes), c.selected);
  }
}

TEST(LiveStageTest, Tokens) {
  EXPECT_EQ(to_token(LiveStage::kHandshake), "handshake");
  EXPECT_EQ(to_token(LiveStage::kReceive), "receive");
  EXPECT_EQ(to_token(LiveStage::kSend), "send");
  EXPECT_EQ(to_token(LiveStage::kFrames), "frames");
}

}  // namespace
}  // namespace elvarin::live
