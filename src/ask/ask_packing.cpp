// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_packing.h"

#include <set>
#include <utility>

#include "ask/ask_indexed_windows.h"
#include "ask/ask_ranked_windows.h"
#include "ask/ask_refusal.h"
#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;

// Chooses the evidence for a question and records what was left out. The entry points check the
// scope or leave that to `pack`, supply a ranking through one small reading interface, and hand it
// to `pack`, which fills the bounded set, has the allocator issue the items, and derives the
// lookup maps, counters and coverage. `recheck_packed_sources` is a separate step that compares
// the packed revisions with a newer freshness map and throws on a mismatch.
std::string lowered(std::string_view text) {
  return unicode::encode(unicode::to_lower_full(unicode::decode_lenient(text)));
}

std::size_t code_points(const std::string& text) { return unicode::length(text); }

// A scoped meeting small enough to go whole, in document order.
std::optional<std::vector<AskCandidate>> whole_meeting(const std::vector<core::Meeting>& meetings,
                                                       const std::string& meeting_id) {
  const std::string wanted = lowered(meeting_id);
  for (const core::Meeting& meeting : meetings) {
    // Only the first meeting with this id is considered; if it is too large, the result is empty
    // and `pack` falls back to the ranked windows.
    if (lowered(meeting.id) != wanted) continue;
    std::vector<AskCandidate> all = windows(meeting);
    std::size_t total = 0;
    for (const AskCandidate& window : all) total += code_points(window.text);
    // Both limits are inclusive: 30 windows with 36,000 code points go whole, while 31 windows do
    // not.
    if (all.empty() || all.size() > MAX_EVIDENCE || total > MAX_CONTEXT_CHARS) return std::nullopt;
    return all;
  }
  return std::nullopt;
}

}  // namespace

bool ask_evidence_required(sealing::ContentMode mode) noexcept { return mode != sealing::ContentMode::PLAINTEXT; }

void check_scope(std::string_view scope, const std::optional<std::string>& meeting_id) {
  if (scope == "meeting") {
    if (!meeting_id || meeting_id->empty()) throw core::ValueError("scope 'meeting' needs a meeting id");
  } else if (scope == "all") {
    // Even an empty id is refused here; scope "all" needs the optional itself to be unset.
    if (meeting_id) throw core::ValueError("scope 'all' takes no meeting id");
  } else {
    throw core::ValueError("scope must be 'meeting' or 'all'");
  }
}

namespace {

// A ranking already built, read the way `pack` reads ranked windows.
class ResultWindows {
 public:
  // Keeps a reference, so the ranking must outlive this reader.
  explicit ResultWindows(const AskRankingResult& ranking) : ranking_(ranking) {}
  const AskRankingStats& stats() const noexcept { return ranking_.stats; }
  std::size_t size() const noexcept { return ranking_.candidates.size(); }
  const std::string& meeting_id(std::size_t i) const { return ranking_.candidates[i].meeting_id; }
  std::size_t code_points(std::size_t i) const { return unicode::length(ranking_.candidates[i].text); }
  AskCandidate candidate(std::size_t i) const { return ranking_.candidates[i]; }

 private:
  const AskRankingResult& ranking_;
};

// Reads the ranked windows in order (size, meeting_id, code_points) and
// builds a candidate only for the windows it keeps.
// The meetings by lower-cased id, the first of each id: from the index
// when there is one, else mapped when first asked.
class MeetingsById {
 public:
  explicit MeetingsById(const std::vector<core::Meeting>& meetings) : meetings_(meetings) {}
  // `index` must be built over the same meetings, because `find` uses its positions directly in
  // `meetings_`.
  MeetingsById(const std::vector<core::Meeting>& meetings, const AskCorpusIndex& index)
      : meetings_(meetings), index_(&index) {}

  // The argument is not lowered here, so the caller must pass an id already in lower case. The
  // pointer returned is into `meetings_` and lasts as long as that vector is unchanged.
  const core::Meeting* find(const std::string& lowered_id) const {
    if (index_ != nullptr) {
      const std::uint32_t m = index_->first_with_id(lowered_id);
      return m == AskCorpusIndex::kNone ? nullptr : &meetings_[m];
    }
    if (!mapped_) {
      // Lowers every id once, at the first lookup, so a pack with no items never pays for it.
      // `try_emplace` lets the first meeting of an id win, as the index path does.
      for (const core::Meeting& meeting : meetings_) by_id_.try_emplace(lowered(meeting.id), &meeting);
      mapped_ = true;
    }
    const auto found = by_id_.find(lowered_id);
    return found == by_id_.end() ? nullptr : found->second;
  }

