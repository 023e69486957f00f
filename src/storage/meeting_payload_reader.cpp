// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The direct reading is a strict scanner for the payload's own shape: every
// byte is read (no value is skipped unchecked), strings, numbers and
// literals are checked and decoded by the strict decoder's rules, and the
// first thing outside them hands the payload to the general path. So a
// payload it accepts is one the strict decoder accepts, with the same values.
#include "storage/meeting_payload_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "core/text_rules.h"
#include "core/unicode.h"
#include "storage/payload_codec.h"

namespace elvarin::storage {
namespace {

// The members of each object a payload holds, in the order the store
// writes them (which the reading tries first).
enum MeetingMember {
  kTitle,
  kTranscript,
  kNotes,
  kSpeakerRenames,
  kTranscriptProvider,
  kNotesModel,
  kNotesUsage,
  kNotesStyleId,
  kNotesGeneratedAt,
  kServerUpdatedAt,
  kRevision,
  kRepresentation,
};
constexpr std::array<std::string_view, 12> kMeetingMembers = {
    "title",       "transcript",     "notes",          "speaker_renames",    "transcript_provider",
    "notes_model", "notes_usage",    "notes_style_id", "notes_generated_at", "server_updated_at",
    "revision",    "representation",
};
constexpr std::array<std::string_view, 3> kTranscriptMembers = {"segments", "language", "duration"};
constexpr std::array<std::string_view, 4> kSegmentMembers = {"speaker", "start", "end", "text"};
constexpr std::array<std::string_view, 8> kNotesMembers = {
    "title",      "summary",      "key_points", "action_items", "decisions", "questions_and_answers",
    "follow_ups", "participants",
};
constexpr std::array<std::string_view, 3> kActionItemMembers = {"description", "owner", "due"};
constexpr std::array<std::string_view, 4> kQaMembers = {"question", "answer", "asked_by", "answered_by"};
constexpr std::array<std::string_view, 2> kUsageMembers = {"requested_service_tier", "service_tier"};

constexpr unsigned bit(int member) { return 1u << member; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a number or a literal ends.
bool ends_scalar(char c) {
  return is_json_space(c) || c == ',' || c == '}' || c == ']' || c == ':' || c == '"' || c == '{' || c == '[';
}

// --- strings ---

// What the scan of a string tells.
struct TextScan {
  bool escaped = false;  // holds a backslash
  bool ascii = true;
  // Some mark ("!", "?" or ".") occurs kPathologicalPunctuationRun times.
  bool many_marks = false;
};

bool has_many_marks(std::string_view text) {
  for (const char mark : {'!', '?', '.'}) {
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), mark)) >= core::kPathologicalPunctuationRun) {
      return true;
    }
  }
  return false;
}

// Sixteen bytes at a time through the compiler's vector types (SSE2 on
// x86-64, NEON on ARM): a list reads tens of megabytes of text, and byte by
// byte the scan for a string's end cost more than the rest of the reading.
using Block = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlockBytes = sizeof(Block);
// A byte lane counts at most this many blocks before it is summed.
constexpr std::size_t kLaneLimit = 255;

std::array<std::uint64_t, 2> halves_of(Block block) {
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &block, sizeof(block));
  return halves;
}

bool any_lane(Block block) {
  const auto [low, high] = halves_of(block);
  return (low | high) != 0;
}

// The first lane of a block that is set (one lane at least is).
std::size_t first_lane(Block block) {
  const auto [low, high] = halves_of(block);
  // The first byte in memory is the low end of a half on a little-endian
  // machine and the high end on a big-endian one.
  const auto lane = [](std::uint64_t half) {
    return static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(half)
                                                                               : std::countl_zero(half)) /
           8;
  };
  return low != 0 ? lane(low) : 8 + lane(high);
}

