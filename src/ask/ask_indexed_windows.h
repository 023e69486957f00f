// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "ask/ask_corpus_index.h"
#include "ask/ask_ranked_windows.h"
#include "ask/ask_ranking.h"
#include "ask/ask_window_plan.h"

namespace elvarin::ask {

// The ranking of `rank` under scope "all" read from a corpus index: the
// same windows, scores, order and counters as RankedWindows over the
// index's snapshot, with the same accessors. Only the question's terms'
// postings are read, and only the best windows are held: reading past
// them selects again with room for more. Views into `index`, which must
// outlive it. The accessors are not for concurrent use.
class IndexedWindows {
 public:
  IndexedWindows(const AskCorpusIndex& index, std::string_view question, const AskHistory& history);
  ~IndexedWindows();
  IndexedWindows(const IndexedWindows&) = delete;
  IndexedWindows& operator=(const IndexedWindows&) = delete;

  const AskRankingStats& stats() const noexcept;
  std::size_t size() const noexcept;
  const std::string& meeting_id(std::size_t i) const;  // lower-cased
  std::size_t code_points(std::size_t i) const;
  AskCandidate candidate(std::size_t i) const;
  AskRankingResult result() const;

 private:
  struct Key {
    std::int64_t score_key;
    std::uint32_t time_rank;
    bool notes;
    std::int64_t unit_index;
    std::int64_t start;
    std::uint32_t id_rank;
    std::uint32_t entry;
    double score;
  };
  struct Term {
    std::uint32_t id;
    double weight;
    double idf;
  };
  enum class Mode { none, overview, scored };

  bool before(const Key& a, const Key& b) const;
  Key key_of(std::uint32_t e, std::int64_t score_key, double score) const;
  // Keeps the best `room` windows; false when a window with a score keys
  // to zero, which only the scan orders.
  bool select(std::size_t room) const;
  const Key& kept(std::size_t i) const;

  const AskCorpusIndex& index_;
  Mode mode_ = Mode::none;
  std::vector<Term> terms_;              // in the weights' byte order
  std::vector<std::uint32_t> term_ids_;  // sorted, for the boosts
  double average_ = 0.0;
  // Counted by every selection alike.
  mutable std::size_t kept_count_ = 0;
  mutable AskRankingStats stats_;
  std::unique_ptr<RankedWindows> scan_;  // the rare case select refuses

  mutable std::vector<Key> kept_;  // the first kept windows, in order
  mutable std::size_t room_ = 0;
  mutable bool complete_ = false;                 // kept_ holds every kept window
  mutable std::unique_ptr<MeetingWindows> plan_;  // of the last candidate's meeting
  mutable std::uint32_t plan_meeting_ = AskCorpusIndex::kNone;
};

}  // namespace elvarin::ask
