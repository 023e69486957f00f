// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Scores are summed in one fixed order in double precision, and the library
// is built without floating-point contraction, so every build ranks alike.
#include "ask/ask_ranked_windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "ask/ask_order_ranks.h"
#include "ask/ask_token_stream.h"
#include "ask/ask_tokens.h"
#include "core/error.h"
#include "core/unicode.h"
#include "core/wipe.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kTitleBoost = 1.25;
constexpr double kSpeakerBoost = 1.15;

std::string lowered(std::string_view text) {
  return unicode::encode(unicode::to_lower_full(unicode::decode_lenient(text)));
}

std::set<std::string> token_set(std::string_view text) {
  std::set<std::string> out;
  for_each_token(fold(text), [&out](std::string_view token) { out.emplace(token); });
  return out;
}

bool any_term_in(const AskQueryWeights& weights, const std::set<std::string>& tokens) {
  return std::any_of(weights.begin(), weights.end(), [&tokens](const auto& term) { return tokens.count(term.first); });
}

std::size_t table_size_for(std::size_t count) {
  std::size_t size = 64;
  while (size < count * 2) size *= 2;
  return size;
}

}  // namespace

// One eligible window with the fields ordering reads, held here so that
// ordering never reaches back into the plans.
struct RankedWindows::Entry {
  std::uint32_t meeting = 0;  // into selected_ and plans_
  std::uint32_t window = 0;   // into the plan's windows
  std::int64_t unit_index = 0;
  std::int64_t start = 0;  // of the first source range
  bool notes = false;
  std::uint32_t length = 0;  // tokens
  std::uint64_t sequence = 0;
  double score = 0.0;
  std::int64_t key = 0;
};

// The query terms in the weights' byte order, found by head and length,
// with the windows holding each: an inverted index over the query alone.
struct RankedWindows::Terms {
  struct Posting {
    std::uint32_t entry;
    std::uint32_t tf;
  };
  std::vector<std::string> texts;
  std::vector<std::uint64_t> heads;
  std::vector<double> weights;
  std::vector<std::vector<Posting>> postings;
  std::vector<std::int32_t> slots;  // open addressing, -1 empty
  // Bit (length mod 64) of first_bytes[first byte] is set when some term
  // starts so and has such a length: most tokens stop there.
  std::array<std::uint64_t, 256> first_bytes{};

