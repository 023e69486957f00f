// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The live caption worker against the fake live route on loopback: the
// meeting first, captions and revisions in order, reconnections with gap
// markers, the budget and episode limits, the refusals and the stop.
#include "ui/window/recording/live_caption_worker.h"

#include <gtest/gtest.h>

#include <QThread>
#include <algorithm>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "audio/ring_buffer.h"
#include "core/uuid7.h"
#include "live/live_backend_fixture.h"
#include "live/live_fakes.h"
#include "storage/cleanup_queue.h"
#include "support/temp_dir.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

namespace route = test_support::live_route;
using test_support::WebSocketScript;

// What the worker said, in order. Written by the worker's thread.
struct WorkerRecord {
  std::mutex mutex;
  std::vector<std::string> states;
  std::vector<std::string> activity;  // "kind:turn"
  LiveSegments turns;
  std::vector<std::string> events;       // log event names
  std::vector<std::string> logged_text;  // every text value logged
  int finished = 0;
};

class LiveWorkerTest : public live::LiveBackendTest {
 protected:
  LiveWorkerTest() {
    ui_app();
    mic = std::make_shared<audio::RingBuffer>(16000);
    loopback = std::make_shared<audio::RingBuffer>(16000);
    add_audio(1.0);
  }

  void add_audio(double seconds) {
    const std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.1f);
    mic->append(samples);
  }

  LiveWorkerSetup setup() {
    LiveWorkerSetup built;
    built.client = std::make_shared<api::ElvarinClient>(client->clone_for_thread());
    built.mic = mic;
    built.loopback = loopback;
    built.data_dir = folder.path().string();
    built.server_url = front.http_origin();
    built.cache_owner_id = test_support::fake_backend::AccountStore::kSeededId;
    built.meeting_id = meeting_id;
    built.started_at = "2026-01-02T03:04:05+00:00";
    built.source = "win-dual";
    built.stop = stop;
    built.clock = clock;
    built.jitter = [](double, double) { return 1.0; };
    built.wait = [this](audio::StopSignal& signal, window_logic::LiveDuration delay) {
      waits.push_back(delay.count());
      clock->advance(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
      if (on_wait) on_wait(waits.size());
      return signal.is_set();
    };
    built.connector = connector;
    built.log = [this](std::string_view event, std::span<const core::diagnostics::LogField> fields) {
      std::lock_guard lock(record.mutex);
      record.events.emplace_back(event);
      for (const core::diagnostics::LogField& field : fields) {
        if (const auto* text = std::get_if<std::string_view>(&field.value.storage())) {
          record.logged_text.emplace_back(*text);
        }
      }
    };
    return built;
  }

  void watch(LiveTranscriptWorker& worker) {
    QObject::connect(&worker, &LiveTranscriptWorker::state, [this](const QString& state) {
      std::lock_guard lock(record.mutex);
      record.states.push_back(state.toStdString());
    });
    QObject::connect(&worker, &LiveTranscriptWorker::activity, [this](const QString& kind, const QString& turn) {
      std::lock_guard lock(record.mutex);
      record.activity.push_back((kind + ":" + turn).toStdString());
    });
    QObject::connect(&worker, &LiveTranscriptWorker::turns, [this](const LiveSegments& segments) {
      {
        std::lock_guard lock(record.mutex);
        record.turns = segments;
      }
      if (on_turns) on_turns(segments);
    });
    QObject::connect(&worker, &LiveTranscriptWorker::finished, [this] {
      std::lock_guard lock(record.mutex);
      ++record.finished;
    });
  }

  // Runs the worker to its end on this thread.
  void run_worker(LiveWorkerSetup with) {
    LiveTranscriptWorker worker(std::move(with));
    watch(worker);
    worker.run();
  }
  void run_worker() { run_worker(setup()); }

  // Stops the recording at the first back-off: the worker then ends quietly.
  void stop_at_first_wait() {
    on_wait = [this](std::size_t) { stop->set(); };
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const core::Segment& segment : record.turns) out.push_back(segment.text);
    return out;
  }

  test_support::TempDir folder;
  std::shared_ptr<audio::RingBuffer> mic;
  std::shared_ptr<audio::RingBuffer> loopback;
  std::shared_ptr<audio::StopSignal> stop = std::make_shared<audio::StopSignal>();
  std::shared_ptr<live::LiveFakeClock> clock = std::make_shared<live::LiveFakeClock>();
  std::string meeting_id = core::uuid7();
  std::vector<double> waits;
  std::function<void(std::size_t)> on_wait;
  std::function<void(const LiveSegments&)> on_turns;  // on the worker's thread
  WorkerRecord record;
};

