// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "ask/ask_ranking.h"
#include "ask/ask_window_plan.h"
#include "core/meeting.h"

namespace elvarin::ask {

// The ranking of `rank` kept as positions into the meetings' planned
// windows: a caller that reads only the best few windows builds only those
// candidates. Views into `meetings`, which must outlive it. Each window is
// tokenised once, and only windows holding a query term are scored.
class RankedWindows {
 public:
  // As `rank`; a scope other than "meeting" or "all" is a core::ValueError.
  RankedWindows(const std::vector<core::Meeting>& meetings, std::string_view question, const AskHistory& history,
                std::string_view scope, const std::optional<std::string>& meeting_id,
                std::int64_t skipped_unreadable = 0);
  ~RankedWindows();
  RankedWindows(const RankedWindows&) = delete;
  RankedWindows& operator=(const RankedWindows&) = delete;

  const AskRankingStats& stats() const noexcept { return stats_; }
  // The windows kept, best first. Reading them in order sorts only as far
  // as they are read, so the accessors are not for concurrent use.
  std::size_t size() const noexcept { return kept_.size(); }
  const std::string& meeting_id(std::size_t i) const;  // lower-cased
  std::size_t code_points(std::size_t i) const;        // of the window's text
  AskCandidate candidate(std::size_t i) const;
  AskRankingResult result() const;

 private:
  struct Entry;
  struct Terms;
  // The ordering fields of one window, so sorting reads no plan.
  struct Key {
    std::int64_t score_key;
    std::uint32_t time_rank;
    bool notes;
    std::int64_t unit_index;
    std::int64_t start;
    std::uint32_t id_rank;
    std::uint32_t entry;
  };
  void tokenise(Terms* terms);
  void score(const Terms& terms, const AskQueryWeights& weights);
  void keep(bool scored);
  std::vector<std::string> tokens_of(const Entry& entry) const;
  bool before(const Key& a, const Key& b) const;
  const Entry& kept_entry(std::size_t i) const;

  std::vector<const core::Meeting*> selected_;
  std::vector<std::unique_ptr<MeetingWindows>> plans_;
  std::vector<Entry> entries_;  // every eligible window, meeting by meeting
  mutable std::vector<Key> kept_;
  mutable std::size_t sorted_ = 0;  // kept_[0, sorted_) is in its final order
  AskRankingStats stats_;
};

}  // namespace elvarin::ask