  static std::size_t slot_of(std::uint64_t head, std::size_t length) noexcept {
    std::uint64_t x = (head ^ (length * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(x ^ (x >> 31));
  }

  explicit Terms(const AskQueryWeights& query) : slots(table_size_for(query.size()), -1) {
    for (const auto& [text, weight] : query) {
      const auto t = static_cast<std::int32_t>(texts.size());
      texts.push_back(text);
      heads.push_back(token_head(text));
      if (!text.empty()) first_bytes[static_cast<unsigned char>(text[0])] |= std::uint64_t{1} << (text.size() % 64);
      weights.push_back(weight);
      std::size_t slot = slot_of(heads.back(), text.size()) & (slots.size() - 1);
      while (slots[slot] >= 0) slot = (slot + 1) & (slots.size() - 1);
      slots[slot] = t;
    }
    postings.resize(texts.size());
  }

  std::int32_t find(const TokenStream& stream, std::size_t i) const noexcept {
    const std::string_view token = stream[i];
    if ((first_bytes[static_cast<unsigned char>(token[0])] >> (token.size() % 64) & 1) == 0) return -1;
    const std::uint64_t head = stream.head(i);
    for (std::size_t slot = slot_of(head, token.size()) & (slots.size() - 1);; slot = (slot + 1) & (slots.size() - 1)) {
      const std::int32_t t = slots[slot];
      if (t < 0) return -1;
      const auto k = static_cast<std::size_t>(t);
      if (heads[k] == head && texts[k].size() == token.size() && (token.size() <= 8 || texts[k] == token)) return t;
    }
  }
};

RankedWindows::RankedWindows(const std::vector<core::Meeting>& meetings, std::string_view question,
                             const AskHistory& history, std::string_view scope,
                             const std::optional<std::string>& meeting_id, std::int64_t skipped_unreadable) {
  if (scope != "meeting" && scope != "all") throw core::ValueError("scope must be 'meeting' or 'all'");
  const std::optional<std::string> wanted = meeting_id ? std::optional(lowered(*meeting_id)) : std::nullopt;
  for (const core::Meeting& meeting : meetings) {
    if (scope == "all" || (wanted && lowered(meeting.id) == *wanted)) selected_.push_back(&meeting);
  }
  std::size_t windows = 0;
  for (const core::Meeting* meeting : selected_) {
    plans_.push_back(std::make_unique<MeetingWindows>(*meeting));
    windows += plans_.back()->windows().size();
  }
  entries_.reserve(windows);
  for (std::size_t m = 0; m < selected_.size(); ++m) {
    const MeetingWindows& plan = *plans_[m];
    for (std::size_t w = 0; w < plan.windows().size(); ++w) {
      const PlannedWindow& window = plan.windows()[w];
      const WindowUnit& first = plan.units()[window.first];
      entries_.push_back(Entry{static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(w), first.index,
                               static_cast<std::int64_t>(window.piece_start), first.notes});
    }
  }
  stats_.meetings_searched = static_cast<std::int64_t>(selected_.size());
  stats_.meetings_skipped_unreadable = skipped_unreadable;
  const auto eligible = static_cast<std::int64_t>(entries_.size());

  const QuestionKind kind = question_kind(question);
  if (kind == QuestionKind::no_terms) {
    stats_.windows_eligible = eligible;
    stats_.windows_scored_zero = eligible;
    return;
  }
  if (kind == QuestionKind::overview) {
    tokenise(nullptr);
    stats_.windows_eligible = eligible;
    stats_.overview = true;
    keep(false);
    return;
  }
  const AskQueryWeights weights = query_weights(question, history);
  if (entries_.empty()) return;
  Terms terms(weights);
  tokenise(&terms);
  score(terms, weights);
  stats_.windows_eligible = eligible;
  keep(true);
}

RankedWindows::~RankedWindows() = default;

void RankedWindows::tokenise(Terms* terms) {
  TokenStream stream;
  std::string text;
  std::vector<std::uint32_t> tf(terms ? terms->texts.size() : 0, 0);
  std::vector<std::size_t> touched;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    Entry& entry = entries_[e];
    const MeetingWindows& plan = *plans_[entry.meeting];
    const PlannedWindow& window = plan.windows()[entry.window];
    stream.clear();
    if (!window.piece && window.first == window.last) {
      stream.append(plan.units()[window.first].text);
    } else {
      plan.text_of(window, text);
      stream.append(text);
    }
    if (terms != nullptr) {
      for (std::size_t i = 0; i < stream.size(); ++i) {
        if (const std::int32_t t = terms->find(stream, i); t >= 0) {
          if (tf[static_cast<std::size_t>(t)]++ == 0) touched.push_back(static_cast<std::size_t>(t));
        }
      }
    }
    entry.length = static_cast<std::uint32_t>(stream.size());
    // A window without a query term scores zero and is never compared.
    if (terms == nullptr || !touched.empty()) entry.sequence = stream.sequence_hash();
    for (const std::size_t t : touched) {
      terms->postings[t].push_back(Terms::Posting{static_cast<std::uint32_t>(e), tf[t]});
      tf[t] = 0;
    }
    touched.clear();
  }
  core::wipe_bytes(text.data(), text.size());
}

void RankedWindows::score(const Terms& terms, const AskQueryWeights& weights) {
  const auto n = static_cast<std::int64_t>(entries_.size());
  std::int64_t total_length = 0;
  for (const Entry& entry : entries_) total_length += entry.length;
  const double average = static_cast<double>(total_length) / static_cast<double>(n);
  if (average != 0.0) {
    // Term by term in byte order, so each window sums in that order.
    for (std::size_t t = 0; t < terms.texts.size(); ++t) {
      const auto df = static_cast<std::int64_t>(terms.postings[t].size());
      const double idf = std::log(1.0 + (static_cast<double>(n - df) + 0.5) / (static_cast<double>(df) + 0.5));
      for (const Terms::Posting& posting : terms.postings[t]) {
        Entry& entry = entries_[posting.entry];
        const double base = 0.25 + (kB * static_cast<double>(entry.length)) / average;
        const double f = static_cast<double>(posting.tf);
        entry.score = entry.score + terms.weights[t] * idf * ((f * 2.2) / (f + kK1 * base));
      }
    }
  }

  // A window without a query term sums to 0.0 and so keys 0 whatever its
  // boosts; only the others need them.
  std::vector<int> title_boosted(selected_.size(), -1);
  std::map<std::string, bool, std::less<>> speaker_boosted;
  for (Entry& entry : entries_) {
    if (entry.score == 0.0) continue;
    int& title = title_boosted[entry.meeting];
    if (title < 0) title = any_term_in(weights, token_set(selected_[entry.meeting]->title)) ? 1 : 0;
    const MeetingWindows& plan = *plans_[entry.meeting];
    const std::string* name = plan.units()[plan.windows()[entry.window].first].speaker;
    bool speaker = false;
    if (name != nullptr) {
      auto it = speaker_boosted.find(*name);
      if (it == speaker_boosted.end())
        it = speaker_boosted.emplace(*name, any_term_in(weights, token_set(*name))).first;
      speaker = it->second;
    }
    const double boost = (title ? kTitleBoost : 1.0) * (speaker ? kSpeakerBoost : 1.0);
    entry.score = boost * entry.score;
    entry.key = static_cast<std::int64_t>(std::floor(entry.score * 1000000.0 + 0.5));
  }
}

bool RankedWindows::before(const Key& a, const Key& b) const {
  if (a.score_key != b.score_key) return a.score_key > b.score_key;
  if (a.time_rank != b.time_rank) return a.time_rank < b.time_rank;
  if (a.notes != b.notes) return a.notes;
  if (a.unit_index != b.unit_index) return a.unit_index < b.unit_index;
  if (a.start != b.start) return a.start < b.start;
  if (a.id_rank != b.id_rank) return a.id_rank < b.id_rank;
  // The same lower-cased id in two meetings: the chunk id, then the input
  // order, as a stable sort would leave them.
  const auto chunk_id = [this](const Key& key) {
    const Entry& entry = entries_[key.entry];
    const MeetingWindows& plan = *plans_[entry.meeting];
    return plan.chunk_id(plan.windows()[entry.window]);
  };
  if (const int c = chunk_id(a).compare(chunk_id(b)); c != 0) return c < 0;
  return a.entry < b.entry;
}

std::vector<std::string> RankedWindows::tokens_of(const Entry& entry) const {
  const MeetingWindows& plan = *plans_[entry.meeting];
  std::string text;
  plan.text_of(plan.windows()[entry.window], text);
  return tokens(text);
}

// Of every group of windows with the same token sequence only the one that
// sorts first is kept; the drops do not depend on the order, so they are
// counted before any sorting.
void RankedWindows::keep(bool scored) {
  const std::vector<std::uint32_t> times = time_ranks(selected_);
  std::vector<std::string_view> lowered_ids;
  lowered_ids.reserve(plans_.size());
  for (const auto& plan : plans_) lowered_ids.push_back(plan->meeting_id());
  const std::vector<std::uint32_t> ids = id_ranks(lowered_ids);
  const auto key_of = [&](std::size_t e) {
    const Entry& entry = entries_[e];
    return Key{entry.key,          times[entry.meeting],         entry.notes, entry.unit_index, entry.start,
               ids[entry.meeting], static_cast<std::uint32_t>(e)};
  };
  struct Slot {
    std::uint64_t sequence = 0;
    std::uint32_t length = 0;
    std::uint32_t kept = UINT32_MAX;  // into kept_
  };
  std::size_t scored_count = 0;
  for (const Entry& entry : entries_) scored_count += !scored || entry.key != 0;
  std::vector<Slot> slots(table_size_for(scored_count));
  std::unordered_map<std::size_t, std::vector<std::string>> group_tokens;  // by slot, when needed
  kept_.clear();
  kept_.reserve(scored_count);
  std::int64_t dropped = 0;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const Entry& entry = entries_[e];
    if (scored && entry.key == 0) continue;
    std::optional<std::vector<std::string>> mine;
    std::size_t slot = entry.sequence & (slots.size() - 1);
    bool seen = false;
    for (; slots[slot].kept != UINT32_MAX; slot = (slot + 1) & (slots.size() - 1)) {
      Slot& other = slots[slot];
      if (other.sequence != entry.sequence || other.length != entry.length) continue;
      auto [it, added] = group_tokens.try_emplace(slot);
      if (added) it->second = tokens_of(entries_[kept_[other.kept].entry]);
      if (!mine) mine = tokens_of(entry);
      if (it->second != *mine) continue;
      const Key key = key_of(e);
      if (before(key, kept_[other.kept])) kept_[other.kept] = key;
      seen = true;
      break;
    }
    if (seen) {
      ++dropped;
      continue;
    }
    slots[slot] = Slot{entry.sequence, entry.length, static_cast<std::uint32_t>(kept_.size())};
    kept_.push_back(key_of(e));
  }
  if (scored) stats_.windows_scored_zero = stats_.windows_eligible - static_cast<std::int64_t>(scored_count);
  stats_.windows_deduped = dropped;
  sorted_ = 0;
}