std::size_t lane_sum(Block block) {
  constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  const auto [low, high] = halves_of(block);
  // Bytes to 16-bit lanes (at most 4 * 255 each), then one multiply adds them.
  const std::uint64_t pairs =
      (low & kEvenBytes) + ((low >> 8) & kEvenBytes) + (high & kEvenBytes) + ((high >> 8) & kEvenBytes);
  return static_cast<std::size_t>((pairs * 0x0001000100010001ull) >> 48);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(std::string_view text, std::size_t at, char32_t& out) {
  if (at + 4 > text.size()) return false;
  char32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return false;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  out = value;
  return true;
}

// The escape starting at text[at] (a backslash): its code point and its
// length. A surrogate is read only as the high half of a pair, as the strict
// decoder reads it; anything else it refuses is refused here.
bool read_escape(std::string_view text, std::size_t at, char32_t& code_point, std::size_t& length) {
  if (at + 1 >= text.size()) return false;
  length = 2;
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
      code_point = static_cast<unsigned char>(text[at + 1]);
      return true;
    case 'b':
      code_point = '\b';
      return true;
    case 'f':
      code_point = '\f';
      return true;
    case 'n':
      code_point = '\n';
      return true;
    case 'r':
      code_point = '\r';
      return true;
    case 't':
      code_point = '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  if (!read_hex4(text, at + 2, code_point)) return false;
  length = 6;
  if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
  if (code_point < 0xD800 || code_point > 0xDBFF) return true;
  char32_t low = 0;
  if (at + 8 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u' || !read_hex4(text, at + 8, low) ||
      low < 0xDC00 || low > 0xDFFF) {
    return false;
  }
  code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
  length = 12;
  return true;
}

std::size_t utf8_length(char32_t code_point) {
  if (code_point < 0x80) return 1;
  if (code_point < 0x800) return 2;
  if (code_point < 0x10000) return 3;
  return 4;
}

char* put_utf8(char* out, char32_t code_point) {
  const auto byte = [](char32_t value) { return static_cast<char>(static_cast<unsigned char>(value)); };
  if (code_point < 0x80) {
    *out++ = byte(code_point);
  } else if (code_point < 0x800) {
    *out++ = byte(0xC0 | (code_point >> 6));
    *out++ = byte(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    *out++ = byte(0xE0 | (code_point >> 12));
    *out++ = byte(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = byte(0x80 | (code_point & 0x3F));
  } else {
    *out++ = byte(0xF0 | (code_point >> 18));
    *out++ = byte(0x80 | ((code_point >> 12) & 0x3F));
    *out++ = byte(0x80 | ((code_point >> 6) & 0x3F));
    *out++ = byte(0x80 | (code_point & 0x3F));
  }
  return out;
}

// The decoded text of a string body holding escapes, allocated at its
// exact size: measured first, then written.
bool unescape(std::string_view body, std::string& out) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      ++size;
      ++i;
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = 0;
    if (!read_escape(body, i, code_point, length)) return false;
    size += utf8_length(code_point);
    i += length;
  }
  // Constructed, not assigned: an assignment may round the capacity up.
  out = std::string(size, '\0');
  char* at = out.data();
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] != '\\') {
      *at++ = body[i++];
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = 0;
    (void)read_escape(body, i, code_point, length);  // checked while measuring
    at = put_utf8(at, code_point);
    i += length;
  }
  return true;
}

// A string body (between its quotes, as written) decoded as the strict
// decoder decodes it; false for an escape it might read otherwise or bytes
// that are not UTF-8. `scan` describes the body on entry and the decoded
// text on return (an escape may stand for a mark).
bool decode_text(std::string_view body, TextScan& scan, std::string& out) {
  if (!scan.ascii && !simdjson::validate_utf8(body.data(), body.size())) return false;
  if (!scan.escaped) {
    out = std::string(body);
    return true;
  }
  if (!unescape(body, out)) return false;
  scan.many_marks = has_many_marks(out);
  return true;
}