 private:
  const std::vector<core::Meeting>& meetings_;
  const AskCorpusIndex* index_ = nullptr;
  mutable bool mapped_ = false;
  mutable std::map<std::string, const core::Meeting*> by_id_;
};

// `Ranked` needs `size`, `meeting_id`, `code_points`, `candidate` and `stats`, with the best
// window at position 0. Candidates are built only for windows that fit, which keeps rejected ones
// cheap.
template <typename Ranked>
AskEvidence pack(const Ranked& ranked, std::string_view scope, const std::optional<std::string>& meeting_id,
                 CitationAllocator& allocator, const std::vector<core::Meeting>& meetings, const MeetingsById& by_id,
                 std::string_view meeting_label, const SharedFreshness* freshness, bool empty_query) {
  check_scope(scope, meeting_id);
  if (is_ask_blank(meeting_label)) throw core::ValueError("meeting label must not be blank");

  AskEvidence evidence;
  PackingCounters& counters = evidence.packing;
  std::vector<AskCandidate> packed;
  bool whole = false;
  if (scope == "meeting" && !empty_query) {
    if (auto all = whole_meeting(meetings, *meeting_id)) {
      packed = std::move(*all);
      whole = true;
    }
  }
  if (!whole) {
    std::map<std::string, std::size_t> per_meeting;
    std::size_t total = 0;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      // Windows after the last item are not counted as drops; the coverage test notices them by
      // comparing packed with eligible.
      if (packed.size() >= MAX_EVIDENCE) break;
      // The fifth window of a meeting is dropped here, before its length is read, so it never
      // counts against the budget as well.
      if (scope == "all" && per_meeting[ranked.meeting_id(i)] >= MAX_ITEMS_PER_MEETING) {
        ++counters.windows_dropped_diversity;
        continue;
      }
      const std::size_t length = ranked.code_points(i);
      // Goes on instead of stopping, since a shorter window may still fit: at 35,000 code points a
      // window of 1,500 is dropped, but a later one of 900 brings the total to 35,900.
      if (total + length > MAX_CONTEXT_CHARS) {
        ++counters.windows_dropped_budget;
        continue;
      }
      total += length;
      ++per_meeting[ranked.meeting_id(i)];
      packed.push_back(ranked.candidate(i));
    }
  }

  // The loop below pairs `packed[i]` with `items[i]`, so the allocator must return one item per
  // candidate in the same order.
  evidence.items = allocator.allocate(packed, meeting_label);
  evidence.meeting_label = std::string(meeting_label);
  for (std::size_t i = 0; i < packed.size(); ++i) {
    const AskCandidate& candidate = packed[i];
    const EvidenceItem& item = evidence.items[i];
    evidence.text_code_points += static_cast<std::int64_t>(code_points(item.text));
    // The maps are keyed by the item's meeting id, and `try_emplace` keeps the first entry when a
    // meeting has several items.
    evidence.meeting_titles.try_emplace(item.meeting_id, item.meeting_title);
    if (const core::Meeting* found = by_id.find(candidate.meeting_id);
        found != nullptr && !is_ask_blank(found->title)) {
      evidence.local_titles.try_emplace(item.meeting_id, found->title);
    }
    if (candidate.speaker && item.speaker) {
      // Two opposite maps for each meeting: from the local speaker to the item's label, and from
      // that label back to the local speaker.
      evidence.speaker_labels.try_emplace({item.meeting_id, *candidate.speaker}, *item.speaker);
      evidence.local_speakers.try_emplace({item.meeting_id, *item.speaker}, *candidate.speaker);
    }
    evidence.offered_revisions.try_emplace(item.meeting_id, candidate.revision);
  }

