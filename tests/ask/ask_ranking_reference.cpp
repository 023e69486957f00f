// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The ranking written the plain way: every window built whole, tokenised
// into interned ids, scored and sorted. The fast ranking must agree with it
// exactly.
#include "ask_ranking_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "ask/ask_start_time.h"
#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask::testing {
namespace {

namespace unicode = core::unicode;

// One notes section or one transcript segment.
struct Unit {
  // A view of one of the kind constants, not of meeting data; window_of copies it into an owned
  // string.
  std::string_view kind;
  // The section number for notes, or the segment's position in the meeting as stored. It is fixed
  // before blanks are dropped and before sorting, so it always leads back to the source.
  std::int64_t index = 0;
  std::string text;
  // Filled in by add_unit; the zero given by callers is only a placeholder.
  std::size_t length = 0;  // code points
  // Empty for notes and for segments whose final speaker name is empty.
  std::optional<std::string> speaker;
  std::optional<double> start;
};

// The one way into a unit list. It drops blank text and sets the length, so later code may rely on
// both.
void add_unit(std::vector<Unit>& units, Unit unit) {
  if (is_ask_blank(unit.text)) return;
  unit.length = unicode::length(unit.text);
  units.push_back(std::move(unit));
}

// Section 0 is the raw summary and sections 1 to 5 are rendered text. Blank ones vanish without
// renumbering the rest.
std::vector<Unit> notes_units(const core::Notes& notes) {
  std::vector<Unit> units;
  add_unit(units, Unit{kNotesKind, 0, notes.summary, 0, std::nullopt, std::nullopt});
  for (std::int64_t i = 1; i < 6; ++i) {
    add_unit(units, Unit{kNotesKind, i, render_notes_section(notes, i), 0, std::nullopt, std::nullopt});
  }
  return units;
}

std::vector<Unit> transcript_units(const core::Meeting& meeting) {
  std::vector<Unit> units;
  const auto& segments = meeting.transcript.segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const core::Segment& segment = segments[i];
    // The rename is looked up once, by the stored name; a new name that is itself a key in the map
    // is not renamed again.
    const auto renamed = meeting.speaker_renames.find(segment.speaker);
    std::string name = renamed != meeting.speaker_renames.end() ? renamed->second : segment.speaker;
    std::optional<std::string> speaker;
    // An empty name, stored or renamed, becomes no speaker, so such turns can join one another and
    // get no speaker boost.
    if (!name.empty()) speaker = std::move(name);
    add_unit(units,
             Unit{kTranscriptKind, static_cast<std::int64_t>(i), segment.text, 0, std::move(speaker), segment.start});
  }
  // A start that is not a number sorts last rather than breaking the order.
  const auto key = [](const Unit& unit) {
    // Dereferencing is valid because every unit in this list was built with segment.start.
    const double start = *unit.start;
    return std::isnan(start) ? std::numeric_limits<double>::infinity() : start;
  };
  // Stability matters: segments with equal starts keep their stored order, which decides how turns
  // are joined and which index names the window.
  std::stable_sort(units.begin(), units.end(), [&key](const Unit& a, const Unit& b) { return key(a) < key(b); });
  return units;
}

// Passes the id through or throws; a long id is not shortened, as two shortened ids could
// coincide.
std::string checked_chunk_id(std::string id) {
  if (unicode::length(id) > kMaxChunkIdCodePoints) throw core::ValueError("Ask chunk id exceeds 64 code points");
  return id;
}

// Fills in what a window takes from its meeting and first unit. The caller still has to set text,
// ranges and chunk_id, and score sets the score later.
AskCandidate window_of(const core::Meeting& meeting, const std::string& meeting_id, const Unit& first) {
  AskCandidate window;
  window.meeting_id = meeting_id;
  window.kind = std::string(first.kind);
  window.speaker = first.speaker;
  window.start = first.start;
  window.revision = meeting.revision;
  window.meeting_started_at = meeting.started_at;
  return window;
}

// Notes and segments both count from 0, so the letter keeps section 2 ("n2") and segment 2 ("t2")
// apart.
std::string prefix_of(const Unit& unit) { return unit.kind == kNotesKind ? "n" : "t"; }

// The literals 2.2 and 0.25 in score are kK1 + 1 and 1 - kB, so a change to either constant must
// be carried over there.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
// The two boosts multiply: a window with both gets 1.25 * 1.15 = 1.4375 times its sum.
constexpr double kTitleBoost = 1.25;
constexpr double kSpeakerBoost = 1.15;

