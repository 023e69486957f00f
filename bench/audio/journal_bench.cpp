// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recording journal against plain file writes: a channel's writer
// against a bare write+fsync loop of the same bytes, appends under four
// contending threads (p99 reported), and copy_range of the newest 100 ms at
// the end of a 2-hour file against a 10-second file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"

namespace {

using namespace elvarin::audio;
namespace fs = std::filesystem;

constexpr std::byte kKey[32] = {std::byte{3}};

class NullOwner final : public RecordingChannelOwner {
 public:
  void note_durable_progress(std::string_view, std::int64_t) override {}
  void check_finalization_deadline(const Deadline&) override {}
  void seal_for_recovery(Seconds) override {}
  void discard_all() override {}
};

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "elvarin-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

Samples tone(std::size_t n) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>((i % 200) - 100) / 200.0f;
  return out;
}

RecordBinding binding(const std::string& id) { return {id, "meet", "acct", "https://svc"}; }

std::unique_ptr<EncryptedRecordingBuffer> open_channel(NullOwner& owner, const Scratch& dir, const std::string& id,
                                                       ChannelOptions options = {}) {
  options.minimum_free_bytes = 0;
  return std::make_unique<EncryptedRecordingBuffer>(owner, "mic", RecordingFolder::open(dir.path, id, true), kKey,
                                                    binding(id), options);
}

// Ten one-second records, each flushed, as the writer does while audio arrives.
constexpr int kSeconds = 10;

void BM_ChannelWriter(benchmark::State& state) {
  const Samples second = tone(16000);
  int run = 0;
  for (auto _ : state) {
    Scratch dir;
    NullOwner owner;
    ChannelOptions options;
    options.sync_interval = Seconds{0.0};
    options.max_queued = Seconds{kSeconds + 1.0};
    auto channel = open_channel(owner, dir, "r" + std::to_string(run++), options);
    for (int s = 0; s < kSeconds; ++s) channel->append(second);
    benchmark::DoNotOptimize(channel->sync_and_seal());
  }
  state.SetBytesProcessed(state.iterations() * kSeconds * static_cast<std::int64_t>(record_size(16000)));
}
BENCHMARK(BM_ChannelWriter)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_BareWriteFsync(benchmark::State& state) {
  const std::vector<std::byte> record(record_size(16000), std::byte{0x5a});
  for (auto _ : state) {
    Scratch dir;
    const int fd = ::open((dir.path / "bare").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (int s = 0; s < kSeconds; ++s) {
      benchmark::DoNotOptimize(::write(fd, record.data(), record.size()));
      ::fsync(fd);
    }
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * kSeconds * static_cast<std::int64_t>(record.size()));
}
BENCHMARK(BM_BareWriteFsync)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// 100 ms appends from four threads into one channel; p99 in microseconds.
struct Contended {
  Scratch dir;
  NullOwner owner;
  std::unique_ptr<EncryptedRecordingBuffer> channel;
  std::mutex mutex;
  std::vector<double> micros;
};
Contended* g_contended = nullptr;

void BM_AppendContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_contended = new Contended;
    ChannelOptions options;
    options.max_queued = Seconds{3600.0};
    options.max_duration_seconds = Seconds{86400.0};
    g_contended->channel = open_channel(g_contended->owner, g_contended->dir, "contended", options);
  }
  const Samples block = tone(1600);
  std::vector<double> mine;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    g_contended->channel->append(block);
    mine.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
  }
  {
    std::lock_guard lock(g_contended->mutex);
    g_contended->micros.insert(g_contended->micros.end(), mine.begin(), mine.end());
  }
  if (state.thread_index() == 0) {
    // Other threads may still be adding theirs; the figure is of those in.
    std::lock_guard lock(g_contended->mutex);
    std::vector<double>& all = g_contended->micros;
    std::sort(all.begin(), all.end());
    if (!all.empty()) state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
}
BENCHMARK(BM_AppendContended)->Threads(4)->Iterations(2000);

// copy_range of the newest 100 ms: cost must not grow with the file.
void BM_NewestTenthOfASecond(benchmark::State& state) {
  const auto seconds = static_cast<int>(state.range(0));
  Scratch dir;
  NullOwner owner;
  ChannelOptions options;
  options.max_queued = Seconds{8.0};
  auto channel = open_channel(owner, dir, "long", options);
  const Samples chunk = tone(64000);
  const std::int64_t total = std::int64_t{seconds} * 16000;
  for (std::int64_t at = 0; at < total; at += 64000) {
    while (channel->remaining_queue_samples().value_or(0) < 64000) std::this_thread::yield();
    channel->append(chunk);
  }
  channel->sync_and_seal();
  const std::int64_t end = channel->length();
  for (auto _ : state) benchmark::DoNotOptimize(channel->copy_range(end - 1600, end));
}
BENCHMARK(BM_NewestTenthOfASecond)->Arg(10)->Arg(7200)->Unit(benchmark::kMicrosecond);

}  // namespace
