// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::core {

// Where a needle was found, in code points of the searched text itself.
struct TextMatch {
  std::size_t index = 0;   // the first character the match touches
  std::size_t length = 0;  // how many characters it touches
  bool operator==(const TextMatch&) const = default;
};

// A search query prepared once for many texts: trimmed of white space at
// both ends and case-folded with full Unicode case folding (unicode::
// casefold: "ß" is "ss", every sigma is U+03C3, capital I with dot above is
// "i" and U+0307). A text matches when its case folding contains the
// needle. Since one character may fold to several code points, the match
// is mapped back to the characters of the text it touches, so a snippet
// cut there stays on the match.
//
// Matching folds each text on the fly, without copying it: a quick byte
// scan finds where the needle's first character could begin, and only
// those places are decoded and compared. Invalid UTF-8 in a text reads as
// one U+FFFD per bad byte, as unicode::decode_lenient does.
//
// Immutable after construction; safe to share between threads.
class SearchNeedle {
 public:
  explicit SearchNeedle(std::string_view query);

  // True for an empty or blank query, which matches nothing.
  bool empty() const noexcept { return needle_.empty(); }
  // Length of the folded needle in code points.
  std::size_t length() const noexcept { return needle_.size(); }
  const std::u32string& folded() const noexcept { return needle_; }

  // The first occurrence of the needle in the folded `text`, as the
  // characters of `text` it touches; none when it does not occur or the
  // needle is empty.
  std::optional<TextMatch> find_in(std::string_view text) const;
  // Every occurrence, left to right, none overlapping the one before.
  std::vector<TextMatch> find_all_in(std::string_view text) const;

 private:
  std::size_t next_candidate(std::string_view text, std::size_t from) const noexcept;
  std::size_t match_end(std::string_view text, std::size_t pos, std::size_t skip) const noexcept;
  std::optional<TextMatch> find_by_decoding(std::string_view text) const;

  static constexpr std::size_t kVectorLeads = 4;
  static constexpr std::size_t kBlock = 16;
  using LeadVectors = std::array<std::array<unsigned char, kBlock>, kVectorLeads>;

  std::u32string needle_;
  // Bytes that can begin a character whose folding holds the needle's first.
  std::array<bool, 256> is_lead_{};
  std::size_t lead_count_ = 0;
  // The first kVectorLeads of them, each repeated across a block (unused
  // slots repeat the first), for the block scan.
  alignas(16) LeadVectors first_leads_{};
  // When every form of the first character is one byte, the byte after a
  // candidate must also begin a form of the second character; this keeps a
  // common first letter from stopping the scan at every occurrence.
  bool pair_filter_ = false;
  std::size_t second_lead_count_ = 0;
  alignas(16) LeadVectors second_leads_{};
  // A needle beginning with U+FFFD can begin on any invalid byte, including
  // continuation bytes, so it is matched by decoding the whole text.
  bool decode_whole_ = false;
};

}  // namespace elvarin::core