// The code point of the valid UTF-8 sequence at text[at].
char32_t code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const auto next = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]) & 0x3F);
  };
  if (lead < 0x80) return lead;
  if (lead < 0xE0) return (static_cast<char32_t>(lead & 0x1F) << 6) | next(1);
  if (lead < 0xF0) return (static_cast<char32_t>(lead & 0x0F) << 12) | (next(1) << 6) | next(2);
  return (static_cast<char32_t>(lead & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
}

// True when sanitize_segment_text would give the (valid UTF-8) text back
// unchanged: the test the record's own reader makes. With fewer than
// kPathologicalPunctuationRun of each mark no run can collapse; then only
// the trim and the emptying remain.
bool already_clean(std::string_view text, const TextScan& scan) {
  if (text.empty() || scan.many_marks) return false;
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  if (core::unicode::is_space(code_point_at(text, 0)) || core::unicode::is_space(code_point_at(text, last))) {
    return false;
  }
  return core::has_lexical_content(text);
}

// --- numbers ---

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number token: whether it is well formed, and whether it is an
// integer (no fraction, no exponent).
bool number_syntax(std::string_view token, bool& integral) {
  std::size_t i = 0;
  const std::size_t n = token.size();
  if (i < n && token[i] == '-') ++i;
  if (i >= n) return false;
  if (token[i] == '0') {
    ++i;
  } else if (is_digit(token[i])) {
    while (i < n && is_digit(token[i])) ++i;
  } else {
    return false;
  }
  integral = true;
  if (i < n && token[i] == '.') {
    integral = false;
    const std::size_t digits = ++i;
    while (i < n && is_digit(token[i])) ++i;
    if (i == digits) return false;
  }
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    integral = false;
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < n && is_digit(token[i])) ++i;
    if (i == digits) return false;
  }
  return i == n;
}

bool parse_integer(std::string_view token, std::int64_t& out) {
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
  return error == std::errc() && end == token.data() + token.size();
}

// A well-formed float token whose digits and power of ten are both exact
// doubles (Clinger's fast path): one multiplication or division, rounded
// once, is the correctly rounded value strtod gives. Times and durations
// as the store writes them ("6.5", "3600.0") all take this way.
bool exact_decimal(std::string_view token, double& out) {
  constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
  constexpr std::array<double, 23> kPowers = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = token[0] == '-';
  if (negative) ++i;
  std::uint64_t mantissa = 0;
  int exponent = 0;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (mantissa >= kExactMantissa) return false;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(token[i] - '0');
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (mantissa >= kExactMantissa) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(token[i] - '0');
      --exponent;
    }
  }
  if (i < token.size()) {
    // An exponent: a sign and at most two digits.
    ++i;
    const bool below = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    if (token.size() - i > 2) return false;
    int written = 0;
    for (; i < token.size(); ++i) written = written * 10 + (token[i] - '0');
    exponent += below ? -written : written;
  }
  if (mantissa > kExactMantissa || exponent < -22 || exponent > 22) return false;
  const double value = static_cast<double>(mantissa);
  out = exponent < 0 ? value / kPowers[static_cast<std::size_t>(-exponent)]
                     : value * kPowers[static_cast<std::size_t>(exponent)];
  if (negative) out = -out;
  return true;
}

// --- the payload ---

