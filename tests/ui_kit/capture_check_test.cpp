// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/capture_check.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fake_clock.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

using thread_testing::application;
using thread_testing::drain_events;
using thread_testing::Gate;
using thread_testing::pump_until;
using namespace std::chrono_literals;

// Shaped like the audio library's SampleBuffer, so the checks below read it
// through the adapter the window uses. Silent; a read may be held at a gate.
class FakeSampleBuffer {
 public:
  explicit FakeSampleBuffer(std::int64_t length) : length_(length) {}

  std::int64_t length() const { return length_; }
  int sample_rate() const { return 16000; }
  std::chrono::duration<double> duration_seconds() const { return std::chrono::duration<double>(length_ / 16000.0); }
  CheckSamples copy_range(std::int64_t start, std::int64_t end) const {
    if (std::shared_ptr<Gate> gate = hold_reads_) {
      read_held_.store(true);
      gate->wait();
    }
    if (start < 0 || end < start) throw core::ValueError("sample range must satisfy 0 <= start <= end");
    if (end > length_) throw core::IndexError("sample range extends beyond the buffered audio");
    return CheckSamples(static_cast<std::size_t>(end - start), 0.0f);
  }

  void hold_reads(std::shared_ptr<Gate> gate) { hold_reads_ = std::move(gate); }
  bool read_held() const { return read_held_.load(); }

 private:
  std::int64_t length_;
  std::shared_ptr<Gate> hold_reads_;
  mutable std::atomic<bool> read_held_{false};
};

class FakeCapturedAudio final : public CaptureCheckAudio {
 public:
  explicit FakeCapturedAudio(std::int64_t length = 16000)
      : mic_buffer(std::make_shared<FakeSampleBuffer>(length)),
        loopback_buffer(std::make_shared<FakeSampleBuffer>(length)) {}

  std::shared_ptr<const CaptureChannel> mic() const override {
    return std::make_shared<CaptureChannelAdapter<FakeSampleBuffer>>(mic_buffer);
  }
  std::shared_ptr<const CaptureChannel> loopback() const override {
    return std::make_shared<CaptureChannelAdapter<FakeSampleBuffer>>(loopback_buffer);
  }

  std::shared_ptr<FakeSampleBuffer> mic_buffer;
  std::shared_ptr<FakeSampleBuffer> loopback_buffer;
};

// Every delivery of one check, on the GUI thread.
struct Deliveries {
  std::vector<CaptureCheck::Result> results;
  std::vector<QThread*> threads;
  std::vector<long> audio_references;  // held elsewhere than in the delivery itself
};

// What a scan saw on its thread.
struct ScanRecord {
  std::mutex mutex;
  std::optional<std::string> read_failure;
  std::atomic<bool> first_read_done{false};
  std::atomic<bool> finished{false};
};

class CaptureCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }

  // A check with the fake clock and the test's own registry, deleted at the
  // end of the test if it has not deleted itself.
  QPointer<CaptureCheck> make_check(std::shared_ptr<CaptureCheckAudio> audio, CaptureCheck::Scan scan) {
    auto deliveries = deliveries_;
    auto* check = new CaptureCheck(
        std::move(audio), std::move(scan),
        [deliveries](std::shared_ptr<CaptureCheckAudio> delivered, CaptureCheck::Result result) {
          deliveries->results.push_back(std::move(result));
          deliveries->threads.push_back(QThread::currentThread());
          deliveries->audio_references.push_back(delivered.use_count() - 1);
        },
        CaptureCheck::Options{clock_, &registry_});
    checks_.emplace_back(check);
    return check;
  }

  void TearDown() override {
    for (const QPointer<CaptureCheck>& check : checks_) delete check.data();
    // Every inspection thread ends before the registry and clock go.
    EXPECT_TRUE(pump_until([&] { return registry_.live_count() == 0; }));
    drain_events();
  }

  // A scan that reads one block, waits at `gate`, then reads both channels
  // once more, recording a read that fails.
  static CaptureCheck::Scan gated_scan(std::shared_ptr<Gate> gate, std::shared_ptr<ScanRecord> record,
                                       std::optional<std::string> text) {
    return [gate, record, text](const CaptureViews& views) -> CaptureCheck::Result {
      struct Done {
        ScanRecord& record;
        ~Done() { record.finished.store(true); }
      } done{*record};
      views.mic.copy_range(0, 160);
      record->first_read_done.store(true);
      gate->wait();
      try {
        views.mic.copy_range(0, 160);
        views.loopback.copy_range(0, 160);
      } catch (const core::TimeoutError& expired) {
        std::lock_guard lock(record->mutex);
        record->read_failure = expired.what();
        throw;
      }
      return text;
    };
  }

  std::shared_ptr<test_support::FakeMonotonicClock> clock_ = std::make_shared<test_support::FakeMonotonicClock>();
  CaptureCheckRegistry registry_;
  std::shared_ptr<Deliveries> deliveries_ = std::make_shared<Deliveries>();
  std::vector<QPointer<CaptureCheck>> checks_;
};

