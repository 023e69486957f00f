// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder against plain nlohmann on a full 32 MiB sync page.
// Goals: parse_strict at least half the speed of ordered_json::parse
// (counter speed_ratio >= 0.5) and a peak heap of at most three times the
// input (counter peak_per_input_byte <= 3).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "core/json/json.h"

namespace {

// Heap bytes in use and their high-water mark, for the whole binary.
std::atomic<std::size_t> g_current{0};
std::atomic<std::size_t> g_peak{0};

void note_allocated(void* p) {
  const std::size_t now = g_current.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  std::size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  g_current.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace elvarin::core::json {
namespace {

constexpr std::size_t kPageBytes = 33'554'432;  // the global response ceiling

const char* const kWords[] = {"budget",
                              "roadmap",
                              "customer",
                              "release",
                              "review",
                              "latency",
                              "hiring",
                              "design",
                              "we",
                              "should",
                              "probably",
                              "ship",
                              "the",
                              "next",
                              "milestone",
                              "before",
                              "Friday",
                              "r\xC3\xA9union",
                              "\xC3\xA9quipe",
                              "f\xC3\xBCr",
                              "Gr\xC3\xB6\xC3\x9F"
                              "e",
                              "\xE4\xBC\x9A\xE8\xAD\xB0",
                              "\xE4\xBA\x88\xE7\xAE\x97",
                              "ok",
                              "thanks",
                              "agreed",
                              "follow",
                              "up",
                              "on",
                              "that"};
const char* const kTitles[] = {
    "Weekly sync",
    "R\xC3\xA9union d'\xC3\xA9quipe",
    "\xE9\x80\xB1\xE6\xAC\xA1\xE3\x83\x9F\xE3\x83\xBC\xE3\x83\x86\xE3\x82\xA3\xE3\x83\xB3\xE3\x82\xB0",
    "Planung f\xC3\xBCr Q3",
    "Customer call \xF0\x9F\x93\x9E",
    "1:1"};

std::string sentence(std::mt19937& rng, int words) {
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i > 0) text.push_back(' ');
    text += kWords[pick(rng)];
  }
  text.push_back('.');
  return text;
}

Value make_meeting(std::mt19937& rng, int index) {
  std::uniform_int_distribution<int> segment_count(150, 400);
  std::uniform_int_distribution<int> word_count(6, 30);
  Value segments = Value::array();
  double clock = 0.0;
  const int count = segment_count(rng);
  for (int s = 0; s < count; ++s) {
    const double length = 1.5 + static_cast<double>(rng() % 900) / 100.0;
    segments.push_back(Value{{"speaker", "Speaker " + std::to_string(1 + rng() % 4)},
                             {"start", clock},
                             {"end", clock + length},
                             {"text", sentence(rng, word_count(rng))}});
    clock += length + 0.25;
  }
  Value items = Value::array();
  for (int a = 0; a < 4; ++a) {
    items.push_back(Value{{"text", sentence(rng, 8)}, {"owner", "Speaker 2"}, {"done", a % 2 == 0}});
  }
  char id[40];
  std::snprintf(id, sizeof id, "0190f3a2-%04x-7c3e-9a1b-%012x", index & 0xFFFF, static_cast<unsigned>(rng()));
  return Value{{"id", id},
               {"title", kTitles[index % std::size(kTitles)]},
               {"started_at", "2024-06-0" + std::to_string(1 + index % 9) + "T09:30:00+02:00"},
               {"duration_seconds", clock},
               {"folder_id", index % 3 == 0 ? Value(nullptr) : Value("folder-7")},
               {"language", "en"},
               {"transcript", Value{{"segments", std::move(segments)}}},
               {"notes", Value{{"summary", sentence(rng, 60)},
                               {"key_points", Value::array({sentence(rng, 12), sentence(rng, 14)})},
                               {"action_items", std::move(items)}}},
               {"revision", index * 3 + 1}};
}

// A sync page just under the ceiling, written as the service writes it.
const std::string& sync_page() {
  static const std::string page = [] {
    std::mt19937 rng(20240601);
    std::string out = R"({"cursor":"c-000042","has_more":true,"meetings":[)";
    for (int i = 0;; ++i) {
      const std::string meeting = dump(make_meeting(rng, i), compact_utf8());
      if (out.size() + meeting.size() + 3 > kPageBytes) break;
      if (i > 0) out.push_back(',');
      out += meeting;
    }
    out += "]}";
    return out;
  }();
  return page;
}

// Peak heap growth of one call, per input byte.
template <typename Parse>
double peak_per_input_byte(Parse parse) {
  const std::size_t base = g_current.load();
  g_peak.store(base);
  {
    auto value = parse();
    benchmark::DoNotOptimize(value);
  }
  return static_cast<double>(g_peak.load() - base) / static_cast<double>(sync_page().size());
}

void finish(benchmark::State& state, double peak) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sync_page().size()));
  state.counters["input_MiB"] = static_cast<double>(sync_page().size()) / (1024.0 * 1024.0);
  state.counters["peak_per_input_byte"] = peak;
}

void BM_ParseStrict(benchmark::State& state) {
  const std::string& page = sync_page();
  for (auto _ : state) benchmark::DoNotOptimize(parse_strict(page, kPageBytes));
  finish(state, peak_per_input_byte([&] { return parse_strict(page, kPageBytes); }));
}

void BM_OrderedJsonParse(benchmark::State& state) {
  const std::string& page = sync_page();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page));
  finish(state, peak_per_input_byte([&] { return nlohmann::ordered_json::parse(page); }));
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& page = sync_page();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(page));
  finish(state, peak_per_input_byte([&] { return nlohmann::json::parse(page); }));
}

// Both decoders in the same iterations, so the ratio does not depend on
// what else the machine did between two benchmarks.
void BM_StrictSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  using Clock = std::chrono::steady_clock;
  Clock::duration strict{};
  Clock::duration plain{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(parse_strict(page, kPageBytes));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page));
    auto t2 = Clock::now();
    strict += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["speed_ratio"] =
      std::chrono::duration<double>(plain).count() / std::chrono::duration<double>(strict).count();
}

void BM_DumpCanonical(benchmark::State& state) {
  const Value value = parse_strict(sync_page(), kPageBytes);
  for (auto _ : state) benchmark::DoNotOptimize(dump(value, canonical()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(sync_page().size()));
}

BENCHMARK(BM_ParseStrict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderedJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictSpeedRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpCanonical)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace elvarin::core::json
