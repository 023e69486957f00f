// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// nlohmann's parser knows neither NaN nor Infinity, so those words (and
// numbers that overflow a double) are first written as null, remembering
// what each null of the text stood for; the handler then puts the float
// back as the nulls arrive, which they do in text order.
#include "core/config/lenient_json.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace elvarin::core {
namespace {

using json::Value;

enum class Constant : unsigned char { kNull, kNaN, kPositiveInfinity, kNegativeInfinity };

struct Prepared {
  std::string text;
  std::vector<Constant> nulls;  // one per null of `text`, in order
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at).substr(0, word.size()) == word;
}

// Just past the closing quote of the string opening at text[at]; the end of
// the text when it is not closed (the parser then refuses it).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

std::size_t number_end(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size() && (is_digit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                             text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  return i;
}

// For a JSON number a double cannot hold: whether it is too large (rather
// than too small), from the decimal exponent of its first significant digit.
bool beyond_largest(std::string_view token) {
  std::size_t i = token.front() == '-' ? 1 : 0;
  long long magnitude = 0;
  bool significant = false;
  const std::size_t integer_start = i;
  while (i < token.size() && is_digit(token[i])) ++i;
  for (std::size_t k = integer_start; k < i && !significant; ++k) {
    if (token[k] != '0') {
      magnitude = static_cast<long long>(i - k) - 1;
      significant = true;
    }
  }
  if (i < token.size() && token[i] == '.') {
    const std::size_t fraction_start = ++i;
    while (i < token.size() && is_digit(token[i])) ++i;
    for (std::size_t k = fraction_start; k < i && !significant; ++k) {
      if (token[k] != '0') {
        magnitude = -static_cast<long long>(k - fraction_start) - 1;
        significant = true;
      }
    }
  }
  if (!significant) return false;
  long long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) ++i;
    for (; i < token.size() && is_digit(token[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

// Whether a number token overflows a double; anything malformed is left
// for the parser to refuse.
bool overflows(std::string_view token) {
  double value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc::result_out_of_range && end == token.data() + token.size() && beyond_largest(token);
}

Prepared prepare(std::string_view text) {
  Prepared out;
  out.text.reserve(text.size());
  const auto constant = [&](Constant kind, std::size_t& i, std::size_t length) {
    out.nulls.push_back(kind);
    out.text += "null";
    i += length;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = string_end(text, i);
      out.text.append(text.substr(i, end - i));
      i = end;
    } else if (starts_with_at(text, i, "null")) {
      constant(Constant::kNull, i, 4);
    } else if (starts_with_at(text, i, "NaN")) {
      constant(Constant::kNaN, i, 3);
    } else if (starts_with_at(text, i, "Infinity")) {
      constant(Constant::kPositiveInfinity, i, 8);
    } else if (starts_with_at(text, i, "-Infinity")) {
      constant(Constant::kNegativeInfinity, i, 9);
    } else if (c == '-' || is_digit(c)) {
      const std::size_t end = number_end(text, i);
      const std::string_view token = text.substr(i, end - i);
      if (overflows(token)) {
        constant(token.front() == '-' ? Constant::kNegativeInfinity : Constant::kPositiveInfinity, i, token.size());
      } else {
        out.text.append(token);
        i = end;
      }
    } else {
      out.text.push_back(c);
      ++i;
    }
  }
  return out;
}

// Builds the value as nlohmann parses; a repeated member overwrites the
// earlier value in its place. Only the innermost open container is ever
// appended to, so the pointers to the open ones stay valid.
class LenientHandler {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit LenientHandler(const std::vector<Constant>& nulls) : nulls_(nulls) {}

  bool null() {
    if (next_null_ >= nulls_.size()) return false;
    switch (nulls_[next_null_++]) {
      case Constant::kNull:
        return place(Value(nullptr)) != nullptr;
      case Constant::kNaN:
        return place(Value(std::numeric_limits<double>::quiet_NaN())) != nullptr;
      case Constant::kPositiveInfinity:
        return place(Value(std::numeric_limits<double>::infinity())) != nullptr;
      case Constant::kNegativeInfinity:
        return place(Value(-std::numeric_limits<double>::infinity())) != nullptr;
    }
    return false;
  }
  bool boolean(bool v) { return place(Value(v)) != nullptr; }
  bool number_integer(number_integer_t v) { return place(Value(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return place(Value(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t& /*text*/) { return place(Value(v)) != nullptr; }
  bool string(string_t& v) { return place(Value(std::move(v))) != nullptr; }
  bool binary(binary_t& /*v*/) { return false; }

  bool start_object(std::size_t /*elements*/) { return open(Value::object()); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

  Value take_root() { return std::move(root_); }

 private:
  Value* place(Value&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Value& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool open(Value&& container) {
    if (open_.size() >= json::kMaxDepth) return false;
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  const std::vector<Constant>& nulls_;
  std::size_t next_null_ = 0;
  std::vector<Value*> open_;
  std::string key_;
  Value root_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

json::Value parse_lenient_json(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // nlohmann would stop at a NUL byte and let what follows through.
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) {
    throw ValueError(std::string(kLenientJsonInvalid));
  }
  const Prepared prepared = prepare(text);
  LenientHandler handler(prepared.nulls);
  const bool ok = Value::sax_parse(prepared.text.data(), prepared.text.data() + prepared.text.size(), &handler,
                                   Value::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) throw ValueError(std::string(kLenientJsonInvalid));
  return handler.take_root();
}

}  // namespace elvarin::core