// The index of a member name among `names`, or -1; `expected` (the member
// the store writes next) is tried first.
template <std::size_t N>
int member_index(std::string_view name, const std::array<std::string_view, N>& names, int expected) {
  if (expected < static_cast<int>(N) && name == names[expected]) return expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// A cursor over one payload. Every reading function consumes one value (or
// structural character) and answers false for anything the direct reading
// does not take, leaving the cursor wherever it stopped.
class PayloadScanner {
 public:
  explicit PayloadScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() {
    skip_space();
    return at_ == end_;
  }

  // Consumes `c` when it is the next character after white space.
  bool take(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool take_null() {
    skip_space();
    constexpr std::string_view kNull = "null";
    if (static_cast<std::size_t>(end_ - at_) < kNull.size() || std::memcmp(at_, kNull.data(), kNull.size()) != 0) {
      return false;
    }
    if (at_ + kNull.size() != end_ && !ends_scalar(at_[kNull.size()])) return false;
    at_ += kNull.size();
    return true;
  }

  bool text(std::string& out) {
    std::string_view body;
    TextScan scan;
    return raw_string(body, scan) && decode_text(body, scan, out);
  }

  bool optional_text(std::optional<std::string>& out) {
    out.reset();
    if (take_null()) return true;
    std::string text;
    if (!this->text(text)) return false;
    out = std::move(text);
    return true;
  }

  // sanitize_segment_text's answer, without running the rules on a text
  // they would leave as it is.
  bool segment_text(std::string& out) {
    std::string_view body;
    TextScan scan;
    if (!raw_string(body, scan) || !decode_text(body, scan, out)) return false;
    if (!already_clean(out, scan)) out = core::sanitize_segment_text(out);
    return true;
  }

  // Any number, as the strict decoder's value reads as a double: an integer
  // converted from its 64-bit value (so "-0" is +0.0), a float correctly
  // rounded as strtod rounds it. Integers beyond 64 bits and floats out of
  // range are left to the general path.
  bool number(double& out) {
    if (short_decimal(out)) return true;
    const std::string_view token = scalar();
    bool integral = false;
    if (!number_syntax(token, integral)) return false;
    if (integral) {
      std::int64_t integer = 0;
      if (!parse_integer(token, integer)) return false;
      out = static_cast<double>(integer);
      return true;
    }
    if (exact_decimal(token, out)) return true;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), out);
    return error == std::errc() && end == token.data() + token.size() && std::isfinite(out);
  }

  // Nearly every number of a payload is a segment time such as "6.5" or
  // "3600.0", read here in one pass: an optional minus, a lone zero or
  // digits without a leading one, then a point and digits or nothing, at
  // most 15 digits in all. Each is exact as its digits over a power of ten,
  // so one division gives what exact_decimal gives, and an integer is
  // converted from its 64-bit value as number() converts it ("-0" is +0.0).
  // Anything else is left to the full reading, the cursor moved past white
  // space only.
  bool short_decimal(double& out) {
    constexpr int kMostDigits = 15;
    constexpr std::array<double, kMostDigits + 1> kPowers = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    skip_space();
    const char* p = at_;
    const bool negative = p != end_ && *p == '-';
    if (negative) ++p;
    if (p == end_ || !is_digit(*p)) return false;
    std::uint64_t mantissa = 0;
    int digits = 0;
    const auto take_digits = [&] {
      for (; p != end_ && is_digit(*p); ++p) {
        if (++digits > kMostDigits) return false;
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      }
      return true;
    };
    if (*p == '0') {
      ++p;
      ++digits;
      if (p != end_ && is_digit(*p)) return false;
    } else if (!take_digits()) {
      return false;
    }
    int fraction = 0;
    if (p != end_ && *p == '.') {
      ++p;
      const int whole = digits;
      if (!take_digits()) return false;
      fraction = digits - whole;
      if (fraction == 0) return false;
    }
    if (p != end_ && !ends_scalar(*p)) return false;
    if (fraction == 0) {
      const auto integer = static_cast<std::int64_t>(mantissa);
      out = static_cast<double>(negative ? -integer : integer);
    } else {
      out = static_cast<double>(mantissa) / kPowers[static_cast<std::size_t>(fraction)];
      if (negative) out = -out;
    }
    at_ = p;
    return true;
  }

  bool optional_integer(std::optional<std::int64_t>& out) {
    out.reset();
    if (take_null()) return true;
    const std::string_view token = scalar();
    bool integral = false;
    std::int64_t integer = 0;
    if (!number_syntax(token, integral) || !integral || !parse_integer(token, integer)) return false;
    out = integer;
    return true;
  }

  // An object of the members `names` allows, each at most once, read by
  // read(index) from the cursor at its value. `seen` gets a bit per member.
  template <std::size_t N, class Read>
  bool members(const std::array<std::string_view, N>& names, unsigned& seen, Read&& read) {
    static_assert(N <= 32);
    seen = 0;
    if (!take('{')) return false;
    if (take('}')) return true;
    for (int count = 0;; ++count) {
      int index = count;
      if (count >= static_cast<int>(N) || !take_quoted(names[static_cast<std::size_t>(count)])) {
        std::string_view name;
        TextScan scan;
        // An escaped name may still be one of these: left to the general path.
        if (!raw_string(name, scan) || scan.escaped) return false;
        index = member_index(name, names, count);
      }
      if (index < 0 || (seen & bit(index)) != 0) return false;
      seen |= bit(index);
      if (!take(':') || !read(index)) return false;
      if (!take(',')) return take('}');
    }
  }

  // A list, null reading as empty; each item through read(item). Kept at
  // its exact size.
  template <class Item, class Read>
  bool list(std::vector<Item>& out, Read&& read) {
    out.clear();
    if (take_null()) return true;
    if (!take('[')) return false;
    if (!take(']')) {
      do {
        if (!read(out.emplace_back())) return false;
      } while (take(','));
      if (!take(']')) return false;
    }
    out.shrink_to_fit();
    return true;
  }

  bool renames(std::map<std::string, std::string>& out) {
    out.clear();
    if (take_null()) return true;
    if (!take('{')) return false;
    if (take('}')) return true;
    do {
      std::string label;
      std::string name;
      if (!text(label) || !take(':') || !text(name)) return false;
      // A repeated label (after decoding, as the strict decoder compares them).
      if (!out.emplace(std::move(label), std::move(name)).second) return false;
    } while (take(','));
    return take('}');
  }

 private:
  void skip_space() {
    while (at_ != end_ && is_json_space(*at_)) ++at_;
  }

  // Consumes `"name"` when it is next: the member the store writes next,
  // matched without scanning for the string's end (a name holds no quote,
  // backslash or control character, so raw_string would end it there too).
  bool take_quoted(std::string_view name) {
    skip_space();
    const std::size_t size = name.size();
    if (static_cast<std::size_t>(end_ - at_) < size + 2 || at_[0] != '"' || at_[size + 1] != '"' ||
        std::memcmp(at_ + 1, name.data(), size) != 0) {
      return false;
    }
    at_ += size + 2;
    return true;
  }

  // The bytes of a number or literal.
  std::string_view scalar() {
    skip_space();
    const char* begin = at_;
    while (at_ != end_ && !ends_scalar(*at_)) ++at_;
    return {begin, static_cast<std::size_t>(at_ - begin)};
  }

  // The string at the cursor: its body as written, up to the quote that
  // ends it, and what one pass tells of it. False when there is none, it
  // does not end, or it holds a control character (the strict decoder
  // refuses both). Sixteen bytes at a time, a block that holds a quote,
  // backslash or control character taken up to the first of them; byte by
  // byte only through the payload's last fifteen bytes.
  bool raw_string(std::string_view& body, TextScan& scan) {
    if (!take('"')) return false;
    const Block quote = Block{} + '"';
    const Block backslash = Block{} + '\\';
    const Block space = Block{} + ' ';
    const Block bang = Block{} + '!';
    const Block question = Block{} + '?';
    const Block dot = Block{} + '.';
    Block high{};
    Block marks{};
    std::size_t blocks = 0;
    std::size_t mark_total = 0;
    unsigned high_byte = 0;
    bool escaped = false;
    const char* const begin = at_;
    const char* p = begin;
    const Block lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const auto finish = [&](const char* quote_at) {
      body = {begin, static_cast<std::size_t>(quote_at - begin)};
      at_ = quote_at + 1;
      mark_total += lane_sum(marks);
      scan = TextScan{};
      scan.escaped = escaped;
      scan.ascii = high_byte == 0 && !any_lane(high & (Block{} + 0x80));
      scan.many_marks = !escaped && mark_total >= core::kPathologicalPunctuationRun && has_many_marks(body);
    };
    for (;;) {
      if (end_ - p >= static_cast<std::ptrdiff_t>(kBlockBytes)) {
        Block bytes;
        std::memcpy(&bytes, p, kBlockBytes);
        const Block stops = reinterpret_cast<Block>(bytes == quote) | reinterpret_cast<Block>(bytes == backslash) |
                            reinterpret_cast<Block>(bytes < space);
        // Only the bytes before the first stop count; the stop itself is
        // read on its own below.
        std::size_t stop = kBlockBytes;
        Block counted = Block{} + 0xFF;
        if (any_lane(stops)) {
          stop = first_lane(stops);
          counted = reinterpret_cast<Block>(lanes < static_cast<unsigned char>(stop));
        }
        high |= bytes & counted;
        marks -= (reinterpret_cast<Block>(bytes == bang) | reinterpret_cast<Block>(bytes == question) |
                  reinterpret_cast<Block>(bytes == dot)) &
                 counted;
        if (++blocks == kLaneLimit) {
          mark_total += lane_sum(marks);
          marks = Block{};
          blocks = 0;
        }
        p += stop;
        if (stop == kBlockBytes) continue;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"') {
          finish(p);
          return true;
        }
        if (byte < 0x20) return false;
        // A backslash: the escaped byte is checked when the text is
        // decoded; it never ends the string.
        escaped = true;
        if (end_ - p < 2) return false;
        p += 2;
        continue;
      }
      const char* const block_end = p + std::min(end_ - p, static_cast<std::ptrdiff_t>(kBlockBytes));
      if (p == block_end) return false;
      while (p < block_end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '"') {
          finish(p);
          return true;
        }
        if (byte < 0x20) return false;
        if (byte == '\\') {
          // The escaped byte is checked when the text is decoded; it never
          // ends the string.
          escaped = true;
          if (end_ - p < 2) return false;
          p += 2;
          continue;
        }
        high_byte |= byte & 0x80u;
        mark_total += static_cast<std::size_t>(byte == '!' || byte == '?' || byte == '.');
        ++p;
      }
    }
  }

  const char* at_;
  const char* end_;
};