// Used to compare meeting ids; reference_windows lower-cases the ids it stores by the same steps.
std::string lowered(std::string_view text) {
  return unicode::encode(unicode::to_lower_full(unicode::decode_lenient(text)));
}

// Folds before splitting, as tokenise does, so titles, speakers, questions and windows are
// compared in the same form.
std::set<std::string> token_set(std::string_view text) {
  std::set<std::string> out;
  for_each_token(fold(text), [&out](std::string_view token) { out.emplace(token); });
  return out;
}

// Looks only at whether a query term is present; neither its weight nor the number of matches
// changes the boost.
bool any_term_in(const AskQueryWeights& weights, const std::set<std::string>& tokens) {
  return std::any_of(weights.begin(), weights.end(), [&tokens](const auto& term) { return tokens.count(term.first); });
}

// Every token of the ranked windows as a small integer, so a window's
// sequence serves both scoring and de-duplication without copies of text.
class Interner {
 public:
  // Ids are dense and start at 0, so they can index a plain vector. The size is read before the
  // insertion, which makes it the next free id.
  std::uint32_t id_of(std::string_view token) {
    if (const auto it = ids_.find(token); it != ids_.end()) return it->second;
    return ids_.emplace(std::string(token), static_cast<std::uint32_t>(ids_.size())).first->second;
  }
  // Looks up without adding, so query terms that occur in no window do not enlarge the id range.
  std::optional<std::uint32_t> find(const std::string& token) const {
    const auto it = ids_.find(token);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const noexcept { return ids_.size(); }

 private:
  // The transparent hash, together with std::equal_to<>, allows lookups by string_view without
  // building a string for each token.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

struct Eligible {
  // Moved out by candidates_of, after which the entry must not be read again.
  AskCandidate window;
  std::size_t meeting = 0;  // into the selected meetings
  // Token ids in text order, repeats included. The count is the BM25 length, and the sequence is
  // what dedupe compares.
  std::vector<std::uint32_t> tokens;
};

// The parts of the rule-11 key that are not read from the candidate itself.
struct MeetingOrder {
  bool unreadable = true;
  // Stays 0 for an unreadable start and is then left out of the comparison.
  std::int64_t seconds = 0;
};

void tokenise(std::vector<Eligible>& eligible, Interner& interner) {
  for (Eligible& entry : eligible) {
    for_each_token(fold(entry.window.text),
                   [&](std::string_view token) { entry.tokens.push_back(interner.id_of(token)); });
  }
}

// Sorts indices into `eligible` by the rule-11 key; moving indices rather
// than windows keeps the sort cheap.
void order(std::vector<std::size_t>& indices, const std::vector<Eligible>& eligible,
           const std::vector<MeetingOrder>& meetings) {
  const auto key_less = [&](std::size_t i, std::size_t j) {
    const AskCandidate& a = eligible[i].window;
    const AskCandidate& b = eligible[j].window;
    // Compares the rounded integer, not the double, so scores that round to the same millionth tie
    // and fall through to the keys below. For an overview score has not run, and those keys decide
    // alone.
    if (a.score_key != b.score_key) return a.score_key > b.score_key;
    const MeetingOrder& ma = meetings[eligible[i].meeting];
    const MeetingOrder& mb = meetings[eligible[j].meeting];
    // Meetings with a readable start come first, the newest of them leading. Two unreadable ones
    // tie here.
    if (ma.unreadable != mb.unreadable) return !ma.unreadable;
    if (!ma.unreadable && ma.seconds != mb.seconds) return ma.seconds > mb.seconds;
    const bool a_notes = a.kind == kNotesKind;
    const bool b_notes = b.kind == kNotesKind;
    if (a_notes != b_notes) return a_notes;
    // Ranges are never empty, since reference_windows adds at least one to each window. Pieces of
    // one long unit share the unit index and are put in order by their start offset.
    if (a.ranges.front().unit_index != b.ranges.front().unit_index) {
      return a.ranges.front().unit_index < b.ranges.front().unit_index;
    }
    if (a.ranges.front().start != b.ranges.front().start) return a.ranges.front().start < b.ranges.front().start;
    // Ids are already lower-cased, so "m2" and "M2" tie here. If the chunk ids match as well, the
    // stable sort keeps the order in which the meetings were given.
    if (const int c = a.meeting_id.compare(b.meeting_id); c != 0) return c < 0;
    return a.chunk_id < b.chunk_id;
  };
  std::stable_sort(indices.begin(), indices.end(), key_less);
}

// Keeps the first window of every distinct token sequence; returns the drops.
std::int64_t dedupe(std::vector<std::size_t>& ordered, const std::vector<Eligible>& eligible) {
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> kept_by_hash;
  kept_by_hash.reserve(ordered.size());
  std::vector<std::size_t> kept;
  kept.reserve(ordered.size());
  std::int64_t dropped = 0;
  for (const std::size_t index : ordered) {
    const std::vector<std::uint32_t>& tokens = eligible[index].tokens;
    std::uint64_t hash = 1469598103934665603ULL;
    for (const std::uint32_t token : tokens) hash = (hash ^ token) * 1099511628211ULL;
    hash = (hash ^ tokens.size()) * 1099511628211ULL;
    std::vector<std::size_t>& same_hash = kept_by_hash[hash];
    // The hash only narrows the search; the full comparison decides, so a collision cannot drop a
    // distinct window.
    const bool seen =
        std::any_of(same_hash.begin(), same_hash.end(), [&](std::size_t k) { return eligible[k].tokens == tokens; });
    if (seen) {
      ++dropped;
      continue;
    }
    same_hash.push_back(index);
    kept.push_back(index);
  }
  ordered = std::move(kept);
  return dropped;
}

// Moves the windows out in ranked order. The indices must be distinct, or a window would be
// returned after it had been moved from.
std::vector<AskCandidate> candidates_of(std::vector<Eligible>& eligible, const std::vector<std::size_t>& indices) {
  std::vector<AskCandidate> out;
  out.reserve(indices.size());
  for (const std::size_t index : indices) out.push_back(std::move(eligible[index].window));
  return out;
}

// BM25 over the eligible windows with the title and speaker boosts; sets
// each window's score and key.
void score(std::vector<Eligible>& eligible, const Interner& interner, const AskQueryWeights& weights,
           const std::vector<const core::Meeting*>& selected) {
  // One query term that occurs in some window; df counts the windows holding it.
  struct Term {
    std::uint32_t id;
    double weight;
    std::int64_t df = 0;
  };
  std::vector<Term> terms;  // in the weights' byte order
  // Maps a token id to its column in tf, with -1 for tokens that are not query terms.
  std::vector<std::int32_t> slot(interner.size(), -1);
  for (const auto& [text, weight] : weights) {
    const std::optional<std::uint32_t> id = interner.find(text);
    if (!id) continue;  // in no window: adds nothing anywhere
    slot[*id] = static_cast<std::int32_t>(terms.size());
    terms.push_back(Term{*id, weight});
  }

  const auto n = static_cast<std::int64_t>(eligible.size());
  const std::size_t width = terms.size();
  // One row per window and one column per term: with three terms, term 1 of window 2 is at 2 * 3 +
  // 1 = 7.
  std::vector<std::int64_t> tf(eligible.size() * width, 0);  // window-major
  std::int64_t total_length = 0;
  for (std::size_t w = 0; w < eligible.size(); ++w) {
    total_length += static_cast<std::int64_t>(eligible[w].tokens.size());
    for (const std::uint32_t token : eligible[w].tokens) {
      if (slot[token] >= 0) ++tf[w * width + static_cast<std::size_t>(slot[token])];
    }
    // Runs after the whole window is counted, so a term used five times in it raises df by one,
    // not five.
    for (std::size_t t = 0; t < width; ++t) {
      if (tf[w * width + t] > 0) ++terms[t].df;
    }
  }
  // The caller returns early when there are no windows, so n is above 0 here.
  const double average = static_cast<double>(total_length) / static_cast<double>(n);

  // -1 means not yet looked up, so each title is tokenised once however many windows its meeting
  // has.
  std::vector<int> title_boosted(selected.size(), -1);
  std::map<std::string, bool> speaker_boosted;
  for (std::size_t w = 0; w < eligible.size(); ++w) {
    Eligible& entry = eligible[w];
    double total = 0.0;
    // The average is 0 when no window has a token. Skipping the sum then avoids dividing zero by
    // zero and leaves the total at 0.
    if (average != 0.0) {
      const double length = static_cast<double>(entry.tokens.size());
      // A window of average length gets base 1. A term occurring once then contributes 2.2 / 2.2 =
      // 1 times its weight and idf; longer windows get less.
      const double base = 0.25 + (kB * length) / average;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        const std::int64_t count = tf[w * width + t];
        if (count <= 0) continue;
        const double df = static_cast<double>(terms[t].df);
        // With 4 windows and df 1 this is log(1 + 3.5 / 1.5), about 1.204. The added 1 keeps the
        // value positive even for a term found in every window.
        const double idf = std::log(1.0 + (static_cast<double>(n - terms[t].df) + 0.5) / (df + 0.5));
        const double f = static_cast<double>(count);
        // Floating-point sums depend on order and grouping, and the results are compared exactly.
        // Reordering the terms or regrouping this expression can change the last bits.
        total = total + terms[t].weight * idf * ((f * 2.2) / (f + kK1 * base));
      }
    }
    int& title = title_boosted[entry.meeting];
    if (title < 0) title = any_term_in(weights, token_set(selected[entry.meeting]->title)) ? 1 : 0;
    bool speaker = false;
    if (entry.window.speaker) {
      const auto [it, added] = speaker_boosted.try_emplace(*entry.window.speaker, false);
      if (added) it->second = any_term_in(weights, token_set(*entry.window.speaker));
      speaker = it->second;
    }
    const double boost = (title ? kTitleBoost : 1.0) * (speaker ? kSpeakerBoost : 1.0);
    entry.window.score = boost * total;
    // Rounds to the nearest millionth, halves upwards. A score of 0.0000004 becomes floor(0.9) =
    // 0, and reference_rank then treats the window as scoring zero.
    entry.window.score_key = static_cast<std::int64_t>(std::floor(entry.window.score * 1000000.0 + 0.5));
  }
}

}  // namespace

