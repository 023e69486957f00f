// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Scores are summed in one fixed order in double precision, and the library
// is built without floating-point contraction, so every build ranks alike.
#include "ask/ask_ranking.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "ask/ask_start_time.h"
#include "ask/ask_tokens.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kTitleBoost = 1.25;
constexpr double kSpeakerBoost = 1.15;
constexpr std::size_t kHistoryUserTurns = 2;

std::string lowered(std::string_view text) {
  return unicode::encode(unicode::to_lower_full(unicode::decode_lenient(text)));
}

std::string_view member_text(const core::json::Value& turn, const char* name) {
  const auto it = turn.find(name);
  if (it == turn.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string_view turn_text(const core::json::Value& turn) {
  if (!turn.is_object()) return {};
  return turn.contains("text") ? member_text(turn, "text") : member_text(turn, "content");
}

std::set<std::string> token_set(std::string_view text) {
  std::set<std::string> out;
  for_each_token(fold(text), [&out](std::string_view token) { out.emplace(token); });
  return out;
}

bool any_term_in(const AskQueryWeights& weights, const std::set<std::string>& tokens) {
  return std::any_of(weights.begin(), weights.end(), [&tokens](const auto& term) { return tokens.count(term.first); });
}

// Every token of the ranked windows as a small integer, so a window's
// sequence serves both scoring and de-duplication without copies of text.
class Interner {
 public:
  std::uint32_t id_of(std::string_view token) {
    if (const auto it = ids_.find(token); it != ids_.end()) return it->second;
    return ids_.emplace(std::string(token), static_cast<std::uint32_t>(ids_.size())).first->second;
  }
  std::optional<std::uint32_t> find(const std::string& token) const {
    const auto it = ids_.find(token);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const noexcept { return ids_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
};

struct Eligible {
  AskCandidate window;
  std::size_t meeting = 0;  // into the selected meetings
  std::vector<std::uint32_t> tokens;
};

// The parts of the rule-11 key that are not read from the candidate itself.
struct MeetingOrder {
  bool unreadable = true;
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
    if (a.score_key != b.score_key) return a.score_key > b.score_key;
    const MeetingOrder& ma = meetings[eligible[i].meeting];
    const MeetingOrder& mb = meetings[eligible[j].meeting];
    if (ma.unreadable != mb.unreadable) return !ma.unreadable;
    if (!ma.unreadable && ma.seconds != mb.seconds) return ma.seconds > mb.seconds;
    const bool a_notes = a.kind == kNotesKind;
    const bool b_notes = b.kind == kNotesKind;
    if (a_notes != b_notes) return a_notes;
    if (a.ranges.front().unit_index != b.ranges.front().unit_index) {
      return a.ranges.front().unit_index < b.ranges.front().unit_index;
    }
    if (a.ranges.front().start != b.ranges.front().start) return a.ranges.front().start < b.ranges.front().start;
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
  struct Term {
    std::uint32_t id;
    double weight;
    std::int64_t df = 0;
  };
  std::vector<Term> terms;  // in the weights' byte order
  std::vector<std::int32_t> slot(interner.size(), -1);
  for (const auto& [text, weight] : weights) {
    const std::optional<std::uint32_t> id = interner.find(text);
    if (!id) continue;  // in no window: adds nothing anywhere
    slot[*id] = static_cast<std::int32_t>(terms.size());
    terms.push_back(Term{*id, weight});
  }

  const auto n = static_cast<std::int64_t>(eligible.size());
  const std::size_t width = terms.size();
  std::vector<std::int64_t> tf(eligible.size() * width, 0);  // window-major
  std::int64_t total_length = 0;
  for (std::size_t w = 0; w < eligible.size(); ++w) {
    total_length += static_cast<std::int64_t>(eligible[w].tokens.size());
    for (const std::uint32_t token : eligible[w].tokens) {
      if (slot[token] >= 0) ++tf[w * width + static_cast<std::size_t>(slot[token])];
    }
    for (std::size_t t = 0; t < width; ++t) {
      if (tf[w * width + t] > 0) ++terms[t].df;
    }
  }
  const double average = static_cast<double>(total_length) / static_cast<double>(n);

  std::vector<int> title_boosted(selected.size(), -1);
  std::map<std::string, bool> speaker_boosted;
  for (std::size_t w = 0; w < eligible.size(); ++w) {
    Eligible& entry = eligible[w];
    double total = 0.0;
    if (average != 0.0) {
      const double length = static_cast<double>(entry.tokens.size());
      const double base = 0.25 + (kB * length) / average;
      for (std::size_t t = 0; t < terms.size(); ++t) {
        const std::int64_t count = tf[w * width + t];
        if (count <= 0) continue;
        const double df = static_cast<double>(terms[t].df);
        const double idf = std::log(1.0 + (static_cast<double>(n - terms[t].df) + 0.5) / (df + 0.5));
        const double f = static_cast<double>(count);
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
    entry.window.score_key = static_cast<std::int64_t>(std::floor(entry.window.score * 1000000.0 + 0.5));
  }
}

}  // namespace

AskQueryWeights query_weights(std::string_view question, const AskHistory& history) {
  AskQueryWeights weights;
  for_each_token(fold(question), [&weights](std::string_view token) { weights.try_emplace(std::string(token), 1.0); });
  std::size_t user_turns = 0;
  for (auto turn = history.rbegin(); turn != history.rend() && user_turns < kHistoryUserTurns; ++turn) {
    if (!turn->is_object() || member_text(*turn, "role") != "user") continue;
    ++user_turns;
    for_each_token(fold(turn_text(*turn)),
                   [&weights](std::string_view token) { weights.try_emplace(std::string(token), 0.5); });
  }
  std::erase_if(weights, [](const auto& term) { return is_stop_word(term.first); });
  return weights;
}

AskRankingResult rank(const std::vector<core::Meeting>& meetings, std::string_view question, const AskHistory& history,
                      std::string_view scope, const std::optional<std::string>& meeting_id,
                      std::int64_t skipped_unreadable) {
  if (scope != "meeting" && scope != "all") throw core::ValueError("scope must be 'meeting' or 'all'");

  std::vector<const core::Meeting*> selected;
  const std::optional<std::string> wanted = meeting_id ? std::optional(lowered(*meeting_id)) : std::nullopt;
  for (const core::Meeting& meeting : meetings) {
    if (scope == "all" || (wanted && lowered(meeting.id) == *wanted)) selected.push_back(&meeting);
  }

  std::vector<Eligible> eligible;
  std::vector<MeetingOrder> order_of(selected.size());
  for (std::size_t m = 0; m < selected.size(); ++m) {
    const std::optional<std::int64_t> seconds = start_seconds(selected[m]->started_at);
    order_of[m] = MeetingOrder{!seconds.has_value(), seconds.value_or(0)};
    for (AskCandidate& window : windows(*selected[m])) eligible.push_back(Eligible{std::move(window), m, {}});
  }

  AskRankingResult result;
  result.stats.meetings_searched = static_cast<std::int64_t>(selected.size());
  result.stats.meetings_skipped_unreadable = skipped_unreadable;
  const auto eligible_count = static_cast<std::int64_t>(eligible.size());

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
  if (content_terms == 0) {
    result.stats.windows_eligible = eligible_count;
    result.stats.windows_scored_zero = eligible_count;
    return result;
  }

  Interner interner;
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
  if (eligible.empty()) return result;
  tokenise(eligible, interner);
  score(eligible, interner, weights, selected);
  std::vector<std::size_t> indices;
  indices.reserve(eligible.size());
  for (std::size_t i = 0; i < eligible.size(); ++i) {
    if (eligible[i].window.score_key != 0) indices.push_back(i);
  }
  result.stats.windows_eligible = eligible_count;
  result.stats.windows_scored_zero = eligible_count - static_cast<std::int64_t>(indices.size());
  order(indices, eligible, order_of);
  result.stats.windows_deduped = dedupe(indices, eligible);
  result.candidates = candidates_of(eligible, indices);
  return result;
}

}  // namespace elvarin::ask
