// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recording journal against plain file writes: the CPU time of a
// channel's writer thread against a bare write+fsync loop of the same bytes
// at the same cadence (ratio from one run), appends under four contending
// threads (p99 reported), and copy_range of the newest 100 ms at the end of a
// 2-hour file against a 10-second file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"

namespace {

using namespace elvarin::audio;
namespace fs = std::filesystem;

constexpr std::byte kKey[32] = {std::byte{3}};

class NullOwner final : public RecordingChannelOwner {
 public:
  void note_durable_progress(std::string_view, std::int64_t samples) override { durable.store(samples); }
  void check_finalization_deadline(const Deadline&) override {}
  void seal_for_recovery(Seconds) override {}
  void discard_all() override {}

  std::atomic<std::int64_t> durable{0};
};

using elvarin::bench::ScratchDir;

Samples tone(std::size_t n) {
  Samples out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>((i % 200) - 100) / 200.0f;
  return out;
}

RecordBinding binding(const std::string& id) { return {id, "meet", "acct", "https://svc"}; }

std::unique_ptr<EncryptedRecordingBuffer> open_channel(NullOwner& owner, const ScratchDir& dir, const std::string& id,
                                                       ChannelOptions options = {}) {
  options.minimum_free_bytes = 0;
  return std::make_unique<EncryptedRecordingBuffer>(owner, "mic", RecordingFolder::open(dir.path(), id, true), kKey,
                                                    binding(id), options);
}

// Ten one-second records, each flushed once: the writer's cadence while audio
// arrives (one fsync a second), compressed in time.
constexpr int kSeconds = 10;

std::chrono::nanoseconds cpu_clock(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double seconds_of(std::chrono::nanoseconds cpu) { return std::chrono::duration<double>(cpu).count(); }

// One channel for a whole benchmark, as a recording keeps its writer for the
// meeting: thread start and folder set-up are not per-record work.
struct LiveChannel {
  LiveChannel() {
    ChannelOptions options;
    options.sync_interval = Seconds{0.0};  // each one-second record is flushed
    options.max_queued = Seconds{kSeconds + 1.0};
    options.max_duration_seconds = Seconds{86400.0};
    channel = open_channel(owner, dir, "writer", options);
  }
  ScratchDir dir;
  NullOwner owner;
  std::unique_ptr<EncryptedRecordingBuffer> channel;
};

// CPU time of every thread but this one: the channel's writer is the only
// other thread, so this is the writer's, whatever it was doing meanwhile.
std::chrono::nanoseconds other_threads_cpu() {
  const auto thread = cpu_clock(CLOCK_THREAD_CPUTIME_ID);
  return cpu_clock(CLOCK_PROCESS_CPUTIME_ID) - thread;
}

// Hands the channel kSeconds more records and waits for the durable
// progress the writer reports after the last one's fsync. The wait only
// reads an atomic: a poll of the channel's state lock every few
// microseconds would make the writer contend for it, which no caller does
// (the user interface polls four times a second).
void write_channel_seconds(LiveChannel& live, const Samples& second) {
  const std::int64_t target = live.channel->length() + std::int64_t{kSeconds} * 16000;
  for (int s = 0; s < kSeconds; ++s) live.channel->append(second);
  for (int polls = 1; live.owner.durable.load() < target; ++polls) {
    if (polls % 1000 == 0) {
      if (const auto error = live.channel->storage_error()) {
        std::fprintf(stderr, "writer stopped: %s\n", error->c_str());
        std::abort();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// The baseline: one open file, the same record sizes, one write+fsync a
// record like the writer's; CPU time of this thread.
struct BareFile {
  BareFile() : fd(::open((dir.path() / "bare").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
  ~BareFile() { ::close(fd); }
  ScratchDir dir;
  int fd;
  const std::vector<std::byte> record = std::vector<std::byte>(record_size(16000), std::byte{0x5a});
};

std::chrono::nanoseconds bare_writer_cpu(BareFile& bare) {
  const auto before = cpu_clock(CLOCK_THREAD_CPUTIME_ID);
  for (int s = 0; s < kSeconds; ++s) {
    benchmark::DoNotOptimize(::write(bare.fd, bare.record.data(), bare.record.size()));
    ::fsync(bare.fd);
  }
  return cpu_clock(CLOCK_THREAD_CPUTIME_ID) - before;
}

// Reported time: the writer thread's CPU time per kSeconds records. Each
// iteration counts from the end of the one before, so work the writer does
// after reporting its progress (zeroing the record, going back to wait) is
// counted in the next one instead of being lost.
void BM_ChannelWriter(benchmark::State& state) {
  const Samples second = tone(16000);
  LiveChannel live;
  auto mark = other_threads_cpu();
  for (auto _ : state) {
    write_channel_seconds(live, second);
    const auto now = other_threads_cpu();
    state.SetIterationTime(seconds_of(now - mark));
    mark = now;
  }
  state.SetBytesProcessed(state.iterations() * kSeconds * static_cast<std::int64_t>(record_size(16000)));
}
BENCHMARK(BM_ChannelWriter)->Unit(benchmark::kMillisecond)->UseManualTime();

// Reported time: the bare loop's CPU time per kSeconds records.
void BM_BareWriteFsync(benchmark::State& state) {
  BareFile bare;
  for (auto _ : state) state.SetIterationTime(seconds_of(bare_writer_cpu(bare)));
  state.SetBytesProcessed(state.iterations() * kSeconds * static_cast<std::int64_t>(bare.record.size()));
}
BENCHMARK(BM_BareWriteFsync)->Unit(benchmark::kMillisecond)->UseManualTime();

// Both in one loop, alternating, so the ratio comes from the same run. The
// writer's CPU time is taken over the whole loop, so what it does while the
// bare loop runs (the tail of its last record) is counted too. The machine
// is shared: read the median of the repetitions.
void BM_WriterCpuRatio(benchmark::State& state) {
  const Samples second = tone(16000);
  LiveChannel live;
  BareFile bare;
  std::chrono::nanoseconds baseline{};
  const auto writer_before = other_threads_cpu();
  for (auto _ : state) {
    write_channel_seconds(live, second);
    baseline += bare_writer_cpu(bare);
  }
  const auto channel = other_threads_cpu() - writer_before;
  state.counters["writer_over_bare"] = seconds_of(channel) / seconds_of(baseline);
}
BENCHMARK(BM_WriterCpuRatio)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(elvarin::bench::rounds(5))
    ->ReportAggregatesOnly(true);

// 100 ms appends from four threads into one channel; p99 in microseconds.
constexpr int kContenders = 4;
constexpr int kContendedAppends = 2000;

struct Contended {
  ScratchDir dir;
  NullOwner owner;
  std::unique_ptr<EncryptedRecordingBuffer> channel;
  std::array<std::vector<double>, kContenders> micros;
};
Contended* g_contended = nullptr;

void BM_AppendContended(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_contended = new Contended;
    ChannelOptions options;
    options.max_queued = Seconds{3600.0};
    options.max_duration_seconds = Seconds{86400.0};
    g_contended->channel = open_channel(g_contended->owner, g_contended->dir, "contended", options);
    for (std::vector<double>& each : g_contended->micros) each.reserve(kContendedAppends);
  }
  const Samples block = tone(1600);
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    g_contended->channel->append(block);
    const auto took = std::chrono::steady_clock::now() - began;
    g_contended->micros[static_cast<std::size_t>(state.thread_index())].push_back(
        std::chrono::duration<double, std::micro>(took).count());
  }
  // Every thread's timings are in once the loop ends (its closing barrier).
  if (state.thread_index() == 0) {
    std::vector<double> all;
    for (const std::vector<double>& each : g_contended->micros) all.insert(all.end(), each.begin(), each.end());
    std::sort(all.begin(), all.end());
    if (!all.empty()) state.counters["p99_us"] = all[all.size() * 99 / 100];
    // A writer left draining its backlog would load the benchmarks after this one.
    delete g_contended;
    g_contended = nullptr;
  }
}
BENCHMARK(BM_AppendContended)->Threads(kContenders)->Iterations(kContendedAppends);

// copy_range of the newest 100 ms: cost must not grow with the file.
void BM_NewestTenthOfASecond(benchmark::State& state) {
  const auto seconds = static_cast<int>(state.range(0));
  ScratchDir dir;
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
