// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder against plain nlohmann on a full 32 MiB sync page.
// Goals: parse_strict at least 2.65 times the speed of ordered_json::parse
// (counter speed_ratio) and a peak heap of at most 2.5 times the input
// (counter peak_per_input_byte). parse_strict reads such a page through
// its fast path, RapidJSON's SAX reader under a tree builder. The SAX
// floor row is nlohmann's lexer and parser under a handler that keeps
// nothing, the reader floor row RapidJSON's reader the same way, with the
// fast path's stream and flags: no decoder on top of either can be faster.
// The tree floor row is a copy of the finished tree: no decoder that
// builds it can be faster either. The reader and tree floor row is both in
// turn, what a decoder over that reader that builds this tree comes to
// with no cost of its own. The padded row is parse_strict_padded, which
// takes the same path. The heap floor row is what a decoder over that
// reader holds at its peak: the tree itself and the reader's one buffer.
#include <benchmark/benchmark.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "common/heap_peak.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "core/json/json.h"
#include "core/json/padded_text.h"
#include "core/json/rapidjson_reader.h"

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
                              "Gr\xC3\xB6\xC3\x9F\x65",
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
      if (out.size() + meeting.size() + 3 > bench::sized(kPageBytes, std::size_t{1} << 20)) break;
      if (i > 0) out.push_back(',');
      out += meeting;
    }
    out += "]}";
    return out;
  }();
  return page;
}

// Peak heap growth of one call, per input byte; the value is freed inside.
template <typename Parse>
double peak_per_input_byte(Parse parse) {
  const double peak = bench::heap_peak_bytes([&] {
    auto value = parse();
    benchmark::DoNotOptimize(value);
  });
  return peak / static_cast<double>(sync_page().size());
}

void finish(benchmark::State& state, double peak) {
  if (!bench::HeapPeak::counting()) state.SkipWithError("the counting operator new is not linked");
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

// A SAX handler that accepts everything and keeps nothing.
struct DiscardingHandler {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Value::number_integer_t) { return true; }
  bool number_unsigned(Value::number_unsigned_t) { return true; }
  bool number_float(Value::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Value::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

bool sax_floor(const std::string& page) {
  DiscardingHandler handler;
  return Value::sax_parse(page.data(), page.data() + page.size(), &handler);
}

// Both decoders in every round, the first alternating, so the ratio does
// not depend on what else the machine did between two benchmarks: the
// median of the rounds' ordered_json time over parse_strict time.
void BM_StrictSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state, [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(parse_strict(page, kPageBytes)); }); },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
}

// The most any handler over nlohmann's SAX parser could reach: ordered_json
// time over the bare SAX parse.
void BM_SaxFloorSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state, [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(sax_floor(page)); }); },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
}

// parse_strict_padded over the page's own spare capacity.
void BM_StrictPaddedSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const auto padded = [&] { return parse_strict_padded(page, page.capacity(), kPageBytes); };
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state, [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(padded()); }); },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
  state.counters["peak_per_input_byte"] = peak_per_input_byte(padded);
}

// A RapidJSON handler that accepts everything and keeps nothing.
struct DiscardingReaderHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DiscardingReaderHandler> {
  bool Default() { return true; }
};

// RapidJSON's reader as the fast path runs it, keeping nothing.
bool reader_floor(const std::string& page) {
  rapidjson::MemoryStream memory(page.data(), page.size());
  TextStream stream(memory);
  TextReader reader;
  DiscardingReaderHandler handler;
  return !reader.Parse<kTextReaderFlags>(stream, handler).IsError();
}

// The most any handler over RapidJSON's reader could reach: ordered_json
// time over the bare read.
void BM_ReaderFloorSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state, [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(reader_floor(page)); }); },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
}

// The most any decoder that builds this tree could reach: ordered_json
// time over a copy of the finished tree, which allocates and fills every
// container and text at its exact size and reads no JSON at all.
void BM_TreeFloorSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const Value tree = parse_strict(page, kPageBytes);
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state,
      [&] {
        return bench::seconds_of([&] {
          Value copy = tree;
          benchmark::DoNotOptimize(copy);
        });
      },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
}

// A bare read and then a copy of the finished tree: ordered_json time over
// the two together.
void BM_ReaderAndTreeFloorSpeedRatio(benchmark::State& state) {
  const std::string& page = sync_page();
  const Value tree = parse_strict(page, kPageBytes);
  const bench::AlternatingRatio ratio = bench::measure_alternating_ratio(
      state,
      [&] {
        return bench::seconds_of([&] {
          benchmark::DoNotOptimize(reader_floor(page));
          Value copy = tree;
          benchmark::DoNotOptimize(copy);
        });
      },
      [&] { return bench::seconds_of([&] { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(page)); }); });
  state.counters["speed_ratio"] = 1.0 / ratio.ratio;
}

// The heap a decoder over RapidJSON's reader cannot go below, per input
// byte: the finished tree (a copy allocates every container and text at its
// exact size) and the reader's buffer, which grows to the longest string.
void BM_FastPathHeapFloor(benchmark::State& state) {
  const std::string& page = sync_page();
  const Value tree = parse_strict(page, kPageBytes);
  double tree_bytes = 0;
  double reader_bytes = 0;
  for (auto _ : state) {
    tree_bytes = bench::heap_peak_bytes([&] {
      Value copy = tree;
      benchmark::DoNotOptimize(copy);
    });
    reader_bytes = bench::heap_peak_bytes([&] {
      if (!reader_floor(page)) state.SkipWithError("RapidJSON refused the page");
    });
  }
  const double input = static_cast<double>(page.size());
  state.counters["tree_per_input_byte"] = tree_bytes / input;
  state.counters["reader_per_input_byte"] = reader_bytes / input;
  state.counters["floor"] = (tree_bytes + reader_bytes) / input;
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
BENCHMARK(BM_StrictSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_SaxFloorSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_ReaderFloorSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_TreeFloorSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_ReaderAndTreeFloorSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_StrictPaddedSpeedRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(7));
BENCHMARK(BM_FastPathHeapFloor)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(1));
BENCHMARK(BM_DumpCanonical)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace elvarin::core::json
