// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// RapidJSON's SAX reader under our own tree builder. The reader checks the
// grammar and hands over each string decoded and each number as its text;
// it holds one buffer, as long as the longest string, and the tree is all
// the rest. The reader copies string bytes as they are, so the text's
// UTF-8 is checked here, once for the whole text (see check_strings).
// Whatever it is not sure to read as nlohmann's path does, it leaves to
// that path: any error of the reader (NaN and Infinity among them), text
// that is not UTF-8, a lone low surrogate escape (which RapidJSON 1.1
// decodes where nlohmann refuses it), a duplicate member name, nesting
// past the limit, a top-level scalar, a NUL byte (the stream reads it as
// the end). A number's kind comes from its text: a fraction or an
// exponent makes a float, otherwise the sign picks signed or unsigned;
// std::from_chars reads it, correctly rounded as strtod under nlohmann, and
// an integer beyond 64 bits or a float past the double range goes to
// nlohmann.
#include "core/json/fast_decoder.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/member_names.h"
#include "core/json/rapidjson_reader.h"
#include "core/unicode.h"

namespace elvarin::core::json {
namespace {

bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// The first non-ASCII byte of text at or after `at`, or text.size().
std::size_t skip_ascii(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;
  for (std::uint64_t eight = 0; at + sizeof eight <= text.size(); at += sizeof eight) {
    std::memcpy(&eight, text.data() + at, sizeof eight);
    if ((eight & kHighBits) != 0) break;
  }
  while (at < text.size() && !is_non_ascii(text[at])) ++at;
  return at;
}

// Whether a decoded string is well-formed UTF-8, for texts where an escape
// may have written an encoded surrogate (see check_strings). Each run of
// non-ASCII bytes is checked on its own, as no sequence holds an ASCII
// byte. An escape never joins the bytes around it into a valid sequence:
// it writes a whole one, which no continuation byte starts.
bool is_well_formed(std::string_view text) {
  for (std::size_t run = skip_ascii(text, 0); run < text.size();) {
    std::size_t run_end = run + 1;
    while (run_end < text.size() && is_non_ascii(text[run_end])) ++run_end;
    if (!unicode::is_valid_utf8(text.substr(run, run_end - run))) return false;
    run = skip_ascii(text, run_end);
  }
  return true;
}

// Whether the text may hold a low surrogate escape, "\uDC00" to "\uDFFF"
// in either case. Also true for the second half of a pair and after an
// escaped backslash: those only cost the check of every string.
bool may_escape_low_surrogate(std::string_view text) {
  for (std::size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1)) {
    if (at + 3 >= text.size() || text[at + 1] != 'u' || (text[at + 2] | 0x20) != 'd') continue;
    const char third = static_cast<char>(text[at + 3] | 0x20);
    if (third >= 'c' && third <= 'f') return true;
  }
  return false;
}

// Whether every decoded string must be checked for UTF-8. Outside its
// strings valid JSON is ASCII, so once the whole text is UTF-8, a string
// is made of valid pieces of it and of whole sequences that escapes
// wrote, and is itself valid; the one exception is the encoded surrogate
// RapidJSON writes for a lone low surrogate escape.
bool check_strings(std::string_view text) { return may_escape_low_surrogate(text); }

// Builds the tree from the reader's events. Finished values of every open
// container wait in one shared stack, and so do member names, so each
// container is allocated once at its exact size when it closes, and each
// object is checked for duplicates then. Answering false stops the reader
// and sends the text to nlohmann's path.
class TreeBuilder {
 public:
  using SizeType = rapidjson::SizeType;

  explicit TreeBuilder(bool check_strings) : check_strings_(check_strings) {}

  bool Null() {
    values_.emplace_back(nullptr);
    return true;
  }
  bool Bool(bool flag) {
    values_.emplace_back(flag);
    return true;
  }
  // Numbers arrive as text only (kParseNumbersAsStringsFlag).
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }

  // The reader has checked the grammar: digits, then perhaps a fraction and
  // an exponent, after an optional minus.
  bool RawNumber(const char* text, SizeType length, bool /*copy*/) {
    const char* const end = text + length;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) != end) {
      return add_number<double>(text, end);
    }
    return *text == '-' ? add_number<std::int64_t>(text, end) : add_number<std::uint64_t>(text, end);
  }

  bool String(const char* text, SizeType length, bool /*copy*/) {
    const std::string_view string(text, length);
    if (check_strings_ && !is_well_formed(string)) return false;
    values_.emplace_back(string);
    return true;
  }

  bool Key(const char* text, SizeType length, bool /*copy*/) {
    const std::string_view name(text, length);
    if (check_strings_ && !is_well_formed(name)) return false;
    names_.emplace_back(name);
    return true;
  }

  bool StartObject() { return ++depth_ <= kMaxDepth; }

  bool EndObject(SizeType count) {
    const std::size_t name_base = names_.size() - count;
    if (has_duplicate_name(count, [&](std::size_t i) -> const std::string& { return names_[name_base + i]; })) {
      return false;
    }
    const std::size_t base = values_.size() - count;
    Value built(Value::value_t::object);
    auto& members = static_cast<Value::object_t::Container&>(built.get_ref<Value::object_t&>());
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      members.emplace_back(std::move(names_[name_base + i]), std::move(values_[base + i]));
    }
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(name_base), names_.end());
    close(base, std::move(built));
    return true;
  }

  bool StartArray() { return ++depth_ <= kMaxDepth; }

  bool EndArray(SizeType count) {
    const std::size_t base = values_.size() - count;
    Value built(Value::value_t::array);
    built.get_ref<Value::array_t&>().assign(
        std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
        std::make_move_iterator(values_.end()));
    close(base, std::move(built));
    return true;
  }

  Value take_root() { return std::move(values_.back()); }

 private:
  template <class Number>
  bool add_number(const char* text, const char* end) {
    Number number{};
    const std::from_chars_result read = std::from_chars(text, end, number);
    if (read.ec != std::errc() || read.ptr != end) return false;
    values_.emplace_back(number);
    return true;
  }

  void close(std::size_t base, Value&& container) {
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(base), values_.end());
    values_.push_back(std::move(container));
    --depth_;
  }

  std::vector<Value> values_;
  std::vector<std::string> names_;
  std::size_t depth_ = 0;
  bool check_strings_;
};

}  // namespace

std::optional<Value> decode_fast(std::string_view bytes, std::size_t /*readable*/) {
  // An array or an object only. That also leaves a byte-order mark to
  // nlohmann: the stream would skip one, or any of its bytes, at the start.
  const std::size_t start = bytes.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos || (bytes[start] != '[' && bytes[start] != '{')) return std::nullopt;
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
  rapidjson::MemoryStream memory(bytes.data(), bytes.size());
  TextStream stream(memory);
  TextReader reader;
  TreeBuilder builder(check_strings(bytes));
  if (reader.Parse<kTextReaderFlags>(stream, builder).IsError()) return std::nullopt;
  // The reader stops at a NUL byte as at the end.
  if (stream.Tell() != bytes.size()) return std::nullopt;
  return builder.take_root();
}

}  // namespace elvarin::core::json
