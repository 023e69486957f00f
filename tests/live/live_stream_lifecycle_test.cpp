// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// How a live call ends from outside: the quit hook, a session change, the
// recovery window, and the ranking of the failures its threads met.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "api_errors/client_refusals.h"
#include "core/thread_role.h"
#include "live/live_attempt.h"
#include "live_backend_fixture.h"
#include "live_fakes.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

class LiveLifecycleTest : public LiveBackendTest {
 protected:
  // A recording that streams until told otherwise.
  struct Recording {
    std::shared_ptr<audio::StopSignal> stop = std::make_shared<audio::StopSignal>();
    std::shared_ptr<audio::StopSignal> abort = std::make_shared<audio::StopSignal>();
    std::shared_ptr<EndlessFrames> frames = std::make_shared<EndlessFrames>(stop, abort);
  };

  LiveTranscriptStream stream_recording(const Recording& recording, const std::string& meeting_id = "m-1") {
    LiveStreamOptions with = options();
    with.stop = recording.stop;
    with.abort = recording.abort;
    return stream_live_transcript(*client, meeting_id, recording.frames, with);
  }
};

TEST_F(LiveLifecycleTest, QuitClosesAnOpenSocketAndEveryLaterCallEndsQuietly) {
  // The server stops reading after the first caption: the sender ends up
  // blocked behind it, as behind a slow reader.
  front.enqueue(WebSocketScript().send_text(route::caption("final", "t1", "one")).stall());
  Recording recording;
  LiveTranscriptStream call = stream_recording(recording);
  ASSERT_TRUE(call.next().has_value());
  EXPECT_EQ(client->coordinator()->live_socket_count(), 1u);

  std::thread quit([&] {
    close_live_transcription(client->coordinator(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
  });
  const Drained drained = drain(call);
  quit.join();

  EXPECT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_TRUE(recording.abort->is_set());
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);

  Recording later;
  LiveTranscriptStream after_quit = stream_recording(later, "m-2");
  const Drained none = drain(after_quit);
  EXPECT_EQ(none.failure, nullptr) << describe(none.failure);
  EXPECT_EQ(front.connection_count(), 1u) << "no connection once quitting";
}

TEST_F(LiveLifecycleTest, QuitAbandonsAConnectStillInProgress) {
  front.enqueue(WebSocketScript().stall_handshake());
  Recording recording;
  LiveTranscriptStream call = stream_recording(recording);
  std::thread quit([&] {
    ASSERT_TRUE(front.wait_for_connections(1));
    close_live_transcription(client->coordinator(), std::chrono::steady_clock::now() + std::chrono::seconds(1));
  });

  const Drained drained = drain(call);
  quit.join();

  EXPECT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);
}

TEST_F(LiveLifecycleTest, ASessionChangeClosesTheOpenSocket) {
  front.enqueue(WebSocketScript().send_text(route::caption("final", "t1", "one")).stall());
  Recording recording;
  LiveTranscriptStream call = stream_recording(recording);
  ASSERT_TRUE(call.next().has_value());

  std::thread sign_in([&] { sign_in_again(); });
  const Drained drained = drain(call);
  sign_in.join();

  ASSERT_NE(failure_as<api::StaleSessionRefusal>(drained.failure), nullptr) << describe(drained.failure);
  EXPECT_EQ(client->coordinator()->live_socket_count(), 0u);
  EXPECT_TRUE(backend.requests_to("GET", "/v1/me/content-mode").empty());
}

TEST_F(LiveLifecycleTest, ARecoveryWindowThatPassesBeforeTheFirstEventEndsTheCall) {
  auto clock = std::make_shared<LiveFakeClock>();
  front.enqueue(WebSocketScript().receive(1).stall());
  Recording recording;
  LiveStreamOptions with = options();
  with.stop = recording.stop;
  with.abort = recording.abort;
  with.clock = clock;
  with.recovery_deadline = clock->now() + std::chrono::seconds(5);
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", recording.frames, with);
  std::thread time_passes([&] {
    ASSERT_TRUE(front.wait_for_messages(0, 1));
    clock->advance(std::chrono::seconds(6));
  });

  const Drained drained = drain(call);
  time_passes.join();

  const auto* elapsed = failure_as<core::TimeoutError>(drained.failure);
  ASSERT_NE(elapsed, nullptr) << describe(drained.failure);
  EXPECT_EQ(elapsed->what(), kRecoveryWindowElapsed);
  ASSERT_TRUE(call.failure_report().has_value());
  ASSERT_FALSE(call.failure_report()->outcomes.empty());
  EXPECT_FALSE(call.failure_report()->outcomes.back().terminal());
  EXPECT_TRUE(backend.requests_to("GET", "/v1/me/content-mode").empty()) << "an elapsed window is no restart";
}

