// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The main paths of the live-caption socket against the fake backend:
// frames up, the stop text, caption events down, the socket address and
// headers, and the failures of malformed frames and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "api_errors/client_refusals.h"
#include "core/version.h"
#include "live/live_connection.h"
#include "live_backend_fixture.h"
#include "live_fakes.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

using Message = test_support::WebSocketConnectionRecord::Message;

std::vector<std::string> texts_of(const std::vector<api::LiveTranscriptEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.type + ":" + event.turn_id + ":" + event.segments.at(0).text);
  return out;
}

class LiveStreamTest : public LiveBackendTest {};

TEST_F(LiveStreamTest, FramesGoUpThenTheStopTextAndCaptionsComeBack) {
  front.enqueue(WebSocketScript()
                    .receive_until_text()
                    .send_text(route::caption("partial", "t1", "Hel"))
                    // A binary message holding JSON is read the same way.
                    .send_binary(route::caption("final", "t1", "Hello."))
                    .send_text(R"({"type": "speech_started", "at": 1.5})")
                    .send_text(route::caption("revision", "t1", "Hello!"))
                    // An ordinary caption that happens to carry a code.
                    .send_text(R"({"type": "partial", "code": "rate_limited", "turn_id": "t2",)"
                               R"( "segments": [{"speaker": "You", "start": 1, "end": 2, "text": "Hi"}]})")
                    .send_text(std::string(route::kComplete))
                    .send_text(route::caption("final", "t3", "never read")));
  const std::vector<std::string> frames = {pcm(3200, 'a'), "", pcm(65'536, 'b'), pcm(2, 'c')};
  LiveStreamOptions with = options();
  with.vocabulary = {"  Acme\n Corp ", "C++", "", std::string(51, 'x')};
  with.language = "en";
  LiveTranscriptStream call = stream("meet/1 a", frames, with);
  EXPECT_EQ(front.connection_count(), 0u) << "nothing happens before the first pull";

  const Drained drained = drain(call);

  ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_EQ(texts_of(drained.events),
            (std::vector<std::string>{"partial:t1:Hel", "final:t1:Hello.", "revision:t1:Hello!", "partial:t2:Hi"}));
  EXPECT_FALSE(call.failure_report().has_value());
  ASSERT_TRUE(front.wait_until_finished(1));
  const auto record = front.connection(0);
  EXPECT_EQ(record.target, "/v1/meetings/meet%2F1%20a/stream?vocabulary=Acme+Corp&vocabulary=C%2B%2B&language=en");
  EXPECT_EQ(record.meeting_id, "meet%2F1%20a");
  EXPECT_EQ(record.header("Authorization"), bearer());
  EXPECT_EQ(record.header("X-Elvarin-Platform"), "windows");
  EXPECT_EQ(record.header("X-Elvarin-Client-Version"), core::current_version());
  EXPECT_EQ(record.header("Elvarin-Client-Capabilities"), "sealed-v1, sealed-v2");
  EXPECT_EQ(record.header("Accept"), std::nullopt);
  EXPECT_EQ(record.header("X-Elvarin-Capabilities"), std::nullopt);
  EXPECT_EQ(record.header("User-Agent"), std::nullopt);
  ASSERT_EQ(record.messages.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t source = i == 0 ? 0 : i + 1;  // the empty frame is skipped
    EXPECT_FALSE(record.messages[i].text);
    EXPECT_EQ(record.messages[i].data, frames[source]) << "frame " << i;
  }
  EXPECT_TRUE(record.messages[3].text);
  EXPECT_EQ(record.messages[3].data, R"({"type": "stop"})");
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);
}

TEST_F(LiveStreamTest, AfterStopTheLastFramesAndTheStopTextGoOutThenTheCallEndsQuietly) {
  front.enqueue(WebSocketScript());  // reads until the client goes
  auto stop = std::make_shared<audio::StopSignal>();
  auto frames = std::make_shared<ScriptedFrames>(stop);
  frames->push(std::vector<std::uint8_t>(3200, 1));
  frames->push(std::vector<std::uint8_t>(3200, 2));
  LiveStreamOptions with = options();
  with.stop = stop;
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, with);
  std::thread recording([&] {
    ASSERT_TRUE(front.wait_for_messages(0, 2));
    frames->push(std::vector<std::uint8_t>(3200, 3));
    stop->set();
  });

  const Drained drained = drain(call);
  recording.join();

  EXPECT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_TRUE(drained.events.empty());
  ASSERT_TRUE(front.wait_until_finished(1));
  const auto messages = front.connection(0).messages;
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2].data, std::string(3200, '\x03'));
  EXPECT_EQ(messages[3].data, R"({"type": "stop"})");
}

