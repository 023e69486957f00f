// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_corpus_index.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "ask/ask_order_ranks.h"
#include "ask/ask_token_stream.h"
#include "ask/ask_tokens.h"
#include "ask/ask_window_plan.h"
#include "ask/ask_windows.h"
#include "core/error.h"
#include "core/unicode.h"
#include "core/wipe.h"

namespace elvarin::ask {
namespace {

// Builds the searchable form of a snapshot: a term dictionary, posting lists, and per-window and
// per-meeting tables that refer to each other by dense 32-bit numbers. The constructor plans each
// meeting's windows, tokenises them while interning terms, groups windows with equal token
// sequences, then flattens the postings into contiguous arrays. Lookups go from a token through
// term to a postings range, and from there to windows. The two hash tables, for terms and for
// sequences, use linear probing with power-of-two sizes kept at most half full.
std::size_t table_size_for(std::size_t count) {
  std::size_t size = 64;
  while (size < count * 2) size *= 2;
  return size;
}

// The multiplication carries differences towards the high bits and the shift folds them back down,
// which matters because slots are picked from the low bits.
std::uint64_t mix(std::uint64_t x) noexcept {
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 31);
}

// Eight bytes at a time: tokens are short, and most fit one word.
std::uint64_t hash_of(std::string_view token) noexcept {
  // The length seeds the hash, so a short token and the same token followed by zero bytes start
  // differently even though their padded last words are equal.
  std::uint64_t h = mix(token.size() * 0x9E3779B97F4A7C15ULL + 1);
  std::size_t k = 0;
  for (; k + 8 <= token.size(); k += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, token.data() + k, sizeof(word));
    h = mix(h ^ word);
  }
  // The last one to seven bytes go into a zeroed word, so the unused bytes have a fixed value.
  if (k < token.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, token.data() + k, token.size() - k);
    h = mix(h ^ word);
  }
  return h ^ (h >> 29);
}

}  // namespace

std::uint32_t AskCorpusIndex::term(std::string_view token) const {
  // Without this check the mask below would be computed from a size of zero and the probe would
  // read an empty vector.
  if (slots_.empty()) return kNone;
  const std::uint64_t hash = hash_of(token);
  // The size is a power of two, so the mask acts as a modulo and wraps the probe to the start. The
  // loop ends because intern keeps at least half the slots at kNone.
  for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
    const std::uint32_t t = slots_[slot];
    if (t == kNone) return kNone;
    if (hashes_[t] == hash && texts_[t] == token) return t;
  }
}

std::uint32_t AskCorpusIndex::intern(std::string_view token) {
  // Grows before the table would be more than half full: 64 slots hold 32 terms, and the 33rd
  // moves everything to 128. Rehashing reuses the stored hashes and compares no texts, since the
  // interned terms are already distinct.
  if ((texts_.size() + 1) * 2 > slots_.size()) {
    std::vector<std::uint32_t> grown(table_size_for(texts_.size() + 1), kNone);
    for (std::uint32_t t = 0; t < texts_.size(); ++t) {
      std::size_t slot = hashes_[t] & (grown.size() - 1);
      while (grown[slot] != kNone) slot = (slot + 1) & (grown.size() - 1);
      grown[slot] = t;
    }
    slots_ = std::move(grown);
  }
  const std::uint64_t hash = hash_of(token);
  std::size_t slot = hash & (slots_.size() - 1);
  for (; slots_[slot] != kNone; slot = (slot + 1) & (slots_.size() - 1)) {
    const std::uint32_t t = slots_[slot];
    if (hashes_[t] == hash && texts_[t] == token) return t;
  }
  // Ids run from 0 in order of first appearance and index both texts_ and hashes_, so the two
  // vectors must grow together.
  const auto t = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(token);
  hashes_.push_back(hash);
  slots_[slot] = t;
  return t;
}

