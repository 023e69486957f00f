// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/search/search_needle.h"

#include <algorithm>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/search/code_points.h"
#include "core/unicode.h"

namespace elvarin::core {
namespace {

unsigned char lead_byte(char32_t c) noexcept {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (c < 0x800) return static_cast<unsigned char>(0xC0 | (c >> 6));
  if (c < 0x10000) return static_cast<unsigned char>(0xE0 | (c >> 12));
  return static_cast<unsigned char>(0xF0 | (c >> 18));
}

bool folds_to_itself(const search_detail::FoldForm& form, char32_t c) noexcept {
  return form.size == 1 && form.code_points[0] == c;
}

// (a code point of a folded form, lead byte of a character that has that
// form) for every character that folding changes, sorted. Cased characters
// all lie in the first two planes, so the walk stops there. Built once,
// then read-only.
const std::vector<std::pair<char32_t, unsigned char>>& folding_sources() {
  static const std::vector<std::pair<char32_t, unsigned char>> kTable = [] {
    std::vector<std::pair<char32_t, unsigned char>> out;
    for (char32_t c = 0; c < 0x20000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const search_detail::FoldForm form = search_detail::fold(c);
      if (folds_to_itself(form, c)) continue;
      for (std::size_t k = 0; k < form.size; ++k) out.emplace_back(form.code_points[k], lead_byte(c));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return kTable;
}

// The bytes that can begin a character whose folding holds `c`.
std::array<bool, 256> lead_bytes_of(char32_t c) {
  std::array<bool, 256> out{};
  if (folds_to_itself(search_detail::fold(c), c)) out[lead_byte(c)] = true;
  const auto& sources = folding_sources();
  auto it = std::lower_bound(sources.begin(), sources.end(), std::make_pair(c, static_cast<unsigned char>(0)));
  for (; it != sources.end() && it->first == c; ++it) out[it->second] = true;
  return out;
}

// Fills `vectors` with the set bytes, each repeated across a block, padded
// with the first; returns how many bytes are set in all.
template <typename Vectors>
std::size_t pack_leads(const std::array<bool, 256>& set, Vectors& vectors) {
  std::size_t count = 0;
  for (std::size_t b = 0; b < set.size(); ++b) {
    if (!set[b]) continue;
    if (count < vectors.size()) vectors[count].fill(static_cast<unsigned char>(b));
    ++count;
  }
  for (std::size_t k = count; k < vectors.size(); ++k) vectors[k] = vectors[0];
  return count;
}

#if defined(__SSE2__)
// The first N lead vectors, held in registers for one scan.
template <std::size_t N>
struct LeadRegisters {
  __m128i lead[N];

  template <typename Vectors>
  explicit LeadRegisters(const Vectors& vectors) noexcept {
    for (std::size_t k = 0; k < N; ++k) {
      lead[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(vectors[k].data()));
    }
  }

  // Bit k set when byte p[k] equals one of the leads.
  unsigned mask(const char* p) const noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_cmpeq_epi8(block, lead[0]);
    for (std::size_t k = 1; k < N; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, lead[k]));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  }
};

// The first position in [from, size) whose byte is a first lead (and, with
// the pair filter, whose next byte is a second lead); blocks of 16 read
// `reach` bytes, and the caller guarantees size - from >= reach.
template <std::size_t N1, std::size_t N2>
std::size_t scan_blocks(const char* data, std::size_t size, std::size_t from, std::size_t reach,
                        const LeadRegisters<N1>& first, const LeadRegisters<N2>* second) noexcept {
  auto mask_at = [&](std::size_t at) {
    unsigned mask = first.mask(data + at);
    if (second != nullptr && mask != 0) mask &= second->mask(data + at + 1);
    return mask;
  };
  std::size_t i = from;
  for (; i + reach <= size; i += 16) {
    const unsigned mask = mask_at(i);
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  if (i + reach - 16 < size) {
    // The last block ends at the text's end and overlaps the one before;
    // positions already tested are masked off.
    const std::size_t last = size - reach;
    const unsigned mask = mask_at(last) & ~((1u << (i - last)) - 1u);
    if (mask != 0) return last + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return std::string_view::npos;
}
#endif

}  // namespace

SearchNeedle::SearchNeedle(std::string_view query) {
  const std::u32string decoded = unicode::decode_lenient(query);
  needle_ = unicode::casefold(unicode::trim(std::u32string_view(decoded)));
  if (needle_.empty()) return;
  if (needle_.front() == 0xFFFD) {
    decode_whole_ = true;
    return;
  }
  is_lead_ = lead_bytes_of(needle_.front());
  lead_count_ = pack_leads(is_lead_, first_leads_);
  if (needle_.size() < 2 || needle_[1] == 0xFFFD || lead_count_ > kVectorLeads) return;
  for (std::size_t b = 0x80; b < is_lead_.size(); ++b) {
    if (is_lead_[b]) return;  // a multi-byte form: the second character may start later
  }
  second_lead_count_ = pack_leads(lead_bytes_of(needle_[1]), second_leads_);
  pair_filter_ = second_lead_count_ <= kVectorLeads;
}

std::size_t SearchNeedle::next_candidate(std::string_view text, std::size_t from) const noexcept {
  const char* data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  // Each block tests kBlock positions; with the pair filter it also reads
  // the byte after them. A needle of two or more characters never starts at
  // the last byte, so the pair filter may leave that position out.
  const std::size_t reach = pair_filter_ ? kBlock + 1 : kBlock;
  if (lead_count_ <= kVectorLeads && size - from >= reach) {
    // Most needles start with a letter that has two forms, so two leads
    // get their own, shorter compare.
    auto run = [&](const auto& first) {
      if (!pair_filter_)
        return scan_blocks(data, size, from, reach, first, static_cast<const LeadRegisters<1>*>(nullptr));
      if (second_lead_count_ <= 2) {
        const LeadRegisters<2> second(second_leads_);
        return scan_blocks(data, size, from, reach, first, &second);
      }
      const LeadRegisters<4> second(second_leads_);
      return scan_blocks(data, size, from, reach, first, &second);
    };
    if (lead_count_ <= 2) return run(LeadRegisters<2>(first_leads_));
    return run(LeadRegisters<4>(first_leads_));
  }
#endif
  for (std::size_t i = from; i < size; ++i) {
    if (is_lead_[static_cast<unsigned char>(data[i])]) return i;
  }
  return std::string_view::npos;
}

std::size_t SearchNeedle::match_end(std::string_view text, std::size_t pos, std::size_t skip) const noexcept {
  std::size_t k = 0;
  while (k < needle_.size()) {
    if (pos >= text.size()) return std::string_view::npos;
    char32_t c = 0;
    const std::size_t length = search_detail::decode_at(text, pos, c);
    const search_detail::FoldForm form = search_detail::fold(c);
    for (std::size_t j = skip; j < form.size && k < needle_.size(); ++j, ++k) {
      if (form.code_points[j] != needle_[k]) return std::string_view::npos;
    }
    skip = 0;
    pos += length;
  }
  return pos;
}

std::optional<TextMatch> SearchNeedle::find_by_decoding(std::string_view text) const {
  const std::u32string decoded = unicode::decode_lenient(text);
  std::u32string folded;
  folded.reserve(decoded.size());
  // The character of `decoded` each folded code point came from.
  std::vector<std::size_t> origin;
  origin.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const search_detail::FoldForm form = search_detail::fold(decoded[i]);
    folded.append(form.code_points, form.size);
    origin.insert(origin.end(), form.size, i);
  }
  const auto at = folded.find(needle_);
  if (at == std::u32string::npos) return std::nullopt;
  const std::size_t first = origin[at];
  return TextMatch{first, origin[at + needle_.size() - 1] - first + 1};
}

std::optional<TextMatch> SearchNeedle::find_in(std::string_view text) const {
  if (needle_.empty()) return std::nullopt;
  if (decode_whole_) return find_by_decoding(text);
  for (std::size_t pos = next_candidate(text, 0); pos != std::string_view::npos; pos = next_candidate(text, pos + 1)) {
    char32_t c = 0;
    search_detail::decode_at(text, pos, c);
    const search_detail::FoldForm form = search_detail::fold(c);
    // The match may begin on a later code point of a character's form.
    for (std::size_t skip = 0; skip < form.size; ++skip) {
      if (form.code_points[skip] != needle_.front()) continue;
      const std::size_t end = match_end(text, pos, skip);
      if (end == std::string_view::npos) continue;
      const std::size_t index = unicode::length(text.substr(0, pos));
      return TextMatch{index, unicode::length(text.substr(pos, end - pos))};
    }
  }
  return std::nullopt;
}

std::vector<TextMatch> SearchNeedle::find_all_in(std::string_view text) const {
  std::vector<TextMatch> matches;
  std::size_t byte = 0;
  std::size_t chars = 0;
  while (byte < text.size()) {
    const std::optional<TextMatch> match = find_in(text.substr(byte));
    if (!match) break;
    matches.push_back(TextMatch{chars + match->index, match->length});
    const std::size_t next = match->index + match->length;
    byte = search_detail::advance(text, byte, next);
    chars += next;
  }
  return matches;
}

}  // namespace elvarin::core