TEST_F(LiveWorkerTest, CreatesTheMeetingThenDeliversCaptionsInOrderWithRevisionsApplied) {
  front.enqueue(WebSocketScript()
                    .send_text(route::caption("partial", "t1", "hel", 0.0, 0.5))
                    .send_text(route::caption("final", "t1", "hello", 0.0, 1.0))
                    .send_text(route::caption("partial", "t2", "wor", 1.0, 1.5))
                    .send_text(route::caption("revision", "t1", "Hello!", 0.0, 1.0))
                    .send_text(std::string(route::kComplete)));
  stop_at_first_wait();
  run_worker();

  EXPECT_EQ(texts(), (std::vector<std::string>{"Hello!", "wor"}));
  EXPECT_EQ(record.activity, (std::vector<std::string>{"partial:t1", "final:t1", "partial:t2", "revision:t1"}));
  // A stream that completes while recording is retried; the stop in the
  // back-off then ends the worker without a final state.
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "live", "reconnecting"}));
  EXPECT_EQ(record.finished, 1);
  EXPECT_EQ(backend.requests_to("POST", "/v1/meetings").size(), 1u);
  EXPECT_EQ(front.connection(0).meeting_id, meeting_id);

  // The records name states, stages and classes only: no id, no words.
  for (const std::string& event : record.events) EXPECT_TRUE(event.starts_with("live.")) << event;
  EXPECT_NE(std::find(record.events.begin(), record.events.end(), "live.retry"), record.events.end());
  for (const std::string& text : record.logged_text) {
    EXPECT_EQ(text.find(meeting_id), std::string::npos);
    EXPECT_EQ(text.find("ello"), std::string::npos) << text;
  }

  storage::AbandonedMeetingQueue queue(folder.path());
  const auto entries = queue.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].meeting_id, meeting_id);
}

TEST_F(LiveWorkerTest, AReconnectionMarksTheGapAndShiftsItsTurnsWithoutCollidingIds) {
  // The drop is the recording's one restart after the content-mode re-read.
  front.enqueue(WebSocketScript().send_text(route::caption("final", "t1", "one", 0.0, 1.0)).drop());
  front.enqueue(WebSocketScript()
                    .send_text(route::caption("final", "t1", "two", 0.0, 1.0))
                    .receive_until_text()
                    .send_text(std::string(route::kComplete)));
  on_wait = [this](std::size_t) { add_audio(2.5); };  // the outage
  on_turns = [this](const LiveSegments& segments) {
    if (segments.back().text == "two") stop->set();
  };
  run_worker();

  ASSERT_EQ(record.turns.size(), 3u);
  EXPECT_EQ(record.turns[0].text, "one");
  EXPECT_EQ(record.turns[1].speaker, std::string(kLiveGapSpeaker));
  EXPECT_EQ(record.turns[1].text, std::string(kLiveGapText));
  EXPECT_DOUBLE_EQ(record.turns[1].start, 3.5);
  EXPECT_DOUBLE_EQ(record.turns[1].end, 3.5);
  EXPECT_EQ(record.turns[2].text, "two");
  EXPECT_DOUBLE_EQ(record.turns[2].start, 3.5);
  EXPECT_DOUBLE_EQ(record.turns[2].end, 4.5);
  EXPECT_EQ(record.activity, (std::vector<std::string>{"final:t1", "final:t1"}));
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "live", "reconnecting", "live"}));
  EXPECT_EQ(record.finished, 1);
}

TEST_F(LiveWorkerTest, FiveFailedConnectionsInOneEpisodeMakeCaptionsUnavailable) {
  for (int i = 0; i < 6; ++i) front.enqueue(route::refused(503, "provider_unavailable"));
  run_worker();

  EXPECT_EQ(front.connection_count(), 5u);
  EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0, 8.0}));
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "reconnecting", "reconnecting", "reconnecting",
                                                     "reconnecting", "unavailable"}));
  EXPECT_EQ(record.finished, 1);
}

TEST_F(LiveWorkerTest, AConnectionThatDeliversAnEventResetsTheAttempts) {
  for (int i = 0; i < 3; ++i) front.enqueue(route::refused(503, "provider_unavailable"));
  front.enqueue(
      WebSocketScript().send_text(route::caption("final", "t1", "one")).send_text(std::string(route::kComplete)));
  for (int i = 0; i < 6; ++i) front.enqueue(route::refused(503, "provider_unavailable"));
  run_worker();

  // The failure after the connection with an event begins the new episode.
  EXPECT_EQ(front.connection_count(), 8u);
  EXPECT_EQ(waits, (std::vector<double>{1.0, 2.0, 4.0, 1.0, 2.0, 4.0, 8.0}));
  EXPECT_EQ(record.states.back(), "unavailable");
}