// Puts the notes units before the transcript units and walks the list once: a long unit is cut
// into pieces, while shorter neighbours of the same kind and speaker are joined.
std::vector<AskCandidate> reference_windows(const core::Meeting& meeting) {
  std::vector<Unit> units;
  if (meeting.notes) units = notes_units(*meeting.notes);
  std::vector<Unit> spoken = transcript_units(meeting);
  units.insert(units.end(), std::make_move_iterator(spoken.begin()), std::make_move_iterator(spoken.end()));

  const std::string meeting_id = unicode::encode(unicode::to_lower_full(unicode::decode_lenient(meeting.id)));
  std::vector<AskCandidate> out;
  std::size_t u = 0;
  while (u < units.size()) {
    const Unit& first = units[u];
    // A unit over the limit stands alone; its last piece is not joined with what follows, even
    // when there is room.
    if (first.length > kWindowCodePoints) {
      const std::u32string text = unicode::decode_lenient(first.text);
      std::size_t start = 0;
      // Each piece begins where the previous one ended, so the pieces neither overlap nor leave
      // gaps. Ends of 1500 and 2100 in segment 4 give "t4:0-1500" and "t4:1500-2100".
      for (const std::size_t end : piece_ends(text)) {
        AskCandidate window = window_of(meeting, meeting_id, first);
        window.ranges.push_back(
            AskSourceRange{first.index, static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)});
        window.chunk_id = checked_chunk_id(prefix_of(first) + std::to_string(first.index) + ":" +
                                           std::to_string(start) + "-" + std::to_string(end));
        // Offsets count code points, so the cut is made on decoded text and encoded again. Units
        // that are not cut keep their original bytes.
        window.text = unicode::encode(std::u32string_view(text).substr(start, end - start));
        out.push_back(std::move(window));
        start = end;
      }
      ++u;
      continue;
    }
    AskCandidate window = window_of(meeting, meeting_id, first);
    window.text = first.text;
    window.ranges.push_back(AskSourceRange{first.index, 0, static_cast<std::int64_t>(first.length)});
    std::size_t run_length = first.length;
    std::size_t last = u;
    while (last + 1 < units.size()) {
      const Unit& next = units[last + 1];
      // The 1 stands for the line break between units: a run of 10 and a next unit of 5 make 16
      // code points.
      if (next.length > kWindowCodePoints || next.kind != first.kind || next.speaker != first.speaker ||
          run_length + 1 + next.length > kWindowCodePoints) {
        break;
      }
      window.text += '\n';
      window.text += next.text;
      // One range per joined unit, each relative to its own unit; the line breaks belong to none
      // of them.
      window.ranges.push_back(AskSourceRange{next.index, 0, static_cast<std::int64_t>(next.length)});
      run_length += 1 + next.length;
      ++last;
    }
    std::string id = prefix_of(first) + std::to_string(first.index);
    // A joined window names its first and last unit, as in "t3_7". Segments are in time order, so
    // the second number can be the smaller one.
    if (last != u) id += "_" + std::to_string(units[last].index);
    window.chunk_id = checked_chunk_id(std::move(id));
    out.push_back(std::move(window));
    u = last + 1;
  }
  return out;
}