TEST_F(LiveLifecycleTest, TheFirstEventEndsTheRecoveryWindow) {
  auto clock = std::make_shared<LiveFakeClock>();
  front.enqueue(WebSocketScript()
                    .send_text(route::caption("final", "t1", "one"))
                    .await_release()
                    .send_text(route::caption("final", "t2", "two"))
                    .send_text(std::string(route::kComplete)));
  LiveStreamOptions with = options();
  with.clock = clock;
  with.recovery_deadline = clock->now() + std::chrono::seconds(5);
  LiveTranscriptStream call = stream("m-1", {pcm(3200, 'a')}, with);

  ASSERT_TRUE(call.next().has_value());
  clock->advance(std::chrono::seconds(60));
  front.release();
  const Drained rest = drain(call);

  EXPECT_EQ(rest.failure, nullptr) << describe(rest.failure);
  ASSERT_EQ(rest.events.size(), 1u);
  EXPECT_EQ(rest.events[0].turn_id, "t2");
}

// With scripted sockets: what the quit hook and the roles do to the socket itself.
class LiveFakeSocketTest : public ::testing::Test {
 protected:
  LiveFakeSocketTest() {
    api::ClientOptions options;
    options.base_url = "http://127.0.0.1:9";  // never reached: nothing here re-reads
    options.token_store = std::make_shared<api::InMemoryTokenStore>(api::TokenPair{"access", "refresh", {}});
    client = std::make_unique<api::ElvarinClient>(std::move(options));
  }

  LiveStreamOptions options() {
    LiveStreamOptions built;
    built.connector = connector;
    built.stop = stop;
    built.abort = abort;
    return built;
  }

  std::unique_ptr<api::ElvarinClient> client;
  std::shared_ptr<FakeConnector> connector = std::make_shared<FakeConnector>();
  std::shared_ptr<audio::StopSignal> stop = std::make_shared<audio::StopSignal>();
  std::shared_ptr<audio::StopSignal> abort = std::make_shared<audio::StopSignal>();
};

TEST_F(LiveFakeSocketTest, QuitClosesEachSocketWithinTheTimeLeft) {
  auto socket = std::make_shared<FakeConnection>();
  connector->then_connect(socket);
  socket->push_text(route::caption("final", "t1", "one"));
  auto frames = std::make_shared<ScriptedFrames>(stop);
  frames->end();
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, options());
  ASSERT_TRUE(call.next().has_value());

  close_live_transcription(client->coordinator(), std::chrono::steady_clock::now() + std::chrono::seconds(3));
  EXPECT_EQ(call.next(), std::nullopt);

  EXPECT_TRUE(socket->shut_down());
  const auto timeouts = socket->close_timeouts();
  ASSERT_FALSE(timeouts.empty());
  EXPECT_LE(timeouts.front(), std::chrono::seconds(3));
  EXPECT_GT(timeouts.front(), std::chrono::milliseconds(0));
  for (const auto timeout : timeouts) EXPECT_LE(timeout, std::chrono::seconds(3));
}

TEST_F(LiveFakeSocketTest, ARefusalMetBySenderOutranksTheReceiveLoopsSocketError) {
  auto socket = std::make_shared<FakeConnection>();
  socket->hold_sends();  // the sender waits inside its first send
  connector->then_connect(socket);
  auto frames = std::make_shared<ScriptedFrames>(stop);
  frames->push(std::vector<std::uint8_t>(3200, 1));
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, options());
  std::thread server([&] {
    // The connection resets under the receive loop; the sender's send then
    // ends with the close frame the server had sent.
    ASSERT_TRUE(socket->wait_for_held_send());
    socket->fail_receive(std::make_exception_ptr(core::OSError("Connection reset.", ECONNRESET)),
                         net::WebSocketCloseFrame{4427, "content_sealed"});
  });

  const Drained drained = drain(call);
  server.join();

  const auto* refusal = failure_as<api::LiveStreamRefusal>(drained.failure);
  ASSERT_NE(refusal, nullptr) << describe(drained.failure);
  EXPECT_EQ(refusal->code(), "content_sealed");
  ASSERT_TRUE(call.failure_report().has_value());
  const auto& outcomes = call.failure_report()->outcomes;
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].stage, LiveStage::kReceive);
  EXPECT_NE(failure_as<core::OSError>(outcomes[0].error), nullptr);
  EXPECT_EQ(outcomes[1].stage, LiveStage::kSend);
  EXPECT_NE(failure_as<api::LiveStreamRefusal>(outcomes[1].error), nullptr);
}

