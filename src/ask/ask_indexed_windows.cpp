// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Scores sum term by term in the weights' byte order, in double precision,
// exactly as the scan sums them, so both rank alike to the bit.
#include "ask/ask_indexed_windows.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ask/ask_tokens.h"

namespace elvarin::ask {
namespace {

// Ranks a question's windows from the index's postings instead of scanning the corpus. The
// constructor picks a mode from the question, fills the counters and runs a first `select`, which
// keeps a bounded, deduplicated beginning of the ranking in `kept_`. The accessors read it through
// `kept`, which selects again with more room when an index lies past it, so const calls do change
// the mutable members. When `select` refuses, `scan_` is built and answers the accessors from then
// on.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kTitleBoost = 1.25;
constexpr double kSpeakerBoost = 1.15;

// Enough for a pack that keeps its 30 items without many drops.
constexpr std::size_t kFirstRoom = 128;

// `sorted_terms` must be in ascending order for the binary search; an empty range or an empty list
// gives false.
bool any_of_terms(const std::vector<std::uint32_t>& sorted_terms, const std::uint32_t* begin,
                  const std::uint32_t* end) {
  for (const std::uint32_t* t = begin; t != end; ++t) {
    if (std::binary_search(sorted_terms.begin(), sorted_terms.end(), *t)) return true;
  }
  return false;
}

}  // namespace

IndexedWindows::IndexedWindows(const AskCorpusIndex& index, std::string_view question, const AskHistory& history)
    : index_(index) {
  const auto n = static_cast<std::int64_t>(index.size());
  stats_.meetings_searched = static_cast<std::int64_t>(index.meetings().size());
  stats_.meetings_skipped_unreadable = index.snapshot().meetings_skipped_unreadable();

  const QuestionKind kind = question_kind(question);
  // The mode stays `none` and nothing is selected, so `size()` is 0.
  if (kind == QuestionKind::no_terms) {
    stats_.windows_eligible = n;
    stats_.windows_scored_zero = n;
    return;
  }
  if (kind == QuestionKind::overview) {
    stats_.windows_eligible = n;
    stats_.overview = true;
    stats_.windows_deduped = n - static_cast<std::int64_t>(index.group_count());
    // `select` sets this count only in scored mode, so an overview takes it from the groups: 50
    // windows in 42 groups give 42 kept and 8 deduped.
    kept_count_ = index.group_count();
    mode_ = Mode::overview;
    select(kFirstRoom);
    return;
  }
  if (n == 0) return;
  stats_.windows_eligible = n;
  average_ = static_cast<double>(index.total_length()) / static_cast<double>(n);
  // The average is a divisor in the length norm of `select`, so zero must not get that far.
  if (average_ == 0.0) {
    stats_.windows_scored_zero = n;
    return;
  }
  for (const auto& [text, weight] : query_weights(question, history)) {
    const std::uint32_t id = index.term(text);
    const auto df =
        id == AskCorpusIndex::kNone ? 0 : static_cast<std::int64_t>(index.postings_end(id) - index.postings_begin(id));
    // The 1 inside the logarithm keeps idf above zero even for a term found in every window. With
    // n = 100, a df of 9 gives ln(1 + 91.5 / 9.5), about 2.36, and a df of 100 gives about 0.005.
    const double idf = std::log(1.0 + (static_cast<double>(n - df) + 0.5) / (static_cast<double>(df) + 0.5));
    terms_.push_back(Term{id, weight, idf});
    if (id != AskCorpusIndex::kNone) term_ids_.push_back(id);
  }
  std::sort(term_ids_.begin(), term_ids_.end());
  mode_ = Mode::scored;
  if (!select(kFirstRoom)) {
    // A window whose tiny score rounds to a zero key is dropped alone,
    // apart from its group; the scan handles that exactly.
    mode_ = Mode::none;
    kept_.clear();
    scan_ = std::make_unique<RankedWindows>(index.snapshot().meetings(), question, history, "all", std::nullopt,
                                            index.snapshot().meetings_skipped_unreadable());
  }
}

IndexedWindows::~IndexedWindows() = default;

IndexedWindows::Key IndexedWindows::key_of(std::uint32_t e, std::int64_t score_key, double score) const {
  const AskCorpusIndex::Window& window = index_.window(e);
  const AskCorpusIndex::Meeting& meeting = index_.meetings()[window.meeting];
  return Key{score_key, meeting.time_rank, window.notes, window.unit_index, window.start, meeting.id_rank, e, score};
}

// True when `a` ranks ahead of `b`. The rounded key is compared, not the raw score, so scores that
// round alike are ordered by time and the fields after it. The entry number breaks the last tie,
// which makes the order total and the same for every room.
bool IndexedWindows::before(const Key& a, const Key& b) const {
  if (a.score_key != b.score_key) return a.score_key > b.score_key;
  if (a.time_rank != b.time_rank) return a.time_rank < b.time_rank;
  if (a.notes != b.notes) return a.notes;
  if (a.unit_index != b.unit_index) return a.unit_index < b.unit_index;
  if (a.start != b.start) return a.start < b.start;
  if (a.id_rank != b.id_rank) return a.id_rank < b.id_rank;
  if (const int c = index_.chunk_id(a.entry).compare(index_.chunk_id(b.entry)); c != 0) return c < 0;
  return a.entry < b.entry;
}

bool IndexedWindows::select(std::size_t room) const {
  // A heap of the best `room` candidates, the worst on top; of each group
  // only the first in order is kept, and that one is among the candidates
  // whenever a window after it is.
  std::vector<Key> best;
  best.reserve(room);
  const auto less = [this](const Key& a, const Key& b) { return before(a, b); };
  std::size_t candidates = 0;
  const auto offer = [&](const Key& key) {
    // Windows turned away count too, since `complete_` depends on whether more than `room` were
    // seen.
    ++candidates;
    if (best.size() < room) {
      best.push_back(key);
      std::push_heap(best.begin(), best.end(), less);
    } else if (before(key, best.front())) {
      std::pop_heap(best.begin(), best.end(), less);
      best.back() = key;
      std::push_heap(best.begin(), best.end(), less);
    }
  };

  if (mode_ == Mode::overview) {
    for (std::uint32_t e = 0; e < index_.size(); ++e) {
      if (best.size() == room) {
        // Cheap rejection on the fields every window has to hand.
        const Key& worst = best.front();
        const AskCorpusIndex::Window& window = index_.window(e);
        const std::uint32_t time = index_.meetings()[window.meeting].time_rank;
        // Every score key is 0 in an overview, so the time rank decides first and a higher one
        // cannot get in; an equal one still may, through the later fields.
        if (time > worst.time_rank) {
          ++candidates;
          continue;
        }
      }
      offer(key_of(e, 0, 0.0));
    }
  } else {
    std::size_t scored = 0;
    std::size_t leaders = 0;
    // Cursors into the terms' postings, in the weights' order.
    struct Cursor {
      const std::uint32_t* window;
      const std::uint32_t* end;
      const std::uint32_t* count;
      double weight_idf;
    };
    std::vector<Cursor> cursors;
    std::uint32_t next = AskCorpusIndex::kNone;
    for (const Term& term : terms_) {
      if (term.id == AskCorpusIndex::kNone) continue;
      const std::size_t begin = index_.postings_begin(term.id);
      const std::size_t end = index_.postings_end(term.id);
      if (begin == end) continue;
      cursors.push_back(Cursor{index_.posting_windows() + begin, index_.posting_windows() + end,
                               index_.posting_counts() + begin, term.weight * term.idf});
      next = std::min(next, *cursors.back().window);
    }
    const double top_boost = kTitleBoost * kSpeakerBoost;
    std::size_t meeting = 0;
    std::uint32_t meeting_end = index_.meetings().empty() ? 0 : index_.meetings()[0].end_window;
    int title = -1;  // not yet read for this meeting
    // Merges the postings: each round takes the lowest window that any cursor stands on, so a
    // window is scored once, with all its terms together.
    while (next != AskCorpusIndex::kNone) {
      const std::uint32_t e = next;
      next = AskCorpusIndex::kNone;
      // The length norm is 1 for a window of average length and 1.75 for one twice as long. At
      // norm 1, a count of 2 adds 2 * 2.2 / (2 + 1.2) = 1.375 times the term's weight and idf.
      const double base = 0.25 + (kB * static_cast<double>(index_.length(e))) / average_;
      double score = 0.0;
      for (Cursor& cursor : cursors) {
        if (cursor.window == cursor.end) continue;
        if (*cursor.window == e) {
          const double f = static_cast<double>(*cursor.count);
          score = score + cursor.weight_idf * ((f * 2.2) / (f + kK1 * base));
          // Count and window move in step; a cursor that has just reached its end is skipped, as
          // there is nothing left to read for `next`.
          ++cursor.count;
          if (++cursor.window == cursor.end) continue;
        }
        next = std::min(next, *cursor.window);
      }
      if (score == 0.0) continue;
      // Several meetings may be passed at once when their windows had no score. The title flag
      // holds for one meeting and is reset with it.
      while (e >= meeting_end) {
        meeting_end = index_.meetings()[++meeting].end_window;
        title = -1;
      }
      ++scored;
      leaders += index_.leads(e);
      // Boosts only raise a score, and a score of at least a millionth
      // keys above zero whatever its boosts: a window that cannot reach
      // the worst one held needs neither boost read.
      if (best.size() == room && score * 1000000.0 >= 1.0 &&
          std::floor(top_boost * score * 1000000.0 + 0.5) < static_cast<double>(best.front().score_key)) {
        ++candidates;
        continue;
      }
      if (title < 0)
        title = any_of_terms(term_ids_, index_.title_terms_begin(meeting), index_.title_terms_end(meeting));
      const bool speaker = any_of_terms(term_ids_, index_.speaker_terms_begin(e), index_.speaker_terms_end(e));
      const double boost = (title ? kTitleBoost : 1.0) * (speaker ? kSpeakerBoost : 1.0);
      score = boost * score;
      // Rounds to millionths: 1.2345678 keys as 1234568, while 0.0000004 keys as 0 and ends the
      // selection. The early rejection lets no such window slip by, so the refusal does not depend
      // on `room`, and a reselection after a first success cannot refuse.
      const auto score_key = static_cast<std::int64_t>(std::floor(score * 1000000.0 + 0.5));
      if (score_key == 0) return false;
      // An equal key goes on to `offer`, where the later fields of `before` decide.
      if (best.size() == room && score_key < best.front().score_key) {
        ++candidates;
        continue;
      }
      offer(key_of(e, score_key, score));
    }
    const auto eligible = static_cast<std::int64_t>(index_.size());
    // With 50 windows, 10 of them scored and 7 of those leading, 40 count as zero, 3 as deduped
    // and 7 as kept. Both tallies are taken before any rejection, so they are the same for every
    // room.
    stats_.windows_scored_zero = eligible - static_cast<std::int64_t>(scored);
    stats_.windows_deduped = static_cast<std::int64_t>(scored - leaders);
    kept_count_ = leaders;
  }

  // Sorted by `before`, the best comes first, so the first key met of each group is the one to
  // keep.
  std::sort_heap(best.begin(), best.end(), less);
  kept_.clear();
  std::unordered_set<std::uint32_t> groups;
  for (const Key& key : best) {
    if (groups.insert(index_.group(key.entry)).second) kept_.push_back(key);
  }
  room_ = room;
  complete_ = candidates <= room;
  return true;
}

// Grows the room from 128 to 512, 2048 and so on until `i` is covered. A larger selection starts
// with the same windows, so positions keep their meaning, but it refills `kept_`: do not hold a
// returned reference across another call. An `i` past the last kept window throws from `at`.
const IndexedWindows::Key& IndexedWindows::kept(std::size_t i) const {
  while (i >= kept_.size() && !complete_) select(std::max(room_ * 4, i + 1));
  return kept_.at(i);
}

const AskRankingStats& IndexedWindows::stats() const noexcept { return scan_ ? scan_->stats() : stats_; }

std::size_t IndexedWindows::size() const noexcept { return scan_ ? scan_->size() : kept_count_; }

const std::string& IndexedWindows::meeting_id(std::size_t i) const {
  if (scan_) return scan_->meeting_id(i);
  return index_.meetings()[index_.window(kept(i).entry).meeting].id;
}

std::size_t IndexedWindows::code_points(std::size_t i) const {
  if (scan_) return scan_->code_points(i);
  return index_.window(kept(i).entry).code_points;
}

AskCandidate IndexedWindows::candidate(std::size_t i) const {
  if (scan_) return scan_->candidate(i);
  const Key& key = kept(i);
  const AskCorpusIndex::Window& window = index_.window(key.entry);
  // Successive candidates of one meeting share its plan. The old plan is freed before the next is
  // built, so two are not held at once.
  if (plan_meeting_ != window.meeting) {
    plan_.reset();
    plan_ = std::make_unique<MeetingWindows>(index_.snapshot().meetings()[window.meeting]);
    plan_meeting_ = window.meeting;
  }
  AskCandidate out = plan_->candidate(plan_->windows()[window.window]);
  out.score = key.score;
  out.score_key = key.score_key;
  return out;
}

AskRankingResult IndexedWindows::result() const {
  if (scan_) return scan_->result();
  // Room for every window makes this single selection complete and spares the stepwise growth in
  // `kept`.
  if (!complete_) select(index_.size());
  AskRankingResult out;
  out.stats = stats_;
  out.candidates.reserve(kept_count_);
  for (std::size_t i = 0; i < kept_count_; ++i) out.candidates.push_back(candidate(i));
  return out;
}

}  // namespace elvarin::ask
