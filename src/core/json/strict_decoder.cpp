// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder: nlohmann's lexer and parser underneath, our own SAX
// handler on top for what nlohmann lets through (duplicates, depth, BOM, NUL,
// NaN and Infinity telling apart from other syntax errors).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::core::json {
namespace {

enum class Failure { kNone, kAmbiguous, kNonFinite };

// Objects up to this size are checked for duplicates pair by pair; larger
// ones through a hash set, so a huge object stays linear.
constexpr std::size_t kPairwiseDuplicateLimit = 16;

bool has_duplicate_key(const std::pair<std::string, Value>* members, std::size_t count) {
  if (count <= kPairwiseDuplicateLimit) {
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[i].first == members[j].first) return true;
      }
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!seen.insert(members[i].first).second) return true;
  }
  return false;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_with_at(std::string_view bytes, std::size_t at, std::string_view literal) {
  return at <= bytes.size() && bytes.substr(at).substr(0, literal.size()) == literal;
}

// Builds the value while nlohmann parses. Arrays are filled in place (their
// storage does not move once allocated); object members are staged so each
// object is checked for duplicates when it closes and allocated at its exact
// size.
class StrictHandler {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  explicit StrictHandler(std::string_view bytes) : bytes_(bytes) {}

  bool null() { return place(Value(nullptr)); }
  bool boolean(bool v) { return place(Value(v)); }
  bool number_integer(number_integer_t v) { return place(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Value(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) {
    if (!std::isfinite(v)) return fail(Failure::kNonFinite);
    return place(Value(v));
  }
  bool string(string_t& v) { return place(Value(v)); }
  bool binary(binary_t& /*v*/) { return fail(Failure::kAmbiguous); }

  bool start_object(std::size_t /*elements*/) {
    if (frames_.size() >= kMaxDepth) return fail(Failure::kAmbiguous);
    frames_.push_back(Frame{nullptr, members_.size()});
    return true;
  }

  bool key(string_t& name) {
    members_.emplace_back(name, nullptr);
    return true;
  }

  bool end_object() {
    const std::size_t base = frames_.back().member_base;
    const std::size_t count = members_.size() - base;
    if (has_duplicate_key(members_.data() + base, count)) return fail(Failure::kAmbiguous);
    Value object(Value::value_t::object);
    auto& storage = object.get_ref<Value::object_t&>();
    storage.reserve(count);
    for (std::size_t i = base; i < members_.size(); ++i) {
      // The vector's own emplace_back: ordered_map's emplace searches for the key.
      static_cast<Value::object_t::Container&>(storage).emplace_back(std::move(members_[i].first),
                                                                     std::move(members_[i].second));
    }
    members_.resize(base);
    frames_.pop_back();
    return place(std::move(object));
  }

  bool start_array(std::size_t /*elements*/) {
    if (frames_.size() >= kMaxDepth) return fail(Failure::kAmbiguous);
    Value array(Value::value_t::array);
    auto* storage = &array.get_ref<Value::array_t&>();
    place(std::move(array));
    frames_.push_back(Frame{storage, 0});
    return true;
  }

  bool end_array() {
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& error) {
    // 406 is nlohmann's "number overflow": a literal such as 1e999.
    if (error.id == 406) return fail(Failure::kNonFinite);
    return fail(non_finite_literal_at(position) ? Failure::kNonFinite : Failure::kAmbiguous);
  }

  Failure failure() const { return failure_; }
  Value take_root() { return std::move(root_); }

 private:
  struct Frame {
    Value::array_t* array;    // null for an object
    std::size_t member_base;  // first staged member of an object
  };

  bool fail(Failure failure) {
    failure_ = failure;
    return false;
  }

  bool place(Value&& value) {
    if (frames_.empty()) {
      root_ = std::move(value);
    } else if (frames_.back().array != nullptr) {
      frames_.back().array->push_back(std::move(value));
    } else {
      members_.back().second = std::move(value);
    }
    return true;
  }

  // nlohmann stops at the first byte of NaN or Infinity, and at the "I" of
  // -Infinity. Those words are non-finite numbers only where a value may
  // stand: at the start, after "[" or ":", or after "," inside an array.
  bool non_finite_literal_at(std::size_t position) const {
    if (position == 0 || position > bytes_.size()) return false;
    std::size_t start = position - 1;
    if (start > 0 && starts_with_at(bytes_, start - 1, "-Infinity")) {
      --start;
    } else if (!starts_with_at(bytes_, start, "NaN") && !starts_with_at(bytes_, start, "Infinity")) {
      return false;
    }
    std::size_t before = start;
    while (before > 0 && is_json_space(bytes_[before - 1])) --before;
    if (before == 0) return frames_.empty();
    switch (bytes_[before - 1]) {
      case '[':
      case ':':
        return true;
      case ',':
        return !frames_.empty() && frames_.back().array != nullptr;
      default:
        return false;
    }
  }

  std::string_view bytes_;
  std::vector<Frame> frames_;
  std::vector<std::pair<std::string, Value>> members_;
  Value root_;
  Failure failure_ = Failure::kNone;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

Value parse_strict(std::string_view bytes, std::size_t max_bytes) {
  if (max_bytes == 0) throw ValueError(std::string(kSizeLimitNotPositive));
  if (bytes.size() > max_bytes) throw ValueError(std::string(kTooLarge));
  // nlohmann skips a byte-order mark and reads a NUL byte as the end of the
  // text, which would let trailing bytes through.
  if (bytes.empty() || bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ||
      std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
    throw ValueError(std::string(kAmbiguous));
  }
  StrictHandler handler(bytes);
  const bool ok = Value::sax_parse(bytes.data(), bytes.data() + bytes.size(), &handler, Value::input_format_t::json,
                                   /*strict=*/true,
                                   /*ignore_comments=*/false);
  if (!ok || handler.failure() != Failure::kNone) {
    throw ValueError(std::string(handler.failure() == Failure::kNonFinite ? kNonFinite : kAmbiguous));
  }
  return handler.take_root();
}

Value parse_strict(std::string_view bytes, long long max_bytes) {
  if (max_bytes <= 0) throw ValueError(std::string(kSizeLimitNotPositive));
  return parse_strict(bytes, static_cast<std::size_t>(max_bytes));
}

}  // namespace elvarin::core::json
