// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Local search over a large decrypted cache: 5,000 meetings of 1,000
// segments. Each query is timed through search_meetings (limit 50) and
// through one plain, case-sensitive substring scan of every searchable text
// of the cache (titles, notes texts, segments) in the same run. The broad
// one-letter query must stop at the limit; a query that matches nothing
// walks every text, and should cost at most twice the plain scan.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/random_text.h"
#include "core/meeting.h"
#include "core/search/meeting_search.h"

namespace elvarin::core {
namespace {

constexpr int kMeetings = 5000;
constexpr int kSegmentsPerMeeting = 1000;

// Mostly plain English with the odd accented word, curly quote and dash that
// real transcripts carry. No word contains a "z", "q" or "j".
constexpr std::array<std::string_view, 48> kWords = {
    "the",    "we",        "should", "ship",   "release", "on",      "Friday", "because", "customer", "feedback",
    "was",    "good",      "and",    "design", "team",    "agreed",  "to",     "review",  "budget",   "numbers",
    "next",   "week",      "I",      "think",  "that’s",  "right",   "café",   "résumé",  "—",        "okay",
    "so",     "let’s",     "move",   "on",     "metrics", "growth",  "Ärger",  "naïve",   "plan",     "for",
    "Monday", "follow-up", "with",   "sales",  "legal",   "privacy", "hiring", "roadmap"};

std::string sentence(std::mt19937& rng, int min_words, int max_words) {
  return elvarin::bench::random_words(rng, kWords, min_words, max_words);
}

const std::vector<Meeting>& cache() {
  static const std::vector<Meeting> meetings = [] {
    std::mt19937 rng(20240611);
    std::vector<Meeting> out;
    out.reserve(kMeetings);
    for (int m = 0; m < kMeetings; ++m) {
      Meeting meeting;
      meeting.id = "meeting-" + std::to_string(m);
      meeting.title = sentence(rng, 2, 5);
      meeting.started_at = "2024-06-11T09:00:00+00:00";
      meeting.ended_at = "2024-06-11T10:00:00+00:00";
      meeting.source = "microphone+system";
      meeting.notes_mode = "cloud";
      meeting.speaker_renames = {{"Remote", "Dana"}};
      Notes notes;
      notes.title = meeting.title;
      notes.summary = sentence(rng, 30, 60);
      for (int k = 0; k < 4; ++k) notes.key_points.push_back(sentence(rng, 6, 12));
      notes.action_items = {ActionItem{sentence(rng, 4, 8), "Remote", std::nullopt},
                            ActionItem{sentence(rng, 4, 8), std::nullopt, std::nullopt}};
      notes.decisions = {sentence(rng, 5, 10)};
      notes.questions_and_answers = {QA{sentence(rng, 5, 10), sentence(rng, 5, 10), std::nullopt, std::nullopt}};
      notes.follow_ups = {sentence(rng, 4, 8)};
      meeting.notes = std::move(notes);
      meeting.transcript.language = "en";
      meeting.transcript.segments.reserve(kSegmentsPerMeeting);
      for (int s = 0; s < kSegmentsPerMeeting; ++s) {
        Segment segment;  // texts here are already clean; skip the rules
        segment.speaker = s % 2 ? "You" : "Remote";
        segment.start = s * 3.0;
        segment.end = s * 3.0 + 2.5;
        segment.text = sentence(rng, 6, 18);
        meeting.transcript.segments.push_back(std::move(segment));
      }
      out.push_back(std::move(meeting));
    }
    return out;
  }();
  return meetings;
}

// One plain substring scan of every text search_meetings may read, in the
// same order, without early exit: the naive algorithm's full cost.
std::int64_t plain_scan(const std::vector<Meeting>& meetings, std::string_view query) {
  std::int64_t found = 0;
  auto scan = [&](std::string_view text) { found += text.find(query) != std::string_view::npos; };
  for (const Meeting& m : meetings) scan(m.title);
  for (const Meeting& m : meetings) {
    if (!m.notes) continue;
    const Notes& n = *m.notes;
    scan(n.summary);
    for (const auto& t : n.key_points) scan(t);
    for (const auto& a : n.action_items) scan(a.description);
    for (const auto& t : n.decisions) scan(t);
    for (const auto& qa : n.questions_and_answers) {
      scan(qa.question);
      if (qa.answer) scan(*qa.answer);
    }
    for (const auto& t : n.follow_ups) scan(t);
  }
  for (const Meeting& m : meetings) {
    for (const Segment& s : m.transcript.segments) scan(s.text);
  }
  return found;
}

constexpr std::array<const char*, 3> kQueries = {
    "e",             // broad: one letter, matches almost every text
    "zebra",         // matches nothing; first letter rare
    "roadmap jazz",  // matches nothing; first letter common, long near-misses
};

void BM_SearchMeetings(benchmark::State& state) {
  const auto& meetings = cache();
  const char* query = kQueries[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(query);
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto result = search_meetings(meetings, query, 50);
    hits = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_PlainSubstringScan(benchmark::State& state) {
  const auto& meetings = cache();
  const char* query = kQueries[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(query);
  std::int64_t found = 0;
  for (auto _ : state) {
    found = plain_scan(meetings, query);
    benchmark::DoNotOptimize(found);
  }
  state.counters["texts_matched"] = static_cast<double>(found);
}

BENCHMARK(BM_SearchMeetings)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSubstringScan)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace elvarin::core