TEST_F(LiveStreamTest, ClosingTheSequenceCancelsTheCallAndClosesTheSocket) {
  front.enqueue(WebSocketScript().send_text(route::caption("final", "t1", "one")));
  auto stop = std::make_shared<audio::StopSignal>();
  auto abort = std::make_shared<audio::StopSignal>();
  LiveStreamOptions with = options();
  with.stop = stop;
  with.abort = abort;
  auto frames = std::make_shared<EndlessFrames>(stop, abort);
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, with);

  ASSERT_TRUE(call.next().has_value());
  call.close();

  EXPECT_TRUE(abort->is_set());
  EXPECT_EQ(call.next(), std::nullopt);
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);
  EXPECT_TRUE(front.wait_until_finished(1)) << "the server saw the socket go";
  const auto messages = front.connection(0).messages;
  EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const Message& message) { return message.text; }))
      << "no stop text after a cancellation";
}

TEST_F(LiveStreamTest, ASlowReaderGetsEveryFrameInOrder) {
  // The server reads nothing for a while: the sender waits behind it, and
  // no frame is dropped, merged or reordered.
  front.enqueue(WebSocketScript()
                    .pause(std::chrono::milliseconds(100))
                    .receive_until_text()
                    .send_text(std::string(route::kComplete)));
  std::vector<std::string> frames;
  for (int i = 0; i < 400; ++i) frames.push_back(pcm(3200, static_cast<char>(i % 251)));
  LiveTranscriptStream call = stream("m-1", frames, options());

  const Drained drained = drain(call);

  ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
  ASSERT_TRUE(front.wait_until_finished(1));
  const auto messages = front.connection(0).messages;
  ASSERT_EQ(messages.size(), frames.size() + 1);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_FALSE(messages[i].text);
    ASSERT_EQ(messages[i].data, frames[i]) << "frame " << i;
  }
  EXPECT_EQ(messages.back().data, R"({"type": "stop"})");
}

struct BadEvent {
  const char* name;
  std::string message;
  bool binary;
  const char* error;
  friend void PrintTo(const BadEvent& c, std::ostream* out) { *out << c.name; }
};

class LiveMalformedEventTest : public LiveBackendTest, public ::testing::WithParamInterface<BadEvent> {};

TEST_P(LiveMalformedEventTest, EndsTheCallWithATerminalInvalidValue) {
  const BadEvent& c = GetParam();
  WebSocketScript script;
  if (c.binary) {
    script.send_binary(c.message);
  } else {
    script.send_text(c.message);
  }
  front.enqueue(std::move(script));
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  const auto* invalid = failure_as<core::ValueError>(drained.failure);
  ASSERT_NE(invalid, nullptr) << describe(drained.failure);
  EXPECT_STREQ(invalid->what(), c.error);
  ASSERT_TRUE(call.failure_report().has_value());
  // First the receive loop's; the sender may meet the closed socket after it.
  const auto& outcomes = call.failure_report()->outcomes;
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes[0].stage, LiveStage::kReceive);
  EXPECT_TRUE(outcomes[0].terminal());
  EXPECT_TRUE(backend.requests_to("GET", "/v1/me/content-mode").empty()) << "a terminal failure is no restart";

  // Not a refusal: the next call for the recording connects again.
  front.enqueue(WebSocketScript().receive_until_text().send_text(std::string(route::kComplete)));
  LiveTranscriptStream again = stream("m-1");
  EXPECT_EQ(drain(again).failure, nullptr);
  EXPECT_EQ(front.connection_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Events, LiveMalformedEventTest,
    ::testing::Values(BadEvent{"array", "[1, 2]", false, "Live transcription returned an invalid event."},
                      BadEvent{"text", R"("final")", false, "Live transcription returned an invalid event."},
                      BadEvent{"binary_non_object", "null", true, "Live transcription returned an invalid event."},
                      BadEvent{"truncated", R"({"type": "final")", false,
                               "The service returned invalid or ambiguous JSON."},
                      BadEvent{"duplicate_member", R"({"type": "final", "type": "partial"})", false,
                               "The service returned invalid or ambiguous JSON."},
                      BadEvent{"non_finite", R"({"type": "final", "start": 1e999})", false,
                               "The service returned a non-finite JSON number for a field such as duration."},
                      BadEvent{"no_segments", R"({"type": "final", "turn_id": "t1", "segments": []})", false,
                               "A live transcript event requires a turn id and segments."}),
    [](const ::testing::TestParamInfo<BadEvent>& info) { return info.param.name; });