bool read_segment(PayloadScanner& in, core::Segment& out) {
  unsigned seen = 0;
  const bool read = in.members(kSegmentMembers, seen, [&](int member) {
    switch (member) {
      case 0:
        return in.text(out.speaker);
      case 1:
        return in.number(out.start);
      case 2:
        return in.number(out.end);
      case 3:
        return in.segment_text(out.text);
    }
    return false;
  });
  return read && seen == 0b1111;
}

bool read_transcript(PayloadScanner& in, core::Transcript& out) {
  unsigned seen = 0;
  const bool read = in.members(kTranscriptMembers, seen, [&](int member) {
    switch (member) {
      case 0:
        return in.list(out.segments, [&](core::Segment& segment) { return read_segment(in, segment); });
      case 1:
        return in.text(out.language);
      case 2:
        return in.number(out.duration);
    }
    return false;
  });
  // "segments" may be missing; "language" and "duration" may not.
  return read && (seen & 0b110) == 0b110;
}

bool read_text_list(PayloadScanner& in, std::vector<std::string>& out) {
  return in.list(out, [&](std::string& text) { return in.text(text); });
}

bool read_action_item(PayloadScanner& in, core::ActionItem& out) {
  unsigned seen = 0;
  const bool read = in.members(kActionItemMembers, seen, [&](int member) {
    switch (member) {
      case 0:
        return in.text(out.description);
      case 1:
        return in.optional_text(out.owner);
      case 2:
        return in.optional_text(out.due);
    }
    return false;
  });
  return read && (seen & 1) != 0;
}

