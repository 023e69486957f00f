// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The dual-stream engine's stream callback on one 100 ms block of 48 kHz
// stereo input (decode, convert, gap check, append under the buffer's lock,
// level under the level lock), against to_16k_mono alone on the same block
// in the same iterations. Reports each side's p99 and their ratio (goal:
// at most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include "audio/capture/audio_host.h"
#include "audio/capture/wasapi_capturer.h"
#include "audio/to_16k_mono.h"

namespace {

using namespace elvarin::audio;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// 4800 frames at 48000 a second are 0.1 s, so a change to kRate needs one here to keep the block
// at 100 ms. With two channels, a block holds 9600 interleaved samples.
constexpr std::size_t kFrames = 4800;

// A capture buffer that copies each block under a lock into reused
// storage, as a journal channel's queue does, and keeps nothing else (so
// the benchmark's memory stays flat).
class CopyingBuffer final : public SampleBuffer {
 public:
  int sample_rate() const override { return TARGET_RATE; }
  // No maximum here and no limit in limit_reached, so this buffer sets no bound on how many blocks
  // a run may append.
  std::optional<Seconds> max_duration_seconds() const override { return std::nullopt; }
  void append(std::span<const float> samples) override {
    std::lock_guard lock(mutex_);
    // assign keeps the vector's capacity, so once a block has been stored, later ones of that size
    // or smaller are copied without allocating.
    last_.assign(samples.begin(), samples.end());
    // Only the running total grows. The earlier block's samples are overwritten, which is why
    // read_all and copy_range return nothing.
    length_ += static_cast<std::int64_t>(samples.size());
  }
  bool limit_reached() const override { return false; }
  Samples read_all() const override { return {}; }
  Samples copy_range(std::int64_t, std::int64_t) const override { return {}; }
  Seconds duration_seconds() const override { return Seconds(0); }
  std::int64_t length() const override {
    std::lock_guard lock(mutex_);
    return length_;
  }
  void zero() override {}

 private:
  // Mutable so that the const length() can take the same lock as append.
  mutable std::mutex mutex_;
  std::vector<float> last_;
  std::int64_t length_ = 0;
};

// Hands out the engine's callbacks instead of opening devices.
class CallbackHost final : public AudioHost, public AudioHostSession {
 public:
  SampleFormat format = SampleFormat::kInt16;
  // Kept in the order the streams are opened; the benchmark picks its callback by that index.
  std::vector<StreamCallback> callbacks;

  // The session holds a plain reference to this host, so the host must outlive it.
  std::unique_ptr<AudioHostSession> open_session() override { return std::make_unique<Forwarder>(*this); }
  std::optional<LoopbackHostApi> loopback_host_api() override { return LoopbackHostApi{0, "bench"}; }
  std::vector<LoopbackEndpoint> loopback_endpoints() override {
    // The sample size is worked out from format at the time of the call, so format has to be set
    // before the capturer asks for endpoints.
    return {{1, "bench.monitor", kRate, kChannels, 0, sample_size(format), "bench"}};
  }
  std::optional<DeviceInfo> default_input_device() override {
    return DeviceInfo{0, "bench mic", kRate, kChannels, SampleFormat::kInt16, false, 0};
  }
  std::unique_ptr<InputStream> open_input_stream(const StreamRequest&, StreamCallback callback,
                                                 std::function<void()>) override {
    callbacks.push_back(std::move(callback));
    // The stream does not use the callback, so no audio thread runs and blocks arrive only when
    // the benchmark calls it.
    return std::make_unique<Idle>();
  }

