// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Ask evidence over a large decrypted corpus: 500 one-hour meetings (900
// segments of about ten words each, with notes). BM_AutomaticEvidence ranks
// and packs one question over all of them (goal: under 200 ms on one core)
// and reports its heap peak against the chosen evidence plus the corpus
// index (goal: peak under 4 times the evidence plus the index). The
// baseline in the same run is the least any ranking must do: fold and
// tokenise every segment once; speed_ratio is baseline time over ranking
// time.
//
// Over 5,000 one-hour meetings (600 turns each) the window asks from the
// corpus index it builds once per list change: BM_AutomaticEvidenceLarge
// reports that question's median (goal: within 100 ms on one core) and its
// heap peak over the evidence it packs (goal: within 4x; the text it packs,
// and the heap the returned evidence holds), with the same
// question by a full scan of the snapshot beside it (scan_median_ms,
// scan_over_indexed). BM_CorpusIndexBuild is the once-per-list cost, and
// BM_CorpusIndexReuse what each later question over the same list adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_corpus_index.h"
#include "ask/ask_index_cache.h"
#include "ask/ask_packing.h"
#include "ask/ask_tokens.h"
#include "common/heap_peak.h"
#include "common/random_text.h"
#include "common/rounds.h"
#include "core/meeting.h"