  // These describe the ranking even when a meeting went whole, so `windows_packed` need not agree
  // with them in that case.
  const AskRankingStats& stats = ranked.stats();
  counters.meetings_searched = stats.meetings_searched;
  counters.meetings_skipped_unreadable = stats.meetings_skipped_unreadable;
  counters.windows_eligible = stats.windows_eligible;
  counters.windows_deduped = stats.windows_deduped;
  counters.windows_scored_zero = stats.windows_scored_zero;
  counters.overview = stats.overview;
  counters.windows_packed = static_cast<std::int64_t>(evidence.items.size());
  counters.meetings_represented = static_cast<std::int64_t>(evidence.meeting_titles.size());
  // A whole meeting is complete whatever the ranking counted. Otherwise a single drop, duplicate,
  // zero score or unreadable meeting makes it partial, and so does reaching the item limit: 30
  // packed of 40 eligible is partial without any drop.
  if (evidence.items.empty()) {
    evidence.coverage = "none";
  } else if (whole ||
             (counters.windows_dropped_budget == 0 && counters.windows_dropped_diversity == 0 &&
              counters.windows_deduped == 0 && counters.windows_scored_zero == 0 &&
              counters.meetings_skipped_unreadable == 0 && counters.windows_packed == counters.windows_eligible)) {
    evidence.coverage = "complete";
  } else {
    evidence.coverage = "partial";
  }
  evidence.empty_query = empty_query;
  if (freshness) evidence.freshness = *freshness;
  return evidence;
}

}  // namespace

AskEvidence pack_evidence(const AskRankingResult& ranking, std::string_view scope,
                          const std::optional<std::string>& meeting_id, CitationAllocator& allocator,
                          const std::vector<core::Meeting>& meetings, std::string_view meeting_label,
                          const std::optional<AskFreshnessMap>& freshness, bool empty_query) {
  // Held in a local because `pack` takes a pointer to it; null leaves the evidence's freshness at
  // its default.
  const std::optional<SharedFreshness> shared = freshness ? std::optional<SharedFreshness>(*freshness) : std::nullopt;
  return pack(ResultWindows(ranking), scope, meeting_id, allocator, meetings, MeetingsById(meetings), meeting_label,
              shared ? &*shared : nullptr, empty_query);
}

AskEvidence automatic_evidence(const AskCorpusSnapshot& snapshot, std::string_view question, const AskHistory& history,
                               std::string_view scope, const std::optional<std::string>& meeting_id,
                               CitationAllocator& allocator, std::string_view meeting_label) {
  check_scope(scope, meeting_id);
  const RankedWindows ranked(snapshot.meetings(), question, history, scope, meeting_id,
                             snapshot.meetings_skipped_unreadable());
  // Judged without the history: a follow-up with no terms of its own is an empty query even if
  // earlier turns add weights to the ranking.
  const bool empty_query = query_weights(question, {}).empty();
  return pack(ranked, scope, meeting_id, allocator, snapshot.meetings(), MeetingsById(snapshot.meetings()),
              meeting_label, &snapshot.shared_freshness(), empty_query);
}

AskEvidence automatic_evidence(const AskCorpusIndex& index, std::string_view question, const AskHistory& history,
                               std::string_view scope, const std::optional<std::string>& meeting_id,
                               CitationAllocator& allocator, std::string_view meeting_label) {
  // Checked before any ranking work; `pack` checks again because `pack_evidence` relies on it.
  check_scope(scope, meeting_id);
  // One meeting is cheap to scan; the index covers scope "all".
  if (scope != "all")
    return automatic_evidence(index.snapshot(), question, history, scope, meeting_id, allocator, meeting_label);
  // Meetings and freshness both come from the index's own snapshot, so the positions the index
  // returns match the list given to `pack`.
  const AskCorpusSnapshot& snapshot = index.snapshot();
  const IndexedWindows ranked(index, question, history);
  const bool empty_query = query_weights(question, {}).empty();
  return pack(ranked, scope, meeting_id, allocator, snapshot.meetings(), MeetingsById(snapshot.meetings(), index),
              meeting_label, &snapshot.shared_freshness(), empty_query);
}

void recheck_packed_sources(const std::map<std::string, std::optional<std::int64_t>>& packed,
                            const AskFreshnessMap& fresh) {
  // Ids that differ only in letter case fall under one key, and all their states must pass, not
  // just one.
  std::map<std::string, std::vector<const AskFreshness*>> by_id;
  for (const auto& [id, state] : fresh) by_id[lowered(id)].push_back(&state);
  for (const auto& [id, offered] : packed) {
    const auto found = by_id.find(lowered(id));
    // A packed meeting that is no longer listed is refused like a changed one. Meetings in `fresh`
    // that were not packed are ignored.
    if (found == by_id.end()) throw AskEvidenceRefusal(RefusalReason::REVISION_CHANGED, true);
    for (const AskFreshness* state : found->second) {
      // Optionals are compared as they are: 7 against 8 refuses, a missing revision against 8
      // refuses, and two missing revisions count as equal.
      if (state->trashed || state->revision != offered) {
        throw AskEvidenceRefusal(RefusalReason::REVISION_CHANGED, true);
      }
    }
  }
}

}  // namespace elvarin::ask
