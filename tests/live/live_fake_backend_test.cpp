// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The live client against the fake backend's own live endpoint, as the
// standalone backend serves it: one origin for HTTP and the socket, the
// handshake authenticated as the HTTP routes authenticate, and captions
// paced by the audio sent.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_backend_fixture.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

using test_support::fake_backend::AccountStore;
using test_support::fake_backend::FakeBackend;

constexpr const char* kMeeting = "0190b5a8-7b1e-7c3d-9f00-00000000a001";

// "type:turn:text@start-end" of each event.
std::vector<std::string> described(const std::vector<api::LiveTranscriptEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) {
    const core::Segment& segment = event.segments.at(0);
    out.push_back(event.type + ":" + event.turn_id + ":" + segment.text + "@" + fmt::format("{}", segment.start) + "-" +
                  fmt::format("{}", segment.end) + ":" + segment.speaker);
  }
  return out;
}

// `seconds` of audio in 100 ms frames.
std::vector<std::string> audio(double seconds) {
  return std::vector<std::string>(static_cast<std::size_t>(seconds * 10), pcm(3200, 'a'));
}

class StandaloneLiveTest : public ::testing::Test {
 protected:
  StandaloneLiveTest() {
    backend.serve_live_captions();
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = store;
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
    net::BeastWebSocketConnectorOptions connector_options;
    connector_options.environment = [](std::string_view) { return std::optional<std::string>(); };
    connector = std::make_shared<net::BeastWebSocketConnector>(std::move(connector_options));
    add_meeting(AccountStore::kSeededId, kMeeting);
  }
  ~StandaloneLiveTest() override { backend.stop(); }

  void add_meeting(const std::string& account_id, const std::string& id) {
    core::json::Value meeting = core::json::Value::object();
    meeting["id"] = id;
    backend.state().meetings().insert(account_id, meeting);
  }

  Drained run(const std::string& meeting_id, std::vector<std::string> frames) {
    LiveStreamOptions options;
    options.connector = connector;
    LiveTranscriptStream call =
        stream_live_transcript(*client, meeting_id, std::make_shared<FrameList>(std::move(frames)), options);
    return drain(call);
  }

  FakeBackend backend;
  std::shared_ptr<api::InMemoryTokenStore> store;
  std::unique_ptr<api::ElvarinClient> client;
  std::shared_ptr<net::WebSocketConnector> connector;
};

TEST_F(StandaloneLiveTest, EachSecondOfAudioCaptionsOneMoreWordAndTheStopFinishesTheTurn) {
  struct Case {
    double seconds;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {0.5, {}},
      {2.5, {"partial:t1:Let's@0-1:Remote", "partial:t1:Let's meet@0-2:Remote", "final:t1:Let's meet.@0-2.5:Remote"}},
      {6.0,
       {"partial:t1:Let's@0-1:Remote", "partial:t1:Let's meet@0-2:Remote", "partial:t1:Let's meet on@0-3:Remote",
        "partial:t1:Let's meet on Friday@0-4:Remote", "final:t1:Let's meet on Friday.@0-5:Remote",
        "partial:t2:Let's@5-6:Remote", "final:t2:Let's.@5-6:Remote"}},
      // A stop right after a turn's final adds no second final.
      {5.0,
       {"partial:t1:Let's@0-1:Remote", "partial:t1:Let's meet@0-2:Remote", "partial:t1:Let's meet on@0-3:Remote",
        "partial:t1:Let's meet on Friday@0-4:Remote", "final:t1:Let's meet on Friday.@0-5:Remote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Drained drained = run(kMeeting, audio(c.seconds));
    ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
    EXPECT_EQ(described(drained.events), c.events);
  }
  const auto handshakes = backend.requests_to("GET", std::string("/v1/meetings/") + kMeeting + "/stream");
  ASSERT_EQ(handshakes.size(), cases.size());
  EXPECT_EQ(handshakes[0].header("Authorization"), "Bearer " + store->load()->access_token);
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);
}

TEST_F(StandaloneLiveTest, AnExpiredTokenIsRefreshedAndTheHandshakeRepeated) {
  backend.accounts().expire_access_token();

  const Drained drained = run(kMeeting, audio(1.0));

  ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_EQ(described(drained.events),
            (std::vector<std::string>{"partial:t1:Let's@0-1:Remote", "final:t1:Let's.@0-1:Remote"}));
  EXPECT_EQ(backend.accounts().rotations(), 1u);
}

TEST_F(StandaloneLiveTest, RefusedHandshakesAnswerAsTheHttpRoutesDo) {
  struct Case {
    const char* name;
    std::string meeting_id;
    std::string token;  // empty: the seeded account's
    int status;
  };
  add_meeting("someone-else", "0190b5a8-7b1e-7c3d-9f00-00000000b002");
  const std::vector<Case> cases = {
      {"unknown token", kMeeting, "not-a-token", 401},
      {"unknown meeting", "0190b5a8-7b1e-7c3d-9f00-00000000a404", "", 404},
      {"another account's meeting", "0190b5a8-7b1e-7c3d-9f00-00000000b002", "", 404},
  };
  const auto seeded = store->load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->save(api::TokenPair{c.token.empty() ? seeded->access_token : c.token, seeded->refresh_token,
                               std::chrono::seconds(3600)});
    const Drained drained = run(c.meeting_id, audio(1.0));
    const auto* refused = failure_as<net::WebSocketHandshakeError>(drained.failure);
    ASSERT_NE(refused, nullptr) << describe(drained.failure);
    EXPECT_EQ(refused->status(), c.status);
    EXPECT_TRUE(drained.events.empty());
  }
}

TEST_F(StandaloneLiveTest, StoppingTheBackendMidStreamEndsTheCallWithAFailure) {
  auto stop = std::make_shared<audio::StopSignal>();
  auto abort = std::make_shared<audio::StopSignal>();
  LiveStreamOptions options;
  options.connector = connector;
  options.abort = abort;
  LiveTranscriptStream call =
      stream_live_transcript(*client, kMeeting, std::make_shared<EndlessFrames>(stop, abort), options);
  ASSERT_TRUE(call.next().has_value()) << "the first caption";

  backend.stop();  // returns only once the session's thread has ended

  const Drained rest = drain(call);
  EXPECT_NE(rest.failure, nullptr) << "a socket cut off while recording is not a normal end";
}

}  // namespace
}  // namespace elvarin::live
