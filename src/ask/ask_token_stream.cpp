// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_token_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "ask/ask_tokens.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

// How one code point folds when it stands alone: its folded UTF-8 bytes
// when they are word characters, nothing when it is a separator. The
// characters in the table never change under NFKC and never meet a
// neighbour in lower-casing, so folding them one by one equals folding
// their text; the table is filled from `fold` itself.
struct Folded {
  bool simple = false;
  std::uint8_t length = 0;  // 0: a separator
  std::array<char, 4> bytes{};
};

// The typographic quotes and dashes after the 256 Latin-1 code points.
constexpr std::array<char32_t, 6> kPunctuation = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D};

Folded folded_alone(char32_t c) {
  std::string utf8;
  core::unicode::append_utf8(utf8, c);
  const std::u32string folded = fold(utf8);
  bool words = true;
  bool separators = true;
  for (const char32_t f : folded) {
    const CharClass k = char_class(f);
    words = words && k == CharClass::word;
    separators = separators && k == CharClass::separator;
  }
  Folded out;
  const std::string bytes = core::unicode::encode(folded);
  // A fold never longer than its source lets the stream write in place.
  if (folded.empty() || bytes.size() > utf8.size() || (!words && !separators)) return out;
  out.simple = true;
  if (words) {
    out.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
  }
  return out;
}

struct Table {
  std::array<Folded, 256 + kPunctuation.size()> entries;
  // ASCII folds to one byte or to nothing; 0 marks a separator.
  std::array<char, 128> ascii{};
  Table() {
    for (char32_t c = 0; c < 256; ++c) {
      // Only ASCII and the Latin-1 letters are their own NFKC form.
      if (c < 0x80 || c >= 0xC0) entries[c] = folded_alone(c);
    }
    for (std::size_t i = 0; i < kPunctuation.size(); ++i) entries[256 + i] = folded_alone(kPunctuation[i]);
    for (std::size_t c = 0; c < ascii.size(); ++c) {
      if (entries[c].length == 1 && entries[c].bytes[0] != '\0') ascii[c] = entries[c].bytes[0];
    }
  }
};

const Table& table() {
  static const Table built;
  return built;
}

// The entry of the code point starting at `i`, and its byte count; null
// when the code point is outside the table.
const Folded* entry_at(const Table& t, std::string_view text, std::size_t i, std::size_t& width) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    width = 1;
    return &t.entries[b];
  }
  if (b == 0xC3 && i + 1 < text.size()) {
    const auto c = static_cast<unsigned char>(text[i + 1]);
    if ((c & 0xC0) != 0x80) return nullptr;
    width = 2;
    return &t.entries[0xC0 + (c & 0x3F)];
  }
  if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto c = static_cast<unsigned char>(text[i + 2]);
    for (std::size_t k = 0; k < kPunctuation.size(); ++k) {
      if (c == 0x80 + (kPunctuation[k] & 0x3F)) {
        width = 3;
        return &t.entries[256 + k];
      }
    }
  }
  return nullptr;
}

// Bytes past the last token that are always written, so a token's head
// and the sequence hash read whole words.
constexpr std::size_t kSlack = 8;
constexpr std::uint64_t kSequenceSeed = 1469598103934665603ULL;
constexpr std::uint64_t kSequencePrime = 1099511628211ULL;

std::uint64_t mix(std::uint64_t x) noexcept {
  x *= 0xBF58476D1CE4E5B9ULL;
  return x ^ (x >> 31);
}

std::uint64_t load_word(const char* p) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof(word));
    return word;
  } else {
    std::uint64_t word = 0;
    for (std::size_t k = 0; k < 8; ++k) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[k])) << (8 * k);
    return word;
  }
}

}  // namespace

std::uint64_t token_head(std::string_view token) noexcept {
  std::uint64_t word = 0;
  for (std::size_t k = 0; k < token.size() && k < 8; ++k) {
    word |= static_cast<std::uint64_t>(static_cast<unsigned char>(token[k])) << (8 * k);
  }
  return word;
}

TokenStream::TokenStream() = default;
TokenStream::~TokenStream() = default;

void TokenStream::reserve(std::size_t bytes, std::size_t tokens) {
  if (used_ + bytes + kSlack > byte_capacity_) {
    const std::size_t capacity = std::max(byte_capacity_ * 2, used_ + bytes + kSlack);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), used_);
    bytes_ = std::move(grown);
    byte_capacity_ = capacity;
  }
  if (count_ + tokens > token_capacity_) {
    const std::size_t capacity = std::max(token_capacity_ * 2, count_ + tokens);
    auto ends = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    if (count_ > 0) std::memcpy(ends.get(), ends_.get(), count_ * sizeof(std::uint32_t));
    ends_ = std::move(ends);
    token_capacity_ = capacity;
  }
}

std::uint64_t TokenStream::sequence_hash() const noexcept {
  std::uint64_t h = kSequenceSeed;
  for (std::size_t i = 0; i < used_; i += 8) h = mix(h ^ load_word(bytes_.get() + i));
  for (std::size_t i = 0; i < count_; ++i) h = (h ^ ends_[i]) * kSequencePrime;
  return h;
}

void TokenStream::append(std::string_view utf8) {
  const std::size_t used = used_;
  const std::size_t count = count_;
  if (!append_simple(utf8)) {
    used_ = used;
    count_ = count;
    append_folded(utf8);
  }
  reserve(0, 0);
  std::memset(bytes_.get() + used_, 0, kSlack);
}

bool TokenStream::append_simple(std::string_view utf8) {
  const Table& t = table();
  // No entry is longer than its source, tokens are at least one separator
  // apart, and the slack lets every entry be copied as four bytes.
  reserve(utf8.size() + 4, utf8.size() / 2 + 1);
  char* const begin = bytes_.get();
  char* out = begin + used_;
  std::uint32_t* const ends = ends_.get();
  std::size_t count = count_;
  bool in_token = false;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      // Without branches on word edges, which are as good as random.
      const char c = t.ascii[b];
      const bool word = c != '\0';
      *out = c;
      out += word;
      ends[count] = static_cast<std::uint32_t>(out - begin);
      count += static_cast<std::size_t>(in_token && !word);
      in_token = word;
      ++i;
      continue;
    }
    std::size_t width = 0;
    const Folded* f = entry_at(t, utf8, i, width);
    if (f == nullptr || !f->simple) return false;
    if (f->length > 0) {
      std::memcpy(out, f->bytes.data(), f->bytes.size());
      out += f->length;
      in_token = true;
    } else if (in_token) {
      ends[count++] = static_cast<std::uint32_t>(out - begin);
      in_token = false;
    }
    i += width;
  }
  if (in_token) ends[count++] = static_cast<std::uint32_t>(out - begin);
  used_ = static_cast<std::size_t>(out - begin);
  count_ = count;
  return true;
}

void TokenStream::append_folded(std::string_view utf8) {
  for_each_token(fold(utf8), [this](std::string_view token) {
    reserve(token.size(), 1);
    std::memcpy(bytes_.get() + used_, token.data(), token.size());
    used_ += token.size();
    ends_[count_++] = static_cast<std::uint32_t>(used_);
  });
}

}  // namespace elvarin::ask