const RankedWindows::Entry& RankedWindows::kept_entry(std::size_t i) const {
  if (i >= sorted_) {
    // Select the next stretch and sort only it: packing reads a few dozen
    // windows of hundreds of thousands.
    const auto less = [this](const Key& a, const Key& b) { return before(a, b); };
    const std::size_t end = std::min(kept_.size(), std::max({i + 1, sorted_ * 2, std::size_t{64}}));
    const auto first = kept_.begin() + static_cast<std::ptrdiff_t>(sorted_);
    const auto last = kept_.begin() + static_cast<std::ptrdiff_t>(end);
    if (end < kept_.size()) std::nth_element(first, last - 1, kept_.end(), less);
    std::sort(first, last, less);
    sorted_ = end;
  }
  return entries_[kept_[i].entry];
}

const std::string& RankedWindows::meeting_id(std::size_t i) const {
  return plans_[kept_entry(i).meeting]->meeting_id();
}

std::size_t RankedWindows::code_points(std::size_t i) const {
  const Entry& entry = kept_entry(i);
  return plans_[entry.meeting]->windows()[entry.window].length;
}

AskCandidate RankedWindows::candidate(std::size_t i) const {
  const Entry& entry = kept_entry(i);
  const MeetingWindows& plan = *plans_[entry.meeting];
  AskCandidate out = plan.candidate(plan.windows()[entry.window]);
  out.score = entry.score;
  out.score_key = entry.key;
  return out;
}

AskRankingResult RankedWindows::result() const {
  AskRankingResult out;
  out.stats = stats_;
  if (!kept_.empty()) kept_entry(kept_.size() - 1);
  out.candidates.reserve(kept_.size());
  for (std::size_t i = 0; i < kept_.size(); ++i) out.candidates.push_back(candidate(i));
  return out;
}

}  // namespace elvarin::ask