// A caption padded with blanks inside the object to exactly `bytes`.
std::string caption_of_size(std::size_t bytes) {
  std::string event = route::caption("final", "big", "x");
  event.insert(1, bytes - event.size(), ' ');
  return event;
}

TEST_F(LiveStreamTest, AnEventOfTwoMebibytesIsReadAndALargerOneBreaksTheConnection) {
  front.enqueue(WebSocketScript()
                    .send_text(caption_of_size(api::MAX_LIVE_EVENT_BYTES))
                    .send_text(caption_of_size(api::MAX_LIVE_EVENT_BYTES + 1)));
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  ASSERT_EQ(drained.events.size(), 1u);
  EXPECT_EQ(drained.events[0].turn_id, "big");
  // The socket refuses the message (close 1009): a broken connection, so
  // the one restart after the content-mode re-read.
  ASSERT_NE(failure_as<api::LiveStreamRestartRequired>(drained.failure), nullptr) << describe(drained.failure);
  ASSERT_TRUE(call.failure_report().has_value());
  ASSERT_FALSE(call.failure_report()->outcomes.empty());
  EXPECT_EQ(call.failure_report()->outcomes[0].stage, LiveStage::kReceive);
  EXPECT_EQ(call.failure_report()->outcomes[0].close_code(), 1009);
  EXPECT_FALSE(call.failure_report()->outcomes[0].terminal());
}

struct BadFrame {
  const char* name;
  std::size_t bytes;
  friend void PrintTo(const BadFrame& c, std::ostream* out) { *out << c.name; }
};

class LiveBadFrameTest : public LiveBackendTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(LiveBadFrameTest, EndsTheCallAtTheFrameWithATerminalFailure) {
  front.enqueue(WebSocketScript());
  LiveTranscriptStream call = stream("m-1", {pcm(3200, 'a'), pcm(GetParam().bytes, 'b'), pcm(3200, 'c')});

  const Drained drained = drain(call);

  const auto* invalid = failure_as<core::ValueError>(drained.failure);
  ASSERT_NE(invalid, nullptr) << describe(drained.failure);
  EXPECT_EQ(invalid->what(), kBadLiveFrame);
  ASSERT_TRUE(call.failure_report().has_value());
  ASSERT_EQ(call.failure_report()->outcomes.size(), 1u);
  EXPECT_EQ(call.failure_report()->outcomes[0].stage, LiveStage::kFrames);
  EXPECT_TRUE(call.failure_report()->outcomes[0].terminal());
  ASSERT_TRUE(front.wait_until_finished(1));
  const auto messages = front.connection(0).messages;
  ASSERT_EQ(messages.size(), 1u) << "nothing after the bad frame, no stop text";
  EXPECT_EQ(messages[0].data, pcm(3200, 'a'));
}

INSTANTIATE_TEST_SUITE_P(Frames, LiveBadFrameTest,
                         ::testing::Values(BadFrame{"odd", 3201}, BadFrame{"over_64_kib", 65'538}),
                         [](const ::testing::TestParamInfo<BadFrame>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::live