bool read_qa(PayloadScanner& in, core::QA& out) {
  unsigned seen = 0;
  const bool read = in.members(kQaMembers, seen, [&](int member) {
    switch (member) {
      case 0:
        return in.text(out.question);
      case 1:
        return in.optional_text(out.answer);
      case 2:
        return in.optional_text(out.asked_by);
      case 3:
        return in.optional_text(out.answered_by);
    }
    return false;
  });
  return read && (seen & 1) != 0;
}

bool read_notes(PayloadScanner& in, std::optional<core::Notes>& out) {
  out.reset();
  if (in.take_null()) return true;
  core::Notes notes;
  unsigned seen = 0;
  const bool read = in.members(kNotesMembers, seen, [&](int member) {
    switch (member) {
      case 0:
        return in.text(notes.title);
      case 1:
        return in.text(notes.summary);
      case 2:
        return read_text_list(in, notes.key_points);
      case 3:
        return in.list(notes.action_items, [&](core::ActionItem& item) { return read_action_item(in, item); });
      case 4:
        return read_text_list(in, notes.decisions);
      case 5:
        return in.list(notes.questions_and_answers, [&](core::QA& qa) { return read_qa(in, qa); });
      case 6:
        return read_text_list(in, notes.follow_ups);
      case 7:
        return read_text_list(in, notes.participants);
    }
    return false;
  });
  if (!read || (seen & 0b11) != 0b11) return false;
  out = std::move(notes);
  return true;
}

