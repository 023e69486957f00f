// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_corpus.h"

namespace elvarin::ask {

// The windows of one corpus snapshot under scope "all", tokenised once: per
// token the windows holding it and how often, per window what ordering
// reads, and which windows share one token sequence. A question then reads
// only its own terms' postings instead of tokenising the corpus again.
//
// Built once per list change, on a worker (it costs about one full scan);
// immutable afterwards and safe to share between threads. Holds the
// snapshot it indexes, so the meetings outlive it.
class AskCorpusIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Fails with core::ValueError as `windows` does.
  explicit AskCorpusIndex(std::shared_ptr<const AskCorpusSnapshot> snapshot);
  ~AskCorpusIndex();
  AskCorpusIndex(const AskCorpusIndex&) = delete;
  AskCorpusIndex& operator=(const AskCorpusIndex&) = delete;

  const AskCorpusSnapshot& snapshot() const noexcept { return *snapshot_; }
  const std::shared_ptr<const AskCorpusSnapshot>& shared_snapshot() const noexcept { return snapshot_; }

  // One eligible window, meeting by meeting in snapshot order.
  struct Window {
    std::uint32_t meeting = 0;
    std::uint32_t window = 0;  // into the meeting's planned windows
    std::int64_t unit_index = 0;
    std::int64_t last_index = 0;  // of the last unit, for the chunk id
    std::int64_t start = 0;       // piece start
    std::int64_t piece_end = 0;
    std::uint32_t code_points = 0;
    bool notes = false;
    bool piece = false;
    bool joined = false;  // more than one unit
  };
  struct Meeting {
    std::string id;  // lower-cased
    std::uint32_t first_window = 0;
    std::uint32_t end_window = 0;
    std::uint32_t time_rank = 0;
    std::uint32_t id_rank = 0;
    std::uint32_t title_begin = 0;  // [title_begin, title_end) in title_terms_
    std::uint32_t title_end = 0;
  };

  std::size_t size() const noexcept { return windows_.size(); }
  const std::vector<Meeting>& meetings() const noexcept { return meetings_; }
  const Window& window(std::size_t e) const { return windows_[e]; }
  std::uint32_t length(std::size_t e) const { return lengths_[e]; }  // tokens
  // Whether the window is the first of those sharing its token sequence.
  bool leads(std::size_t e) const { return leads_[e] != 0; }
  std::uint32_t group(std::size_t e) const { return groups_[e]; }
  std::int64_t total_length() const noexcept { return total_length_; }
  std::size_t group_count() const noexcept { return group_count_; }

  // The term id of a folded token, or kNone when no window, title or
  // speaker name holds it.
  std::uint32_t term(std::string_view token) const;
  // Windows holding term `t`, ascending, with the term's count in each.
  std::size_t postings_begin(std::uint32_t t) const { return posting_starts_[t]; }
  std::size_t postings_end(std::uint32_t t) const { return posting_starts_[t + 1]; }
  const std::uint32_t* posting_windows() const noexcept { return posting_windows_.data(); }
  const std::uint32_t* posting_counts() const noexcept { return posting_counts_.data(); }

  // Distinct term ids of a meeting's title, and of a window's speaker name.
  const std::uint32_t* title_terms_begin(std::size_t m) const;
  const std::uint32_t* title_terms_end(std::size_t m) const;
  const std::uint32_t* speaker_terms_begin(std::size_t e) const;
  const std::uint32_t* speaker_terms_end(std::size_t e) const;

  // The first meeting with this lower-cased id, or kNone.
  std::uint32_t first_with_id(std::string_view lowered_id) const;

  // The window's chunk id, as the meeting's plan gives it.
  std::string chunk_id(std::size_t e) const;

 private:
  class Builder;
  std::uint32_t intern(std::string_view token);

  std::shared_ptr<const AskCorpusSnapshot> snapshot_;
  std::vector<Meeting> meetings_;
  std::vector<std::uint32_t> by_id_;  // meetings by (id, position)
  std::vector<Window> windows_;
  std::vector<std::uint32_t> lengths_;
  std::vector<std::uint32_t> groups_;
  std::vector<std::uint8_t> leads_;
  std::vector<std::uint32_t> speakers_;  // per window, into speaker_starts_; kNone without
  std::vector<std::uint32_t> speaker_starts_;
  std::vector<std::uint32_t> speaker_terms_;
  std::vector<std::uint32_t> title_terms_;
  std::int64_t total_length_ = 0;
  std::size_t group_count_ = 0;

  // The dictionary: open addressing over the term texts.
  std::vector<std::string> texts_;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint64_t> posting_starts_;
  std::vector<std::uint32_t> posting_windows_;
  std::vector<std::uint32_t> posting_counts_;
};

}  // namespace elvarin::ask
