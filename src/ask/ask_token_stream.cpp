// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_token_stream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "ask/ask_tokens.h"
#include "core/unicode.h"
#include "core/wipe.h"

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
  // A word folds to as many bytes as it has, so folded text keeps the
  // layout of its source.
  if (folded.empty() || (words && bytes.size() != utf8.size()) || (!words && !separators)) return out;
  out.simple = true;
  if (words) {
    out.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(out.bytes.data(), bytes.data(), bytes.size());
  }
  return out;
}

constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Bit 7 of each byte of eight ASCII bytes where the byte is at least `c`.
constexpr std::uint64_t at_least(std::uint64_t word, unsigned char c) noexcept {
  return (word + kOnes * (0x80U - c)) & kHigh;
}

// Eight ASCII bytes lower-cased, and bit 7 set in each byte that is a
// letter or digit after that.
struct AsciiWord {
  std::uint64_t folded;
  std::uint64_t word;
};

constexpr AsciiWord fold_ascii(std::uint64_t bytes) noexcept {
  const std::uint64_t upper = at_least(bytes, 'A') & ~at_least(bytes, 'Z' + 1);
  const std::uint64_t folded = bytes | (upper >> 2);
  const std::uint64_t digit = at_least(folded, '0') & ~at_least(folded, '9' + 1);
  const std::uint64_t lower = at_least(folded, 'a') & ~at_least(folded, 'z' + 1);
  return AsciiWord{folded, digit | lower};
}

struct Table {
  std::array<Folded, 256 + kPunctuation.size()> entries;
  // Whether fold_ascii agrees with the table on every ASCII byte; the
  // table has the last word.
  bool eight_at_a_time = true;
  Table() {
    for (char32_t c = 0; c < 256; ++c) {
      // Only ASCII and the Latin-1 letters are their own NFKC form.
      if (c < 0x80 || c >= 0xC0) entries[c] = folded_alone(c);
    }
    for (std::size_t i = 0; i < kPunctuation.size(); ++i) entries[256 + i] = folded_alone(kPunctuation[i]);
    for (std::uint64_t c = 0; c < 0x80; ++c) {
      const AsciiWord w = fold_ascii(c);
      const Folded& f = entries[c];
      const bool word = (w.word & 0x80) != 0;
      eight_at_a_time = eight_at_a_time && f.simple && word == (f.length == 1) &&
                        (!word || static_cast<unsigned char>(f.bytes[0]) == (w.folded & 0xFF));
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
// The buffers hold folded meeting text: wiped before they go back.
TokenStream::~TokenStream() { core::wipe_bytes(bytes_.get(), byte_capacity_); }

void TokenStream::reserve(std::size_t bytes, std::size_t tokens) {
  if (used_ + bytes + kSlack > byte_capacity_) {
    const std::size_t capacity = std::max(byte_capacity_ * 2, used_ + bytes + kSlack);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(grown.get(), bytes_.get(), used_);
    core::wipe_bytes(bytes_.get(), byte_capacity_);
    bytes_ = std::move(grown);
    byte_capacity_ = capacity;
  }
  if (count_ + tokens > token_capacity_) {
    const std::size_t capacity = std::max(token_capacity_ * 2, count_ + tokens);
    auto starts = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    auto ends = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
    if (count_ > 0) {
      std::memcpy(starts.get(), starts_.get(), count_ * sizeof(std::uint32_t));
      std::memcpy(ends.get(), ends_.get(), count_ * sizeof(std::uint32_t));
    }
    starts_ = std::move(starts);
    ends_ = std::move(ends);
    token_capacity_ = capacity;
  }
}

std::uint64_t TokenStream::sequence_hash() const noexcept {
  std::uint64_t h = kSequenceSeed;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::size_t length = ends_[i] - starts_[i];
    h = mix(h ^ head(i));
    for (std::size_t k = 8; k < length; k += 8) {
      const std::uint64_t word = load_word(bytes_.get() + starts_[i] + k);
      const std::size_t left = length - k;
      h = mix(h ^ (left >= 8 ? word : word & ((std::uint64_t{1} << (8 * left)) - 1)));
    }
    h = (h ^ length) * kSequencePrime;
  }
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
  // Folded text keeps its source's layout, and tokens are at least one
  // separator apart; the slack lets every entry be copied as four bytes.
  reserve(utf8.size() + 4, utf8.size() / 2 + 1);
  char* const out = bytes_.get() + used_;
  const auto base = static_cast<std::uint32_t>(used_);
  std::uint32_t* const starts = starts_.get();
  std::uint32_t* const ends = ends_.get();
  std::size_t opened = count_;  // tokens started
  std::size_t closed = count_;  // tokens ended
  bool in_token = false;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (t.eight_at_a_time && i + 8 <= utf8.size()) {
      const std::uint64_t bytes = load_word(utf8.data() + i);
      if ((bytes & kHigh) == 0) {
        // Eight ASCII bytes: word edges from the word bits, no branch per byte.
        const AsciiWord w = fold_ascii(bytes);
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(out + i, &w.folded, sizeof(w.folded));
        } else {
          for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<char>((w.folded >> (8 * k)) & 0xFF);
        }
        const auto mask = static_cast<std::uint32_t>(((w.word >> 7) * 0x0102040810204080ULL) >> 56);
        const std::uint32_t before = (mask << 1) | static_cast<std::uint32_t>(in_token);
        for (std::uint32_t edge = mask & ~before & 0xFF; edge != 0; edge &= edge - 1) {
          starts[opened++] = base + static_cast<std::uint32_t>(i + std::countr_zero(edge));
        }
        for (std::uint32_t edge = ~mask & before & 0xFF; edge != 0; edge &= edge - 1) {
          ends[closed++] = base + static_cast<std::uint32_t>(i + std::countr_zero(edge));
        }
        in_token = (mask & 0x80) != 0;
        i += 8;
        continue;
      }
    }
    std::size_t width = 0;
    const Folded* f = entry_at(t, utf8, i, width);
    if (f == nullptr || !f->simple) return false;
    if (f->length > 0) {
      std::memcpy(out + i, f->bytes.data(), f->bytes.size());
      if (!in_token) starts[opened++] = base + static_cast<std::uint32_t>(i);
      in_token = true;
    } else {
      // Separators are copied too, so every byte a head reads is written.
      std::memcpy(out + i, utf8.data() + i, width);
      if (in_token) ends[closed++] = base + static_cast<std::uint32_t>(i);
      in_token = false;
    }
    i += width;
  }
  if (in_token) ends[closed++] = base + static_cast<std::uint32_t>(utf8.size());
  used_ += utf8.size();
  count_ = closed;
  return true;
}

void TokenStream::append_folded(std::string_view utf8) {
  for_each_token(fold(utf8), [this](std::string_view token) {
    reserve(token.size(), 1);
    std::memcpy(bytes_.get() + used_, token.data(), token.size());
    starts_[count_] = static_cast<std::uint32_t>(used_);
    used_ += token.size();
    ends_[count_++] = static_cast<std::uint32_t>(used_);
  });
}

}  // namespace elvarin::ask