 private:
  struct Idle final : InputStream {
    void start() override {}
    bool is_active() override { return true; }
    void stop() override {}
    void close() override {}
  };
  struct Forwarder final : AudioHostSession {
    explicit Forwarder(CallbackHost& host) : host(host) {}
    std::optional<LoopbackHostApi> loopback_host_api() override { return host.loopback_host_api(); }
    std::vector<LoopbackEndpoint> loopback_endpoints() override { return host.loopback_endpoints(); }
    std::optional<DeviceInfo> default_input_device() override { return host.default_input_device(); }
    std::unique_ptr<InputStream> open_input_stream(const StreamRequest& r, StreamCallback c,
                                                   std::function<void()> f) override {
      return host.open_input_stream(r, std::move(c), std::move(f));
    }
    CallbackHost& host;
  };
};

std::vector<float> speech_band(std::size_t frames) {
  std::vector<float> out(frames * kChannels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 3100 * t));
    // Both channels carry the same value, interleaved: frame 1 fills elements 2 and 3. The two
    // amplitudes add up to at most 0.5, well inside the 16-bit range once scaled.
    out[kChannels * i] = v;
    out[kChannels * i + 1] = v;
  }
  return out;
}

double p99_microseconds(std::vector<Clock::duration>& samples) {
  if (samples.empty()) return 0.0;
  // A zero-based rank, rounded down: 250 samples give index 247, which leaves two slower ones
  // above it.
  const std::size_t at = std::min(samples.size() - 1, samples.size() * 99 / 100);
  // Puts just the wanted rank in place, cheaper than a full sort. It reorders the caller's vector,
  // so the pairing of samples by iteration is lost afterwards.
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return std::chrono::duration<double, std::micro>(samples[at]).count();
}

// Arg 0: the microphone's 16-bit stream; 1: the system audio's float stream.
void BM_CaptureCallback_StereoBlock(benchmark::State& state) {
  const bool system_audio = state.range(0) == 1;
  auto host = std::make_shared<CallbackHost>();
  host->format = SampleFormat::kFloat32;
  WasapiCapturer capturer(host);
  capturer.replace_buffers(std::make_shared<CopyingBuffer>(), std::make_shared<CopyingBuffer>());
  capturer.start();
  // at() throws if start() opened too few streams. The reference points into the host's vector, so
  // it stays valid only while no further stream is opened.
  StreamCallback& callback = host->callbacks.at(system_audio ? 1 : 0);

  const std::vector<float> floats = speech_band(kFrames);
  std::vector<short> shorts(floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) shorts[i] = static_cast<short>(std::lround(floats[i] * 32767.0f));
  // The callback takes raw bytes, so the block is 38400 bytes as floats or 19200 as shorts.
  std::vector<std::byte> bytes(system_audio ? floats.size() * sizeof(float) : shorts.size() * sizeof(short));
  std::memcpy(bytes.data(), system_audio ? static_cast<const void*>(floats.data()) : shorts.data(), bytes.size());
  const auto baseline = [&] {
    Samples out =
        system_audio ? to_16k_mono<float>(floats, kRate, kChannels) : to_16k_mono<short>(shorts, kRate, kChannels);
    benchmark::DoNotOptimize(out.data());
  };
  baseline();  // designs the filter
  // One untimed call, so first-call costs such as growing storage stay out of the samples.
  benchmark::DoNotOptimize(callback(bytes, kFrames));

  std::vector<Clock::duration> ours;
  std::vector<Clock::duration> theirs;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(callback(bytes, kFrames));
    // One reading ends the callback's interval and starts the baseline's. The samples are stored
    // after t2, so vector growth falls in neither.
    const auto t1 = Clock::now();
    baseline();
    const auto t2 = Clock::now();
    ours.push_back(t1 - t0);
    theirs.push_back(t2 - t1);
  }
  capturer.stop();
  const double ours_p99 = p99_microseconds(ours);
  const double baseline_p99 = p99_microseconds(theirs);
  state.counters["p99_callback_us"] = ours_p99;
  state.counters["p99_to_16k_mono_us"] = baseline_p99;
  // This is a ratio of two separate percentiles, not the percentile of per-iteration ratios. A
  // zero baseline, as with no samples, reports 0 instead of dividing.
  state.counters["p99_ratio"] = baseline_p99 > 0 ? ours_p99 / baseline_p99 : 0.0;
}
BENCHMARK(BM_CaptureCallback_StereoBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
