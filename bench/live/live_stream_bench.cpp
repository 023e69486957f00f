// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The live-caption socket over loopback against the fake WebSocket server:
//  - frame latency, from the moment the frame source hands a frame over to
//    the moment the server has read it whole, for 100 ms frames of 16 kHz
//    mono PCM (3,200 bytes) produced at a steady pace;
//  - CPU time of the client per real minute of a call that streams 100 ms
//    frames at real cadence for a minute: what a recording costs, the idle
//    waits between frames included;
//  - CPU time of the client per minute of audio over a time-compressed hour
//    (36,000 frames sent as fast as they are taken): the cost of the frames
//    alone, since a compressed hour leaves the idle waits out;
//  - CPU time per minute of an idle call (nothing streamed, only the waits).
// The server runs in a child process for the CPU figures, so only the
// client's CPU is counted.
// Each is reported next to the bare connector doing the same work in the
// same run (the "raw" rows), so the ratio is the cost of the live client.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/session/token_store.h"
#include "audio/live_frame_source.h"
#include "audio/stop_signal.h"
#include "common/rounds.h"
#include "live/live_transcript_stream.h"
#include "net/websocket_connector.h"
#include "support/fake_websocket_server.h"

namespace {

namespace api = elvarin::api;
namespace audio = elvarin::audio;
namespace live = elvarin::live;
namespace net = elvarin::net;
using elvarin::test_support::FakeWebSocketServer;
using elvarin::test_support::WebSocketScript;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 3200;  // 100 ms of 16 kHz mono s16le
constexpr std::chrono::milliseconds kFramePace{100};
constexpr std::size_t kFramesPerHour = 36'000;
constexpr std::size_t kFramesPerRealSpan = 600;  // a minute at real cadence
constexpr std::size_t kLatencyFrames = 300;
constexpr std::chrono::milliseconds kLatencyPace{10};
constexpr std::chrono::milliseconds kIdleShort{1000};
constexpr std::chrono::milliseconds kIdleLong{61'000};  // a minute more idle than the short call

WebSocketScript answering_after_stop() {
  return WebSocketScript().receive_until_text().send_text(std::string(elvarin::test_support::live_route::kComplete));
}

std::shared_ptr<net::WebSocketConnector> connector() {
  net::BeastWebSocketConnectorOptions options;
  options.environment = [](std::string_view) { return std::optional<std::string>(); };
  return std::make_shared<net::BeastWebSocketConnector>(std::move(options));
}

std::unique_ptr<api::ElvarinClient> client_for(std::uint16_t port) {
  api::ClientOptions options;
  options.base_url = "http://127.0.0.1:" + std::to_string(port);
  options.token_store = std::make_shared<api::InMemoryTokenStore>(api::TokenPair{"bench-access", "bench-refresh", {}});
  return std::make_unique<api::ElvarinClient>(std::move(options));
}

// Frames stamped with the time they are handed over, `pace` apart (none:
// as fast as taken), then the end.
class StampedFrames final : public audio::LiveFrameSource {
 public:
  StampedFrames(std::size_t count, std::chrono::nanoseconds pace) : left_(count), pace_(pace) {}

  std::optional<audio::PcmBytes> next_frame() override {
    if (left_ == 0) return std::nullopt;
    --left_;
    if (pace_.count() > 0) {
      next_at_ = std::max(next_at_, Clock::now());
      std::this_thread::sleep_until(next_at_);
      next_at_ += pace_;
    }
    audio::PcmBytes frame(kFrameBytes, 0);
    const std::int64_t stamp = Clock::now().time_since_epoch().count();
    std::memcpy(frame.data(), &stamp, sizeof stamp);
    return frame;
  }

 private:
  std::size_t left_;
  std::chrono::nanoseconds pace_;
  Clock::time_point next_at_{};
};

// Waits for the recording's stop, then ends.
class SilentUntilStop final : public audio::LiveFrameSource {
 public:
  explicit SilentUntilStop(std::shared_ptr<audio::StopSignal> stop) : stop_(std::move(stop)) {}
  std::optional<audio::PcmBytes> next_frame() override {
    while (!stop_->wait_for(api::Seconds(1.0))) {
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<audio::StopSignal> stop_;
};

void run_live_call(api::ElvarinClient& client, std::shared_ptr<audio::LiveFrameSource> frames,
                   live::LiveStreamOptions options) {
  live::LiveTranscriptStream call =
      live::stream_live_transcript(client, "bench-meeting", std::move(frames), std::move(options));
  while (call.next()) {
  }
}

// The bare connector: the same frames and stop text, then the "complete".
void run_raw_call(net::WebSocketConnector& connector, std::uint16_t port, audio::LiveFrameSource& frames) {
  net::WebSocketRequest request;
  request.url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/meetings/bench-meeting/stream";
  std::shared_ptr<net::WebSocketConnection> socket = connector.connect(request);
  while (std::optional<audio::PcmBytes> frame = frames.next_frame()) {
    socket->send_binary(std::span<const std::uint8_t>(frame->data(), frame->size()));
  }
  socket->send_text(R"({"type": "stop"})");
  (void)socket->receive();
  socket->close();
}

// CPU time of the whole process (every thread, user and system).
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A fake server in a child process, so its CPU time is not the client's.
// It answers the first connection with "complete" after the stop text.
class ServerProcess {
 public:
  ServerProcess() {
    int port_pipe[2];
    int hold_pipe[2];
    if (pipe(port_pipe) != 0 || pipe(hold_pipe) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(hold_pipe[1]);
      {
        FakeWebSocketServer server;
        server.enqueue(answering_after_stop());
        const std::uint16_t port = server.port();
        (void)!write(port_pipe[1], &port, sizeof port);
        char ignored;
        (void)!read(hold_pipe[0], &ignored, 1);  // until the parent lets go
      }
      _exit(0);
    }
    ::close(port_pipe[1]);
    ::close(hold_pipe[0]);
    hold_ = hold_pipe[1];
    if (read(port_pipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) {
      throw std::runtime_error("server did not start");
    }
    ::close(port_pipe[0]);
  }
  ~ServerProcess() {
    ::close(hold_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::uint16_t port_ = 0;
};

void BM_FrameLatency(benchmark::State& state) {
  const bool raw = state.range(0) == 1;
  std::vector<double> latencies_us;
  for (auto _ : state) {
    FakeWebSocketServer server;
    server.enqueue(answering_after_stop());
    auto frames = std::make_shared<StampedFrames>(kLatencyFrames, kLatencyPace);
    if (raw) {
      auto bare = connector();
      run_raw_call(*bare, server.port(), *frames);
    } else {
      auto client = client_for(server.port());
      live::LiveStreamOptions options;
      options.connector = connector();
      run_live_call(*client, frames, options);
    }
    server.wait_until_finished(1);
    for (const auto& message : server.connection(0).messages) {
      if (message.text || message.data.size() != kFrameBytes) continue;
      std::int64_t stamp = 0;
      std::memcpy(&stamp, message.data.data(), sizeof stamp);
      const auto sent = Clock::time_point(Clock::duration(stamp));
      latencies_us.push_back(std::chrono::duration<double, std::micro>(message.received_at - sent).count());
    }
  }
  std::sort(latencies_us.begin(), latencies_us.end());
  const auto at = [&](double q) {
    return latencies_us.empty() ? 0.0 : latencies_us[static_cast<std::size_t>(q * (latencies_us.size() - 1))];
  };
  state.counters["frames"] = static_cast<double>(latencies_us.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p90_us"] = at(0.90);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
}
BENCHMARK(BM_FrameLatency)
    ->ArgName("raw")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(elvarin::bench::rounds(1))
    ->Unit(benchmark::kMillisecond);

// CPU time of the client over one call of `frames` frames taken at `pace`
// (zero: as fast as taken), from the first pull to the end.
double streaming_call_cpu(bool raw, std::size_t frames, std::chrono::nanoseconds pace) {
  ServerProcess server;
  auto source = std::make_shared<StampedFrames>(frames, pace);
  auto bare = connector();
  auto client = client_for(server.port());
  const double before = cpu_seconds();
  if (raw) {
    run_raw_call(*bare, server.port(), *source);
  } else {
    live::LiveStreamOptions options;
    options.connector = bare;
    run_live_call(*client, source, options);
  }
  return cpu_seconds() - before;
}

// A minute of a recording as it happens: one 100 ms frame every 100 ms, so
// the figure holds every wait of the call, per real minute of wall time.
void BM_CpuPerRealMinute(benchmark::State& state) {
  const bool raw = state.range(0) == 1;
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    cpu += streaming_call_cpu(raw, elvarin::bench::sized(kFramesPerRealSpan, std::size_t{20}), kFramePace);
    wall += std::chrono::duration<double>(Clock::now() - started).count();
  }
  state.counters["cpu_ms_per_real_min"] = 1000.0 * cpu / (wall / 60.0);
  state.counters["real_min"] = wall / 60.0;
}
BENCHMARK(BM_CpuPerRealMinute)
    ->ArgName("raw")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(elvarin::bench::rounds(1))
    ->Unit(benchmark::kMillisecond);

// An hour of frames as fast as they are taken: the cost of moving the audio
// alone, per minute of audio. It leaves out every idle wait, so it is not
// what a real minute of a call costs (see BM_CpuPerRealMinute).
void BM_CpuPerCompressedAudioMinute(benchmark::State& state) {
  const bool raw = state.range(0) == 1;
  double cpu = 0;
  for (auto _ : state) cpu += streaming_call_cpu(raw, kFramesPerHour, std::chrono::nanoseconds(0));
  const double minutes = 60.0 * static_cast<double>(state.iterations());
  state.counters["cpu_ms_per_audio_min_compressed"] = 1000.0 * cpu / minutes;
  state.counters["audio_min"] = minutes;
}
BENCHMARK(BM_CpuPerCompressedAudioMinute)
    ->ArgName("raw")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(elvarin::bench::rounds(1))
    ->Unit(benchmark::kMillisecond);

// CPU time of one call that streams nothing for `span`, from the first
// pull to the end (connection, idle waits, stop and cleanup).
double idle_call_cpu(std::chrono::milliseconds span) {
  ServerProcess server;
  auto client = client_for(server.port());
  auto stop = std::make_shared<audio::StopSignal>();
  live::LiveStreamOptions options;
  options.connector = connector();
  options.stop = stop;
  std::thread recording([stop, span] {
    std::this_thread::sleep_for(span);
    stop->set();
  });
  const double before = cpu_seconds();
  run_live_call(*client, std::make_shared<SilentUntilStop>(stop), options);
  const double cpu = cpu_seconds() - before;
  recording.join();
  return cpu;
}

// Two idle calls of different lengths: the difference is the cost of a
// real minute of idle time alone (the roles' waits), the rest the cost of
// opening and ending a call.
void BM_IdleCallCpu(benchmark::State& state) {
  const std::chrono::milliseconds idle_long = elvarin::bench::sized(kIdleLong, std::chrono::milliseconds{2000});
  double short_cpu = 0;
  double long_cpu = 0;
  for (auto _ : state) {
    short_cpu += idle_call_cpu(kIdleShort);
    long_cpu += idle_call_cpu(idle_long);
  }
  const double n = static_cast<double>(state.iterations());
  const double idle_minutes = std::chrono::duration<double>(idle_long - kIdleShort).count() / 60.0;
  const double per_idle_minute = (long_cpu - short_cpu) / n / idle_minutes;
  state.counters["cpu_ms_per_idle_min"] = 1000.0 * per_idle_minute;
  state.counters["cpu_ms_open_and_end"] =
      1000.0 * (short_cpu / n - per_idle_minute * std::chrono::duration<double>(kIdleShort).count() / 60.0);
}
BENCHMARK(BM_IdleCallCpu)->Iterations(elvarin::bench::rounds(1))->Unit(benchmark::kMillisecond);

}  // namespace