AskCorpusIndex::AskCorpusIndex(std::shared_ptr<const AskCorpusSnapshot> snapshot) : snapshot_(std::move(snapshot)) {
  if (!snapshot_) throw core::ValueError("Ask index needs a snapshot");
  const std::vector<core::Meeting>& source = snapshot_->meetings();

  // Every plan lives until the windows are grouped: telling equal token
  // sequences apart from hash collisions reads the first window's tokens.
  std::vector<std::unique_ptr<MeetingWindows>> plans;
  plans.reserve(source.size());
  std::size_t window_count = 0;
  for (const core::Meeting& meeting : source) {
    plans.push_back(std::make_unique<MeetingWindows>(meeting));
    window_count += plans.back()->windows().size();
  }
  // Window numbers are stored in 32 bits and kNone is reserved as the empty marker, so the count
  // has to stay below it.
  if (window_count >= kNone) throw core::ValueError("Ask corpus too large to index");

  std::vector<const core::Meeting*> pointers;
  std::vector<std::string_view> ids;
  for (std::size_t m = 0; m < source.size(); ++m) {
    pointers.push_back(&source[m]);
    ids.push_back(plans[m]->meeting_id());
  }
  const std::vector<std::uint32_t> times = time_ranks(pointers);
  const std::vector<std::uint32_t> id_order = id_ranks(ids);

  windows_.reserve(window_count);
  lengths_.reserve(window_count);
  std::vector<std::uint64_t> sequences;
  sequences.reserve(window_count);
  speakers_.reserve(window_count);
  std::vector<std::vector<std::uint32_t>> posting_windows;
  std::vector<std::vector<std::uint32_t>> posting_counts;
  const auto intern_posted = [&](std::string_view token) {
    const std::uint32_t t = intern(token);
    // Title and speaker tokens come through here too, so a term found in no window still has a
    // posting list, an empty one.
    if (t >= posting_windows.size()) {
      posting_windows.resize(t + 1);
      posting_counts.resize(t + 1);
    }
    return t;
  };
  const auto distinct_terms = [&](std::string_view text) {
    std::vector<std::uint32_t> out;
    for_each_token(fold(text), [&](std::string_view token) { out.push_back(intern_posted(token)); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };

  struct Slot {
    std::uint64_t sequence = 0;
    std::uint32_t length = 0;
    std::uint32_t group = kNone;
  };
  std::vector<std::uint32_t> group_first;                                    // the first window of each group
  std::unordered_map<std::uint32_t, std::vector<std::string>> group_tokens;  // when a second one comes
  std::map<std::string, std::uint32_t, std::less<>> speaker_ids;
  speaker_starts_.push_back(0);

  TokenStream stream;
  std::string text;
  std::vector<std::uint32_t> tf;
  std::vector<std::uint32_t> touched;
  // Tokenises a window again from its plan, which is why this may run only while plans is filled.
  // The joined text is wiped before returning; the caller wipes the returned tokens.
  const auto tokens_of = [&](std::uint32_t e) {
    const Window& w = windows_[e];
    const MeetingWindows& plan = *plans[w.meeting];
    std::string joined;
    plan.text_of(plan.windows()[w.window], joined);
    std::vector<std::string> out = tokens(joined);
    core::wipe_bytes(joined.data(), joined.size());
    return out;
  };

  for (std::size_t m = 0; m < source.size(); ++m) {
    const MeetingWindows& plan = *plans[m];
    Meeting meeting;
    meeting.id = plan.meeting_id();
    // Taken before this meeting's windows are appended, so the range is [first_window, end_window)
    // and is empty for a meeting without windows.
    meeting.first_window = static_cast<std::uint32_t>(windows_.size());
    meeting.end_window = meeting.first_window + static_cast<std::uint32_t>(plan.windows().size());
    meeting.time_rank = times[m];
    meeting.id_rank = id_order[m];
    meeting.title_begin = static_cast<std::uint32_t>(title_terms_.size());
    for (const std::uint32_t t : distinct_terms(source[m].title)) title_terms_.push_back(t);
    meeting.title_end = static_cast<std::uint32_t>(title_terms_.size());
    meetings_.push_back(std::move(meeting));

    for (std::size_t w = 0; w < plan.windows().size(); ++w) {
      const PlannedWindow& planned = plan.windows()[w];
      const WindowUnit& first = plan.units()[planned.first];
      const auto e = static_cast<std::uint32_t>(windows_.size());
      windows_.push_back(Window{
          static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(w), first.index, plan.units()[planned.last].index,
          static_cast<std::int64_t>(planned.piece_start), static_cast<std::int64_t>(planned.piece_end),
          static_cast<std::uint32_t>(planned.length), first.notes, planned.piece, planned.last != planned.first});

      stream.clear();
      // A whole single unit is streamed straight from its own text; pieces and joined units have
      // to be assembled in the buffer first.
      if (!planned.piece && planned.first == planned.last) {
        stream.append(first.text);
      } else {
        plan.text_of(planned, text);
        stream.append(text);
      }
      for (std::size_t i = 0; i < stream.size(); ++i) {
        const std::uint32_t t = intern_posted(stream[i]);
        // At least doubles, so a steadily growing vocabulary does not resize the array for each
        // new term. Added entries start at zero, as the count below needs.
        if (t >= tf.size()) tf.resize(std::max<std::size_t>(t + 1, tf.size() * 2), 0);
        // A term is noted on its first occurrence only: tokens "a b a" leave a and b in touched,
        // with counts 2 and 1.
        if (tf[t]++ == 0) touched.push_back(t);
      }
      // Windows are visited in rising order of e, so each posting list comes out ascending without
      // a sort. Only the counts this window used are zeroed, which keeps the cost independent of
      // the vocabulary size.
      for (const std::uint32_t t : touched) {
        posting_windows[t].push_back(e);
        posting_counts[t].push_back(tf[t]);
        tf[t] = 0;
      }
      touched.clear();
      const auto length = static_cast<std::uint32_t>(stream.size());
      lengths_.push_back(length);
      total_length_ += length;

      sequences.push_back(stream.sequence_hash());

      std::uint32_t speaker = kNone;
      if (first.speaker != nullptr) {
        auto it = speaker_ids.find(*first.speaker);
        if (it == speaker_ids.end()) {
          // The id is the number of names finished so far. speaker_starts_ begins as {0}, so the
          // first name gets id 0, and pushing the end of its terms afterwards closes its range and
          // opens the next.
          it = speaker_ids.emplace(*first.speaker, static_cast<std::uint32_t>(speaker_starts_.size() - 1)).first;
          for (const std::uint32_t t : distinct_terms(*first.speaker)) speaker_terms_.push_back(t);
          speaker_starts_.push_back(static_cast<std::uint32_t>(speaker_terms_.size()));
        }
        speaker = it->second;
      }
      speakers_.push_back(speaker);
    }
  }
  core::wipe_bytes(text.data(), text.size());

  // The group of windows with each token sequence, in a pass of its own so
  // the table's slots can be fetched ahead: they are read at random.
  constexpr std::size_t kAhead = 16;
  std::vector<Slot> slots(table_size_for(window_count));
  groups_.resize(windows_.size());
  leads_.resize(windows_.size());
  for (std::uint32_t e = 0; e < windows_.size(); ++e) {
    if (e + kAhead < windows_.size()) __builtin_prefetch(&slots[sequences[e + kAhead] & (slots.size() - 1)]);
    const std::uint64_t sequence = sequences[e];
    const std::uint32_t length = lengths_[e];
    std::optional<std::vector<std::string>> mine;
    std::size_t slot = sequence & (slots.size() - 1);
    std::uint32_t group = kNone;
    for (; slots[slot].group != kNone; slot = (slot + 1) & (slots.size() - 1)) {
      const Slot& other = slots[slot];
      // The hash and length comparison comes first because only a match on both justifies
      // tokenising two windows again.
      if (other.sequence != sequence || other.length != length) continue;
      // The tokens of a group's first window are kept after the first comparison, so further
      // matches reuse them; this window's own tokens are likewise built at most once.
      auto [it, added] = group_tokens.try_emplace(other.group);
      if (added) it->second = tokens_of(group_first[other.group]);
      if (!mine) mine = tokens_of(e);
      // Same hash and length but other tokens: the probe goes on, and such a window may end up
      // opening a group of its own.
      if (it->second != *mine) continue;
      group = other.group;
      break;
    }
    if (mine) {
      for (std::string& word : *mine) core::wipe_bytes(word.data(), word.size());
    }
    // When no group matched, slot is the empty one where the probe stopped. Windows with sequences
    // A, B, A get groups 0, 1, 0 and leads 1, 1, 0.
    const bool leads = group == kNone;
    if (leads) {
      group = static_cast<std::uint32_t>(group_first.size());
      group_first.push_back(e);
      slots[slot] = Slot{sequence, length, group};
    }
    groups_[e] = group;
    leads_[e] = leads ? 1 : 0;
  }
  for (auto& [group, words] : group_tokens) {
    for (std::string& word : words) core::wipe_bytes(word.data(), word.size());
  }
  group_count_ = group_first.size();
  // Nothing reads the plans or the grouping's tables from here on: they
  // go before the postings are laid out, which briefly holds them twice.
  group_tokens.clear();
  std::vector<Slot>().swap(slots);
  std::vector<std::uint64_t>().swap(sequences);
  plans.clear();
  by_id_.resize(meetings_.size());
  for (std::uint32_t m = 0; m < by_id_.size(); ++m) by_id_[m] = m;
  // Equal ids are ordered by position, so the lower bound taken in first_with_id lands on the
  // earliest meeting.
  std::sort(by_id_.begin(), by_id_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return meetings_[a].id != meetings_[b].id ? meetings_[a].id < meetings_[b].id : a < b;
  });

  // The postings laid end to end, term by term.
  posting_windows.resize(texts_.size());
  posting_counts.resize(texts_.size());
  posting_starts_.reserve(texts_.size() + 1);
  posting_starts_.push_back(0);
  std::size_t total = 0;
  // Running totals: lists of 2, 0 and 3 windows give starts 0, 2, 2, 5. The extra last entry lets
  // postings_end read t + 1 for the last term too.
  for (const auto& list : posting_windows) posting_starts_.push_back(total += list.size());
  posting_windows_.reserve(total);
  posting_counts_.reserve(total);
  for (std::size_t t = 0; t < texts_.size(); ++t) {
    posting_windows_.insert(posting_windows_.end(), posting_windows[t].begin(), posting_windows[t].end());
    posting_counts_.insert(posting_counts_.end(), posting_counts[t].begin(), posting_counts[t].end());
    // Swapping with an empty vector gives the memory back at once, where clear would keep the
    // capacity.
    std::vector<std::uint32_t>().swap(posting_windows[t]);
    std::vector<std::uint32_t>().swap(posting_counts[t]);
  }
}

AskCorpusIndex::~AskCorpusIndex() {
  // The dictionary is the corpus's words.
  for (std::string& text : texts_) core::wipe_bytes(text.data(), text.size());
}

const std::uint32_t* AskCorpusIndex::title_terms_begin(std::size_t m) const {
  return title_terms_.data() + meetings_[m].title_begin;
}

const std::uint32_t* AskCorpusIndex::title_terms_end(std::size_t m) const {
  return title_terms_.data() + meetings_[m].title_end;
}

// A window without a speaker yields null from both this and speaker_terms_end, so a loop between
// them runs zero times.
const std::uint32_t* AskCorpusIndex::speaker_terms_begin(std::size_t e) const {
  const std::uint32_t s = speakers_[e];
  return s == kNone ? nullptr : speaker_terms_.data() + speaker_starts_[s];
}

const std::uint32_t* AskCorpusIndex::speaker_terms_end(std::size_t e) const {
  const std::uint32_t s = speakers_[e];
  return s == kNone ? nullptr : speaker_terms_.data() + speaker_starts_[s + 1];
}

// Compares bytes exactly, so the caller must pass the id already lower-cased.
std::uint32_t AskCorpusIndex::first_with_id(std::string_view lowered_id) const {
  const auto at = std::lower_bound(by_id_.begin(), by_id_.end(), lowered_id,
                                   [this](std::uint32_t m, std::string_view id) { return meetings_[m].id < id; });
  return at != by_id_.end() && meetings_[*at].id == lowered_id ? *at : kNone;
}

std::string AskCorpusIndex::chunk_id(std::size_t e) const {
  const Window& w = windows_[e];
  // A whole transcript unit 4 gives "t4", units 4 to 7 joined give "t4_7", and the piece from 0 to
  // 1200 of notes unit 3 gives "n3:0-1200".
  std::string id(w.notes ? "n" : "t");
  id += std::to_string(w.unit_index);
  if (w.piece) {
    id += ':';
    id += std::to_string(w.start);
    id += '-';
    id += std::to_string(w.piece_end);
  } else if (w.joined) {
    id += '_';
    id += std::to_string(w.last_index);
  }
  if (core::unicode::length(id) > kMaxChunkIdCodePoints) throw core::ValueError("Ask chunk id exceeds 64 code points");
  return id;
}

}  // namespace elvarin::ask