namespace elvarin::ask {
namespace {

constexpr int kMeetings = 500;
constexpr int kSegmentsPerMeeting = 900;
constexpr std::string_view kQuestion = "What did we decide about the hiring budget for the roadmap?";

constexpr std::array<std::string_view, 40> kWords = {
    "the",    "we",   "should", "ship",   "release", "on",     "Friday", "because", "customer", "feedback",
    "was",    "good", "and",    "design", "team",    "agreed", "to",     "review",  "budget",   "numbers",
    "next",   "week", "I",      "think",  "that’s",  "right",  "café",   "okay",    "so",       "metrics",
    "growth", "plan", "for",    "Monday", "sales",   "legal",  "hiring", "roadmap", "privacy",  "decide"};

std::string sentence(std::mt19937& rng, int min_words, int max_words) {
  return elvarin::bench::random_words(rng, kWords, min_words, max_words) + ".";
}

AskCorpusSnapshot make_corpus(int meeting_count, int segments_per_meeting) {
  std::mt19937 rng(20240611);
  std::vector<core::Meeting> meetings;
  meetings.reserve(static_cast<std::size_t>(meeting_count));
  for (int m = 0; m < meeting_count; ++m) {
    core::Meeting meeting;
    meeting.id = "meeting-" + std::to_string(m);
    meeting.title = sentence(rng, 2, 5);
    meeting.started_at = "2024-06-" + std::to_string(10 + m % 18) + "T09:00:00Z";
    meeting.notes_mode = "cloud";
    meeting.revision = m;
    core::Notes notes;
    notes.summary = sentence(rng, 30, 60);
    for (int k = 0; k < 4; ++k) notes.key_points.push_back(sentence(rng, 6, 12));
    notes.decisions = {sentence(rng, 5, 10)};
    meeting.notes = std::move(notes);
    meeting.transcript.segments.reserve(static_cast<std::size_t>(segments_per_meeting));
    for (int s = 0; s < segments_per_meeting; ++s) {
      core::Segment segment;  // already clean; skip the rules
      segment.speaker = s % 3 ? "You" : "Remote";
      segment.start = s * 4.0;
      segment.end = s * 4.0 + 3.5;
      segment.text = sentence(rng, 6, 14);
      meeting.transcript.segments.push_back(std::move(segment));
    }
    meetings.push_back(std::move(meeting));
  }
  return AskCorpusSnapshot("account", std::move(meetings), meeting_count, 0);
}

const AskCorpusSnapshot& corpus() {
  static const AskCorpusSnapshot snapshot = make_corpus(kMeetings, kSegmentsPerMeeting);
  return snapshot;
}

const std::shared_ptr<const AskCorpusSnapshot>& large_corpus() {
  static const auto snapshot = std::make_shared<const AskCorpusSnapshot>(make_corpus(bench::sized(5000, 20), 600));
  return snapshot;
}

const AskCorpusIndex& large_index() {
  static const AskCorpusIndex index(large_corpus());
  return index;
}

std::size_t tokenise_all(const AskCorpusSnapshot& snapshot) {
  std::size_t count = 0;
  for (const core::Meeting& meeting : snapshot.meetings()) {
    for (const core::Segment& segment : meeting.transcript.segments) {
      for_each_token(fold(segment.text), [&count](std::string_view) { ++count; });
    }
  }
  return count;
}

double seconds_of(auto&& work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_AutomaticEvidence(benchmark::State& state) {
  const AskCorpusSnapshot& snapshot = corpus();
  std::size_t items = 0;
  std::int64_t evidence_bytes = 0;
  double ranking = 0.0;
  double baseline = 0.0;
  std::size_t tokens = 0;
  for (auto _ : state) {
    CitationAllocator allocator;
    ranking += seconds_of([&] {
      const AskEvidence evidence = automatic_evidence(snapshot, kQuestion, {}, "all", std::nullopt, allocator);
      items = evidence.items.size();
      evidence_bytes = 0;
      for (const EvidenceItem& item : evidence.items) evidence_bytes += static_cast<std::int64_t>(item.text.size());
      benchmark::DoNotOptimize(evidence);
    });
    state.PauseTiming();
    baseline += seconds_of([&] { tokens = tokenise_all(snapshot); });
    state.ResumeTiming();
  }
  CitationAllocator allocator;
  const double peak = bench::heap_peak_bytes(
      [&] { benchmark::DoNotOptimize(automatic_evidence(snapshot, kQuestion, {}, "all", std::nullopt, allocator)); });
  // The index: one 4-byte token id per token of the corpus.
  const double index_bytes = static_cast<double>(tokens) * 4.0;
  state.counters["items"] = static_cast<double>(items);
  state.counters["speed_ratio"] = baseline / ranking;
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["peak_over_evidence_plus_index"] = peak / (static_cast<double>(evidence_bytes) + index_bytes);
}
BENCHMARK(BM_AutomaticEvidence)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::int64_t evidence_bytes_of(const AskEvidence& evidence) {
  std::int64_t bytes = 0;
  for (const EvidenceItem& item : evidence.items) bytes += static_cast<std::int64_t>(item.text.size());
  return bytes;
}

// Each round asks once from the index and once by scanning the snapshot,
// the order alternating, and checks both packed the same evidence.
void BM_AutomaticEvidenceLarge(benchmark::State& state) {
  const AskCorpusSnapshot& snapshot = *large_corpus();
  const AskCorpusIndex& index = large_index();
  std::vector<double> indexed;
  std::vector<double> scanned;
  std::int64_t evidence_bytes = 0;
  bool same = true;
  for (auto _ : state) {
    std::optional<AskEvidence> from_index;
    std::optional<AskEvidence> from_scan;
    const auto ask_indexed = [&] {
      CitationAllocator allocator;
      const double elapsed =
          seconds_of([&] { from_index = automatic_evidence(index, kQuestion, {}, "all", std::nullopt, allocator); });
      indexed.push_back(elapsed);
    };
    const auto ask_scanned = [&] {
      CitationAllocator allocator;
      scanned.push_back(
          seconds_of([&] { from_scan = automatic_evidence(snapshot, kQuestion, {}, "all", std::nullopt, allocator); }));
    };
    if (indexed.size() % 2 == 0) {
      ask_indexed();
      ask_scanned();
    } else {
      ask_scanned();
      ask_indexed();
    }
    state.SetIterationTime(indexed.back());
    same = same && *from_index == *from_scan;
    evidence_bytes = evidence_bytes_of(*from_index);
  }
  if (!same) state.SkipWithError("the index and the scan packed different evidence");
  // The evidence's own heap (its items, labels and maps) beside the text
  // it packs: no ranking peaks below what it returns.
  double peak = 0.0;
  double held = 0.0;
  {
    CitationAllocator allocator;
    std::optional<AskEvidence> kept;
    bench::HeapPeak heap;
    kept = automatic_evidence(index, kQuestion, {}, "all", std::nullopt, allocator);
    peak = heap.bytes();
    held = heap.held_bytes();
  }
  CitationAllocator scan_allocator;
  const double scan_peak = bench::heap_peak_bytes([&] {
    benchmark::DoNotOptimize(automatic_evidence(snapshot, kQuestion, {}, "all", std::nullopt, scan_allocator));
  });
  state.counters["median_ms"] = median_of(indexed) * 1000.0;
  state.counters["scan_median_ms"] = median_of(scanned) * 1000.0;
  state.counters["scan_over_indexed"] = median_of(scanned) / median_of(indexed);
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["peak_over_evidence"] = peak / static_cast<double>(evidence_bytes);
  state.counters["evidence_text_B"] = static_cast<double>(evidence_bytes);
  state.counters["evidence_held_B"] = held;
  state.counters["peak_over_evidence_held"] = peak / held;
  state.counters["scan_peak_over_evidence"] = scan_peak / static_cast<double>(evidence_bytes);
}
BENCHMARK(BM_AutomaticEvidenceLarge)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(elvarin::bench::rounds(5));

// The index of the same 5,000 meetings, built as on a list change, and its
// heap: what it holds afterwards and its peak while building.
void BM_CorpusIndexBuild(benchmark::State& state) {
  const std::shared_ptr<const AskCorpusSnapshot>& snapshot = large_corpus();
  std::size_t windows = 0;
  for (auto _ : state) {
    const AskCorpusIndex index(snapshot);
    windows = index.size();
    benchmark::DoNotOptimize(windows);
  }
  double peak = 0.0;
  double held = 0.0;
  {
    bench::HeapPeak heap;
    const AskCorpusIndex index(snapshot);
    peak = heap.bytes();
    held = heap.held_bytes();
  }
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["held_MiB"] = held / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_CorpusIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

// What the dialog adds to each later question over an unchanged list: the
// corpus it read again compared with the indexed one, and the index kept.
void BM_CorpusIndexReuse(benchmark::State& state) {
  AskIndexCache cache;
  const auto indexed = cache.index_for(large_corpus());
  const auto again = std::make_shared<const AskCorpusSnapshot>(make_corpus(bench::sized(5000, 20), 600));
  bool reused = true;
  for (auto _ : state) reused = reused && cache.index_for(again) == indexed;
  if (!reused) state.SkipWithError("an equal corpus was indexed again");
}
BENCHMARK(BM_CorpusIndexReuse)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(5));

}  // namespace
}  // namespace elvarin::ask
