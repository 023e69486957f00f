// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Polling the newest 100 ms must cost the same in a two-hour recording as in
// a ten-second one: copy_range visits only the overlapping chunks.
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/ring_buffer.h"

namespace {

using elvarin::audio::RingBuffer;
using elvarin::audio::Samples;
using elvarin::audio::Seconds;

constexpr std::int64_t kChunk = 1600;  // one 100 ms callback block

// Built once per size and kept: a two-hour buffer is 460 MB.
const RingBuffer& filled(std::int64_t seconds) {
  static std::unique_ptr<RingBuffer> buffers[2];
  auto& slot = buffers[seconds > 10 ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<RingBuffer>(16000, Seconds(7200.0));
    const Samples block(kChunk, 0.25f);
    for (std::int64_t i = 0; i < seconds * 10; ++i) slot->append(block);
  }
  return *slot;
}

void BM_CopyRange_Newest1600(benchmark::State& state) {
  const RingBuffer& buffer = filled(state.range(0));
  const std::int64_t length = buffer.length();
  for (auto _ : state) {
    Samples out = buffer.copy_range(length - kChunk, length);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["chunks"] = static_cast<double>(length / kChunk);
}
BENCHMARK(BM_CopyRange_Newest1600)->Arg(10)->Arg(7200)->Unit(benchmark::kNanosecond);

// A range that straddles two chunks, as a frame does when blocks and frames
// are not aligned.
void BM_CopyRange_Newest1600Straddling(benchmark::State& state) {
  const RingBuffer& buffer = filled(state.range(0));
  const std::int64_t length = buffer.length();
  for (auto _ : state) {
    Samples out = buffer.copy_range(length - kChunk - 800, length - 800);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CopyRange_Newest1600Straddling)->Arg(10)->Arg(7200)->Unit(benchmark::kNanosecond);

}  // namespace