TEST_F(LiveFakeSocketTest, AfterStopASenderStuckBehindTheServerDrainsForOneSecondAtMost) {
  auto clock = std::make_shared<LiveFakeClock>();
  auto socket = std::make_shared<FakeConnection>();
  socket->hold_sends();
  connector->then_connect(socket);
  auto frames = std::make_shared<ScriptedFrames>(stop);
  frames->push(std::vector<std::uint8_t>(3200, 1));
  LiveStreamOptions with = options();
  with.clock = clock;
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, with);
  std::atomic<bool> ended{false};
  std::thread recording([&] {
    ASSERT_TRUE(socket->wait_for_held_send());
    stop->set();
    // The drain holds while the sender is alive, until a second has passed
    // on the call's clock: let that clock run until the call ends.
    while (!ended.load()) {
      clock->advance(std::chrono::milliseconds(50));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  const Drained drained = drain(call);
  ended.store(true);
  recording.join();

  EXPECT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_TRUE(socket->shut_down());
  EXPECT_TRUE(socket->sent().empty()) << "the held frame never went out, nor the stop text";
}

// The recording's stop, counting how often the monitor looks at it.
class WatchedStop final : public audio::StopSignal {
 public:
  bool is_set() const override {
    if (core::ThreadRole::current() == "elvarin-live-monitor") {
      std::lock_guard lock(mutex_);
      ++monitor_reads_;
      read_.notify_all();
    }
    return StopSignal::is_set();
  }
  // Whether the monitor has looked `count` times within `timeout`.
  bool wait_for_monitor_reads(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, timeout, [&] { return monitor_reads_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable int monitor_reads_ = 0;
};

// No frame until the recording stops or the call aborts, as a recording's
// frame source waits for audio.
class IdleFrames final : public audio::LiveFrameSource {
 public:
  IdleFrames(std::shared_ptr<audio::StopSignal> stop, std::shared_ptr<audio::StopSignal> abort)
      : stop_(std::move(stop)), abort_(std::move(abort)) {}
  std::optional<audio::PcmBytes> next_frame() override {
    while (!stop_->is_set() && !abort_->wait_for(audio::Seconds(0.005))) {
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<audio::StopSignal> stop_;
  std::shared_ptr<audio::StopSignal> abort_;
};

// What ends a call that sits idle: no caption, no frame, nobody pulling.
enum class IdleEnd { kAbort, kQuit, kRecordingStop, kRecoveryWindow };

struct IdleCase {
  const char* name;
  IdleEnd end;
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }

class LiveIdleCallTest : public LiveFakeSocketTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(LiveIdleCallTest, TheMonitorSleepsUntilSomethingEndsTheCall) {
  const IdleCase& c = GetParam();
  auto watched = std::make_shared<WatchedStop>();
  stop = watched;
  auto clock = std::make_shared<LiveFakeClock>();
  auto socket = std::make_shared<FakeConnection>();
  connector->then_connect(socket);
  auto frames = std::make_shared<IdleFrames>(stop, abort);
  LiveStreamOptions with = options();
  with.clock = clock;
  if (c.end == IdleEnd::kRecoveryWindow) with.recovery_deadline = clock->now() + std::chrono::seconds(5);
  LiveTranscriptStream call = stream_live_transcript(*client, "m-1", frames, with);
  Drained drained;
  std::thread consumer([&] { drained = drain(call); });

  ASSERT_TRUE(watched->wait_for_monitor_reads(1, std::chrono::seconds(5))) << "the monitor never looked";
  // One look reads the stop at most twice; a monitor that polls looks again and again.
  EXPECT_FALSE(watched->wait_for_monitor_reads(4, std::chrono::milliseconds(300))) << "an idle monitor kept looking";

  switch (c.end) {
    case IdleEnd::kAbort:
      abort->set();
      break;
    case IdleEnd::kQuit:
      close_live_transcription(client->coordinator(), std::chrono::steady_clock::now() + std::chrono::seconds(3));
      break;
    case IdleEnd::kRecordingStop:
      stop->set();
      break;
    case IdleEnd::kRecoveryWindow:
      clock->advance(std::chrono::seconds(6));
      break;
  }
  consumer.join();

  EXPECT_TRUE(socket->shut_down());
  EXPECT_TRUE(abort->is_set());
  if (c.end == IdleEnd::kRecoveryWindow) {
    const auto* elapsed = failure_as<core::TimeoutError>(drained.failure);
    ASSERT_NE(elapsed, nullptr) << describe(drained.failure);
    EXPECT_EQ(elapsed->what(), kRecoveryWindowElapsed);
  } else {
    EXPECT_EQ(drained.failure, nullptr) << describe(drained.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LiveIdleCallTest,
                         ::testing::Values(IdleCase{"Abort", IdleEnd::kAbort}, IdleCase{"Quit", IdleEnd::kQuit},
                                           IdleCase{"RecordingStop", IdleEnd::kRecordingStop},
                                           IdleCase{"RecoveryWindow", IdleEnd::kRecoveryWindow}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace elvarin::live