// Only the object form with text or null members: the lenient reading of
// anything else is left to the general path.
bool read_usage(PayloadScanner& in, std::optional<core::NotesUsage>& out) {
  out.reset();
  if (in.take_null()) return true;
  core::NotesUsage usage;
  unsigned seen = 0;
  const bool read = in.members(kUsageMembers, seen, [&](int member) {
    return in.optional_text(member == 0 ? usage.requested_service_tier : usage.service_tier);
  });
  if (!read) return false;
  out = std::move(usage);
  return true;
}

bool read_meeting(PayloadScanner& in, core::Meeting& out) {
  unsigned seen = 0;
  const bool read = in.members(kMeetingMembers, seen, [&](int member) {
    switch (member) {
      case kTitle:
        return in.text(out.title);
      case kTranscript:
        return read_transcript(in, out.transcript);
      case kNotes:
        return read_notes(in, out.notes);
      case kSpeakerRenames:
        return in.renames(out.speaker_renames);
      case kTranscriptProvider:
        return in.optional_text(out.transcript_provider);
      case kNotesModel:
        return in.optional_text(out.notes_model);
      case kNotesUsage:
        return read_usage(in, out.notes_usage);
      case kNotesStyleId:
        return in.optional_text(out.notes_style_id);
      case kNotesGeneratedAt:
        return in.optional_text(out.notes_generated_at);
      case kServerUpdatedAt:
        return in.optional_text(out.server_updated_at);
      case kRevision:
        return in.optional_integer(out.revision);
      case kRepresentation:
        return in.optional_text(out.representation);
    }
    return false;
  });
  return read && (seen & bit(kTitle)) != 0 && (seen & bit(kTranscript)) != 0;
}

}  // namespace

std::optional<core::Meeting> read_meeting_content_directly(std::string_view payload) {
  // A byte-order mark, a NUL byte or an empty text is not the object the
  // scanner starts with, so those are refused too.
  PayloadScanner in(payload);
  core::Meeting out;
  if (!read_meeting(in, out) || !in.at_end()) return std::nullopt;
  return out;
}

core::Meeting read_meeting_content(std::string_view payload) {
  if (std::optional<core::Meeting> direct = read_meeting_content_directly(payload)) return std::move(*direct);
  return meeting_from_payload(parse_payload(payload), MeetingColumns{});
}

}  // namespace elvarin::storage
