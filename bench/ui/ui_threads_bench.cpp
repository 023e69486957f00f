// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The UI's thread discipline: how long a mutation queue's worker thread takes
// to end once stopped (goal: at most 50 ms from the request to the thread
// having ended), against a bare QThread's quit and wait; and a capture check
// over a silent two-hour, two-channel recording against its 20 s bound, with
// the same scan run straight over the channels as the baseline.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/rounds.h"
#include "ui_kit/capture_check.h"
#include "ui_kit/mutation_queue.h"

namespace {

using namespace elvarin::ui;
using Clock = std::chrono::steady_clock;

constexpr double kStopGoalMs = 50.0;
constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kTwoHours = 2 * 60 * 60 * kRate;

// Two hours, or ten minutes in a run-once pass.
std::int64_t silent_length() { return elvarin::bench::sized(kTwoHours, std::int64_t{10 * 60 * kRate}); }
constexpr std::int64_t kBlock = kRate;  // one second per read
constexpr float kLevelFloor = 0.0005f;

QCoreApplication& application() {
  if (QCoreApplication* existing = QCoreApplication::instance(); existing != nullptr) return *existing;
  static int argc = 1;
  static char name[] = "elvarin_ui_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

template <class Done>
void pump_until(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How an idle worker is asked to stop: shutdown(); the quit sweep's
// interruption request with the thread's quit() (as the window's quit
// does); the interruption request alone, which Qt announces to no one, so
// the loop notices it only at its next poll (50 ms while warm, 1 s once
// idle). The second argument is how long the queue sits idle first: past
// 2 s the loop has left its warm polls.
enum StopPath : std::int64_t { kShutdown = 0, kQuitSweep = 1, kInterruptionOnly = 2 };

void BM_MutationWorkerStop(benchmark::State& state) {
  application();
  const auto path = static_cast<StopPath>(state.range(0));
  const auto idle = std::chrono::milliseconds(state.range(1));
  double worst_ms = 0.0;
  for (auto _ : state) {
    auto queue = std::make_unique<MutationQueue>();
    bool delivered = false;
    queue->submit([] { return std::any(); }, [&](std::any) { delivered = true; }, [](const QString&) {});
    pump_until([&] { return delivered; });
    if (idle.count() > 0) QThread::msleep(static_cast<unsigned long>(idle.count()));
    QThread* thread = queue->thread_handle();
    const auto start = Clock::now();
    switch (path) {
      case kShutdown:
        queue->shutdown();
        break;
      case kQuitSweep:
        thread->requestInterruption();
        thread->quit();
        break;
      case kInterruptionOnly:
        thread->requestInterruption();
        break;
    }
    thread->wait();
    const double elapsed = ms_since(start);
    worst_ms = std::max(worst_ms, elapsed);
    state.SetIterationTime(elapsed / 1000.0);
    queue->shutdown();
    pump_until([&] { return queue->thread_handle() == nullptr; });
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["goal_ms"] = kStopGoalMs;
  state.counters["within_goal"] = worst_ms <= kStopGoalMs ? 1 : 0;
}
BENCHMARK(BM_MutationWorkerStop)
    ->Args({kShutdown, 0})
    ->Args({kQuitSweep, 0})
    ->Args({kInterruptionOnly, 0})
    ->ArgNames({"path", "idle_ms"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// After 2.5 s idle; a few rounds, since each sits idle first.
BENCHMARK(BM_MutationWorkerStop)
    ->Args({kShutdown, 2500})
    ->Args({kQuitSweep, 2500})
    ->Args({kInterruptionOnly, 2500})
    ->ArgNames({"path", "idle_ms"})
    ->Iterations(elvarin::bench::rounds(4))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Baseline: a QThread with an idle event loop, quit and waited for.
void BM_BareQThreadStop(benchmark::State& state) {
  application();
  for (auto _ : state) {
    QThread thread;
    thread.start();
    while (!thread.isRunning()) QThread::yieldCurrentThread();
    const auto start = Clock::now();
    thread.quit();
    thread.wait();
    state.SetIterationTime(ms_since(start) / 1000.0);
  }
}
BENCHMARK(BM_BareQThreadStop)->UseManualTime()->Unit(benchmark::kMillisecond);

// A silent channel of two hours that makes each copy as a capture buffer
// does (a fresh zeroing array), without holding 460 MB per channel.
class SilentChannel final : public CaptureChannel {
 public:
  std::int64_t length() const override { return silent_length(); }
  int sample_rate() const override { return static_cast<int>(kRate); }
  std::chrono::duration<double> duration_seconds() const override {
    return std::chrono::duration<double>(static_cast<double>(silent_length()) / kRate);
  }
  CheckSamples copy_range(std::int64_t start, std::int64_t end) const override {
    return CheckSamples(static_cast<std::size_t>(end - start), 0.0f);
  }
};

class SilentRecording final : public CaptureCheckAudio {
 public:
  std::shared_ptr<const CaptureChannel> mic() const override { return channel_; }
  std::shared_ptr<const CaptureChannel> loopback() const override { return channel_; }

 private:
  std::shared_ptr<const CaptureChannel> channel_ = std::make_shared<SilentChannel>();
};

// The window's kind of scan: stop at the first audible block; silent audio
// is read to the end.
template <class Channel>
bool has_audio(const Channel& channel) {
  const std::int64_t length = channel.length();
  for (std::int64_t start = 0; start < length; start += kBlock) {
    const CheckSamples block = channel.copy_range(start, std::min(length, start + kBlock));
    for (float sample : block) {
      if (std::fabs(sample) >= kLevelFloor) return true;
    }
  }
  return false;
}

void BM_CaptureCheckSilentTwoHours(benchmark::State& state) {
  application();
  double seconds = 0.0;
  bool in_time = true;
  for (auto _ : state) {
    std::optional<std::optional<std::string>> outcome;
    const auto start = Clock::now();
    auto* check = new CaptureCheck(
        std::make_shared<SilentRecording>(),
        [](const CaptureViews& views) -> CaptureCheck::Result {
          if (has_audio(views.mic) || has_audio(views.loopback)) return std::nullopt;
          return "silent";
        },
        [&](std::shared_ptr<CaptureCheckAudio>, CaptureCheck::Result result) { outcome = std::move(result); });
    check->start();
    pump_until([&] { return outcome.has_value(); });
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    in_time = in_time && outcome->has_value();
    state.SetIterationTime(seconds);
  }
  state.counters["seconds"] = seconds;
  state.counters["of_bound"] = seconds / (CaptureCheck::TIMEOUT_MS / 1000.0);
  state.counters["delivered_in_time"] = in_time ? 1 : 0;
}
BENCHMARK(BM_CaptureCheckSilentTwoHours)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(3));

// Baseline: the same scan straight over the channels, no views, no thread.
void BM_SilentTwoHoursScanOnly(benchmark::State& state) {
  const SilentRecording recording;
  for (auto _ : state) {
    benchmark::DoNotOptimize(has_audio(*recording.mic()) || has_audio(*recording.loopback()));
  }
}
BENCHMARK(BM_SilentTwoHoursScanOnly)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

}  // namespace