TEST_F(CaptureCheckTest, DeliversTheScanResultExactlyOnceAndLetsGoOfTheAudio) {
  auto audio = std::make_shared<FakeCapturedAudio>();
  std::weak_ptr<FakeCapturedAudio> watched = audio;
  QPointer<CaptureCheck> check = make_check(std::move(audio), [](const CaptureViews& views) -> CaptureCheck::Result {
    const CheckSamples block = views.mic.copy_range(0, views.mic.length());
    return views.loopback.sample_rate() == 16000 && !block.empty() ? std::optional<std::string>("silent")
                                                                   : std::nullopt;
  });
  check->start();
  auto* timer = check->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), CaptureCheck::TIMEOUT_MS);

  ASSERT_TRUE(pump_until([&] { return check.isNull(); }));
  drain_events();
  EXPECT_EQ(deliveries_->results, std::vector<CaptureCheck::Result>{std::optional<std::string>("silent")});
  EXPECT_EQ(deliveries_->threads, std::vector<QThread*>{QThread::currentThread()});
  // Neither the check nor its thread kept a reference when it delivered.
  EXPECT_EQ(deliveries_->audio_references, std::vector<long>{0});
  EXPECT_TRUE(watched.expired());
}

// Audio with a microphone channel only, for a capturer that lost one.
class MicOnlyAudio final : public CaptureCheckAudio {
 public:
  std::shared_ptr<const CaptureChannel> mic() const override {
    return std::make_shared<CaptureChannelAdapter<FakeSampleBuffer>>(std::make_shared<FakeSampleBuffer>(16));
  }
  std::shared_ptr<const CaptureChannel> loopback() const override { return nullptr; }
};