AskRankingResult reference_rank(const std::vector<core::Meeting>& meetings, std::string_view question,
                                const AskHistory& history, std::string_view scope,
                                const std::optional<std::string>& meeting_id, std::int64_t skipped_unreadable) {
  if (scope != "meeting" && scope != "all") throw core::ValueError("scope must be 'meeting' or 'all'");

  std::vector<const core::Meeting*> selected;
  // Scope "meeting" without an id selects nothing; it does not fall back to all meetings.
  const std::optional<std::string> wanted = meeting_id ? std::optional(lowered(*meeting_id)) : std::nullopt;
  for (const core::Meeting& meeting : meetings) {
    // Does not stop at the first match, so all meetings whose ids agree once lower-cased are
    // searched. The pointers refer into the caller's vector.
    if (scope == "all" || (wanted && lowered(meeting.id) == *wanted)) selected.push_back(&meeting);
  }

  std::vector<Eligible> eligible;
  std::vector<MeetingOrder> order_of(selected.size());
  for (std::size_t m = 0; m < selected.size(); ++m) {
    const std::optional<std::int64_t> seconds = start_seconds(selected[m]->started_at);
    // Kept in step with selected, because Eligible::meeting indexes both.
    order_of[m] = MeetingOrder{!seconds.has_value(), seconds.value_or(0)};
    for (AskCandidate& window : reference_windows(*selected[m])) eligible.push_back(Eligible{std::move(window), m, {}});
  }

  AskRankingResult result;
  result.stats.meetings_searched = static_cast<std::int64_t>(selected.size());
  result.stats.meetings_skipped_unreadable = skipped_unreadable;
  const auto eligible_count = static_cast<std::int64_t>(eligible.size());

  // A set, so a word repeated in the question counts once towards the limits below.
  const std::set<std::string> question_terms = token_set(question);
  std::size_t content_terms = 0;
  std::size_t other_terms = 0;
  bool names_overview = false;
  for (const std::string& term : question_terms) {
    if (is_stop_word(term)) continue;
    ++content_terms;
    if (is_overview_term(term)) {
      names_overview = true;
    } else {
      ++other_terms;
    }
  }
  // Decided by the question alone: history cannot supply the missing terms. All windows are
  // reported as scored zero and no candidates are returned.
  if (content_terms == 0) {
    result.stats.windows_eligible = eligible_count;
    result.stats.windows_scored_zero = eligible_count;
    return result;
  }

  Interner interner;
  // An overview word with at most two other terms returns every distinct window unscored, in date
  // order; a third other term sends the question to BM25.
  if (names_overview && other_terms <= 2) {
    tokenise(eligible, interner);
    std::vector<std::size_t> indices(eligible.size());
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    order(indices, eligible, order_of);
    result.stats.windows_eligible = eligible_count;
    result.stats.windows_deduped = dedupe(indices, eligible);
    result.stats.overview = true;
    result.candidates = candidates_of(eligible, indices);
    return result;
  }

  const AskQueryWeights weights = query_weights(question, history);
  // Has to come before score, which divides by the number of windows.
  if (eligible.empty()) return result;
  tokenise(eligible, interner);
  score(eligible, interner, weights, selected);
  std::vector<std::size_t> indices;
  indices.reserve(eligible.size());
  for (std::size_t i = 0; i < eligible.size(); ++i) {
    // Tests the rounded key, so windows with a tiny positive score are left out too.
    if (eligible[i].window.score_key != 0) indices.push_back(i);
  }
  result.stats.windows_eligible = eligible_count;
  // Counted before de-duplication, so a window is reported either as zero or as deduped, not as
  // both.
  result.stats.windows_scored_zero = eligible_count - static_cast<std::int64_t>(indices.size());
  // Sorting comes first so that dedupe keeps the best-ranked copy of each token sequence.
  order(indices, eligible, order_of);
  result.stats.windows_deduped = dedupe(indices, eligible);
  result.candidates = candidates_of(eligible, indices);
  return result;
}

}  // namespace elvarin::ask::testing