TEST_F(LiveWorkerTest, TwelveConnectionsInSixtySecondsSpendTheBudget) {
  for (int i = 0; i < 13; ++i) {
    front.enqueue(WebSocketScript()
                      .send_text(route::caption("final", "t1", "x" + std::to_string(i)))
                      .send_text(std::string(route::kComplete)));
  }
  run_worker();

  EXPECT_EQ(front.connection_count(), 12u);
  EXPECT_EQ(waits, std::vector<double>(11, 1.0));
  EXPECT_EQ(record.states.back(), "unavailable");
  // Each connection is its own generation: the same server id never collides.
  EXPECT_EQ(record.turns.size(), 12u + 11u) << "twelve turns and eleven gap markers";
}

TEST_F(LiveWorkerTest, ASecondDropAfterTheOneRestartEndsCaptions) {
  front.enqueue(WebSocketScript().drop());
  front.enqueue(WebSocketScript().drop());
  front.enqueue(WebSocketScript().drop());
  run_worker();

  EXPECT_EQ(front.connection_count(), 2u);
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "reconnecting", "unavailable"}));
}

TEST_F(LiveWorkerTest, RetryAfterFromTheServerIsHonouredUpToEightSeconds) {
  front.enqueue(route::refused(429, "rate_limited", {{"Retry-After", "30"}}));
  stop_at_first_wait();
  run_worker();

  EXPECT_EQ(waits, (std::vector<double>{8.0}));
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "reconnecting"}));
  EXPECT_EQ(record.finished, 1);
}

struct CloseCase {
  const char* name;
  std::uint16_t code;
  const char* final_state;
  friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class LiveWorkerCloseTest : public LiveWorkerTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(LiveWorkerCloseTest, ARefusalCloseEndsCaptionsAtOnce) {
  front.enqueue(WebSocketScript().send_text(route::caption("final", "t1", "one")).close(GetParam().code));
  front.enqueue(WebSocketScript().drop());
  run_worker();

  EXPECT_EQ(front.connection_count(), 1u);
  EXPECT_TRUE(waits.empty());
  ASSERT_FALSE(record.states.empty());
  EXPECT_EQ(record.states.back(), GetParam().final_state);
  EXPECT_EQ(texts(), std::vector<std::string>{"one"});
  EXPECT_EQ(record.finished, 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, LiveWorkerCloseTest,
                         ::testing::Values(CloseCase{"sealed", 4427, "sealed"},
                                           CloseCase{"upgrade", 4426, "upgrade_required"},
                                           CloseCase{"unauthorized", 4401, "unavailable"},
                                           CloseCase{"policy", 1008, "unavailable"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveWorkerTest, WithoutABoundAccountNothingIsCreatedOrStreamed) {
  LiveWorkerSetup with = setup();
  with.cache_owner_id.reset();
  run_worker(std::move(with));

  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "unavailable"}));
  EXPECT_EQ(front.connection_count(), 0u);
  EXPECT_TRUE(backend.requests_to("POST", "/v1/meetings").empty());
}

TEST_F(LiveWorkerTest, ASignedOutSessionIsReportedAsLost) {
  store->clear();
  run_worker();

  EXPECT_EQ(record.states, (std::vector<std::string>{"session_lost"}));
  EXPECT_EQ(record.finished, 1);
}

TEST_F(LiveWorkerTest, TheStopEndsTheStreamWithoutAFinalState) {
  front.enqueue(WebSocketScript()
                    .send_text(route::caption("final", "t1", "one"))
                    .receive_until_text()
                    .send_text(std::string(route::kComplete)));
  QThread thread;
  auto* worker = new LiveTranscriptWorker(setup());
  watch(*worker);
  worker->moveToThread(&thread);
  QObject::connect(&thread, &QThread::started, worker, &LiveTranscriptWorker::run);
  QObject::connect(worker, &LiveTranscriptWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
  thread.start();
  ASSERT_TRUE(front.wait_for_messages(0, 1));
  stop->set();
  ASSERT_TRUE(thread.wait(10000));
  delete worker;

  EXPECT_EQ(record.finished, 1);
  EXPECT_EQ(record.states, (std::vector<std::string>{"connecting", "live"}));
  ASSERT_TRUE(front.wait_until_finished(1));
  const auto connection = front.connection(0);
  ASSERT_FALSE(connection.messages.empty());
  EXPECT_TRUE(connection.messages.back().text) << "the stop message ends the stream";
  for (const std::string& event : record.events) EXPECT_TRUE(event.starts_with("live.")) << event;
}

}  // namespace
}  // namespace elvarin::ui