TEST_F(CaptureCheckTest, AnyFailureOfTheScanDeliversNoResult) {
  struct Case {
    std::string name;
    std::function<std::shared_ptr<CaptureCheckAudio>()> audio;
    CaptureCheck::Scan scan;
  };
  const auto two_channels = [] { return std::make_shared<FakeCapturedAudio>(); };
  const std::vector<Case> cases = {
      {"scan throws", two_channels,
       [](const CaptureViews&) -> CaptureCheck::Result { throw std::runtime_error("broken"); }},
      {"read beyond the audio", two_channels,
       [](const CaptureViews& views) -> CaptureCheck::Result {
         views.loopback.copy_range(0, views.loopback.length() + 1);
         return "silent";
       }},
      {"a channel is missing", [] { return std::make_shared<MicOnlyAudio>(); },
       [](const CaptureViews&) -> CaptureCheck::Result { return "silent"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    deliveries_->results.clear();
    QPointer<CaptureCheck> check = make_check(c.audio(), c.scan);
    check->start();
    ASSERT_TRUE(pump_until([&] { return check.isNull(); }));
    EXPECT_EQ(deliveries_->results, std::vector<CaptureCheck::Result>{std::nullopt});
  }
}

// At 20 s the timer delivers no result; the scan, still reading, fails its
// next read and its late emission changes nothing.
TEST_F(CaptureCheckTest, ScanStillReadingAtTheBoundGetsNoSay) {
  auto gate = std::make_shared<Gate>();
  auto record = std::make_shared<ScanRecord>();
  QPointer<CaptureCheck> check =
      make_check(std::make_shared<FakeCapturedAudio>(), gated_scan(gate, record, std::string("silent")));
  check->start();
  ASSERT_TRUE(pump_until([&] { return record->first_read_done.load(); }));

  clock_->advance(std::chrono::milliseconds(CaptureCheck::TIMEOUT_MS));
  check->handle_timeout();  // what the 20 s timer does
  EXPECT_EQ(deliveries_->results, std::vector<CaptureCheck::Result>{std::nullopt});
  ASSERT_TRUE(pump_until([&] { return check.isNull(); }));

  gate->open();
  ASSERT_TRUE(pump_until([&] { return record->finished.load() && registry_.live_count() == 0; }));
  drain_events();
  {
    std::lock_guard lock(record->mutex);
    EXPECT_EQ(record->read_failure, std::optional<std::string>("Finalized audio check expired"));
  }
  EXPECT_EQ(deliveries_->results.size(), 1u);
}

// A result emitted before the deadline but handled after it is uncertain.
TEST_F(CaptureCheckTest, ResultHandledAtTheDeadlineIsDeliveredAsNoResult) {
  auto clock = clock_;
  QPointer<CaptureCheck> check =
      make_check(std::make_shared<FakeCapturedAudio>(), [clock](const CaptureViews& views) -> CaptureCheck::Result {
        views.mic.copy_range(0, 16);
        clock->advance(std::chrono::milliseconds(CaptureCheck::TIMEOUT_MS));
        return "silent";
      });
  check->start();
  ASSERT_TRUE(pump_until([&] { return check.isNull(); }));
  EXPECT_EQ(deliveries_->results, std::vector<CaptureCheck::Result>{std::nullopt});
}

TEST_F(CaptureCheckTest, CompetingFinishesDeliverOnce) {
  auto gate = std::make_shared<Gate>();
  auto record = std::make_shared<ScanRecord>();
  QPointer<CaptureCheck> check =
      make_check(std::make_shared<FakeCapturedAudio>(), gated_scan(gate, record, std::string("from scan")));
  check->start();
  ASSERT_TRUE(pump_until([&] { return record->first_read_done.load(); }));
  check->finish(std::string("first"));
  check->handle_timeout();
  gate->open();
  ASSERT_TRUE(pump_until([&] { return record->finished.load() && check.isNull(); }));
  drain_events();
  EXPECT_EQ(deliveries_->results, std::vector<CaptureCheck::Result>{std::optional<std::string>("first")});
}

// The window may drop a check before it delivers (its parent goes first):
// the inspection's reads fail from then on and its emission has no effect.
TEST_F(CaptureCheckTest, CheckDestroyedWhileScanningDropsTheEmission) {
  auto gate = std::make_shared<Gate>();
  auto record = std::make_shared<ScanRecord>();
  auto* check =
      make_check(std::make_shared<FakeCapturedAudio>(), gated_scan(gate, record, std::string("silent"))).data();
  check->start();
  ASSERT_TRUE(pump_until([&] { return record->first_read_done.load(); }));
  delete check;
  gate->open();
  ASSERT_TRUE(pump_until([&] { return registry_.live_count() == 0; }));
  drain_events();
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->read_failure, std::optional<std::string>("Finalized audio check expired"));
  EXPECT_TRUE(deliveries_->results.empty());
}

// The quit cancels every live check and waits for reads in progress, so no
// reader is left inside a journal it is about to finalize; a check started
// afterwards never reads at all.
TEST_F(CaptureCheckTest, CancelAllAtQuitStopsEveryReaderAndRefusesNewChecks) {
  auto held_audio = std::make_shared<FakeCapturedAudio>();
  auto read_gate = std::make_shared<Gate>();
  held_audio->mic_buffer->hold_reads(read_gate);
  auto scan_gate = std::make_shared<Gate>();
  auto scan_record = std::make_shared<ScanRecord>();

  QPointer<CaptureCheck> inside_read = make_check(held_audio, [](const CaptureViews& views) -> CaptureCheck::Result {
    views.mic.copy_range(0, 16);
    views.mic.copy_range(0, 16);
    return "silent";
  });
  QPointer<CaptureCheck> between_reads =
      make_check(std::make_shared<FakeCapturedAudio>(), gated_scan(scan_gate, scan_record, std::string("silent")));
  inside_read->start();
  between_reads->start();
  ASSERT_TRUE(pump_until([&] { return held_audio->mic_buffer->read_held(); }));
  EXPECT_EQ(registry_.live_count(), 2u);

  // A read that does not return within the quit's time is reported.
  EXPECT_FALSE(registry_.cancel_all(std::chrono::steady_clock::now() + 50ms));
  read_gate->open();
  EXPECT_TRUE(registry_.cancel_all(std::chrono::steady_clock::now() + 10s));
  scan_gate->open();
  ASSERT_TRUE(pump_until([&] { return inside_read.isNull() && between_reads.isNull(); }));
  EXPECT_EQ(deliveries_->results, (std::vector<CaptureCheck::Result>{std::nullopt, std::nullopt}));

  std::atomic<bool> scanned{false};
  QPointer<CaptureCheck> after_quit =
      make_check(std::make_shared<FakeCapturedAudio>(), [&scanned](const CaptureViews&) -> CaptureCheck::Result {
        scanned.store(true);
        return "silent";
      });
  after_quit->start();
  EXPECT_EQ(deliveries_->results.size(), 3u);
  EXPECT_EQ(deliveries_->results.back(), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return after_quit.isNull(); }));
  EXPECT_FALSE(scanned.load());
}

}  // namespace
}  // namespace elvarin::ui
