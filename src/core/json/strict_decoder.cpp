// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder: nlohmann's lexer and parser underneath, our own SAX
// handler on top for what nlohmann lets through (duplicates, depth, BOM, NUL,
// NaN and Infinity telling apart from other syntax errors). One decoder for
// both trees: Value, and SecretValue for documents that carry secrets. A
// Value is first tried through the fast path (fast_decoder.h); this decoder
// has the last word on every text that path leaves.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json/fast_decoder.h"
#include "core/json/json.h"
#include "core/json/member_names.h"
#include "core/json/padded_text.h"
#include "core/json/secret_value.h"

namespace elvarin::core::json {
namespace {

enum class Failure { kNone, kAmbiguous, kNonFinite };

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_with_at(std::string_view bytes, std::size_t at, std::string_view literal) {
  return at <= bytes.size() && bytes.substr(at).substr(0, literal.size()) == literal;
}

// Builds the value while nlohmann parses. Arrays are filled in place (their
// storage does not move once allocated); object members are staged so each
// object is checked for duplicates when it closes and allocated at its exact
// size. The staging shares the tree's allocator, so staged secret names are
// wiped as the tree's are.
template <class Json>
class StrictHandler {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit StrictHandler(std::string_view bytes) : bytes_(bytes) {}

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return place(Json(v)); }
  // A template: nlohmann's binary reader, compiled in beside the JSON
  // parser, passes a std::string here whatever the tree's string type.
  template <class Text>
  bool number_float(number_float_t v, const Text& /*text*/) {
    if (!std::isfinite(v)) return fail(Failure::kNonFinite);
    return place(Json(v));
  }
  // Copied on purpose: the text is nlohmann's token buffer, which keeps its
  // capacity for the next token. Taking it makes the lexer grow a fresh
  // buffer for every string, and the tree keeps that growth's slack.
  bool string(string_t& v) { return place(Json(v)); }
  bool binary(binary_t& /*v*/) { return fail(Failure::kAmbiguous); }

  bool start_object(std::size_t /*elements*/) {
    if (frames_.size() >= kMaxDepth) return fail(Failure::kAmbiguous);
    frames_.push_back(Frame{nullptr, members_.size()});
    return true;
  }

  bool key(string_t& name) {
    members_.emplace_back(name, nullptr);  // copied, as string() says
    return true;
  }

  bool end_object() {
    const std::size_t base = frames_.back().member_base;
    const std::size_t count = members_.size() - base;
    if (has_duplicate_name(count, [&](std::size_t i) -> const string_t& { return members_[base + i].first; })) {
      return fail(Failure::kAmbiguous);
    }
    Json object(Json::value_t::object);
    auto& storage = object.template get_ref<typename Json::object_t&>();
    storage.reserve(count);
    for (std::size_t i = base; i < members_.size(); ++i) {
      // The vector's own emplace_back: ordered_map's emplace searches for the key.
      static_cast<typename Json::object_t::Container&>(storage).emplace_back(std::move(members_[i].first),
                                                                             std::move(members_[i].second));
    }
    members_.resize(base);
    frames_.pop_back();
    return place(std::move(object));
  }

  bool start_array(std::size_t /*elements*/) {
    if (frames_.size() >= kMaxDepth) return fail(Failure::kAmbiguous);
    Json array(Json::value_t::array);
    auto* storage = &array.template get_ref<typename Json::array_t&>();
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
  Json take_root() { return std::move(root_); }

 private:
  struct Frame {
    typename Json::array_t* array;  // null for an object
    std::size_t member_base;        // first staged member of an object
  };
  using Member = std::pair<string_t, Json>;
  using MemberAllocator =
      typename std::allocator_traits<typename Json::object_t::allocator_type>::template rebind_alloc<Member>;

  bool fail(Failure failure) {
    failure_ = failure;
    return false;
  }

  bool place(Json&& value) {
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
  std::vector<Member, MemberAllocator> members_;
  Json root_;
  Failure failure_ = Failure::kNone;
};

// One input byte that zeroes itself when destroyed. nlohmann's lexer keeps
// the raw bytes since the last string, number or literal began, in a
// std::vector of the input's character type that grows and is freed without
// a wipe; read through this type, every byte of that copy is wiped where it
// dies. The lexer reads a byte only through its int_type; it turns one into
// a narrow character only to quote those bytes in its error text, built in
// plain strings, so there it gets a placeholder. The standard library's
// generic char_traits serve the type.
class SelfWipingByte {
 public:
  SelfWipingByte() noexcept = default;
  template <std::integral T>
  explicit SelfWipingByte(T value) noexcept : value_(static_cast<unsigned char>(value)) {}
  SelfWipingByte(const SelfWipingByte&) noexcept = default;
  SelfWipingByte& operator=(const SelfWipingByte&) noexcept = default;
  // A volatile store: an ordinary one to a dying object may be dropped.
  ~SelfWipingByte() { *static_cast<volatile unsigned char*>(&value_) = 0; }

  explicit operator unsigned long() const noexcept { return value_; }
  explicit operator char() const noexcept { return kPlaceholder; }
  explicit operator unsigned char() const noexcept { return kPlaceholder; }
  friend bool operator==(const SelfWipingByte& a, const SelfWipingByte& b) noexcept = default;

 private:
  static constexpr char kPlaceholder = '?';
  unsigned char value_ = 0;
};
static_assert(sizeof(SelfWipingByte) == 1, "nlohmann reads wider types as UTF-16 or UTF-32");
// Every byte value stays apart from eof().
static_assert(std::is_same_v<std::char_traits<SelfWipingByte>::int_type, unsigned long>);

// The text read as SelfWipingBytes.
class SelfWipingInput {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = SelfWipingByte;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = SelfWipingByte;

  explicit SelfWipingInput(const char* at) noexcept : at_(at) {}
  SelfWipingByte operator*() const noexcept { return SelfWipingByte(*at_); }
  SelfWipingInput& operator++() noexcept {
    ++at_;
    return *this;
  }
  friend bool operator==(const SelfWipingInput& a, const SelfWipingInput& b) noexcept = default;

 private:
  const char* at_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The checks before any parsing, the same for every path.
void check_before_parsing(std::string_view bytes, std::size_t max_bytes) {
  if (max_bytes == 0) throw ValueError(std::string(kSizeLimitNotPositive));
  if (bytes.size() > max_bytes) throw ValueError(std::string(kTooLarge));
  // nlohmann skips a byte-order mark and reads a NUL byte as the end of the
  // text, which would let trailing bytes through.
  if (bytes.empty() || bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ||
      std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) {
    throw ValueError(std::string(kAmbiguous));
  }
}

// Input is what the lexer reads the bytes as: const char* for Value,
// SelfWipingInput for SecretValue. The checks before parsing are done.
template <class Json, class Input>
Json parse_checked(std::string_view bytes) {
  StrictHandler<Json> handler(bytes);
  const bool ok =
      Json::sax_parse(Input(bytes.data()), Input(bytes.data() + bytes.size()), &handler, Json::input_format_t::json,
                      /*strict=*/true,
                      /*ignore_comments=*/false);
  if (!ok || handler.failure() != Failure::kNone) {
    throw ValueError(std::string(handler.failure() == Failure::kNonFinite ? kNonFinite : kAmbiguous));
  }
  return handler.take_root();
}

}  // namespace

Value parse_strict(std::string_view bytes, std::size_t max_bytes) {
  return parse_strict_padded(bytes, bytes.size(), max_bytes);
}

Value parse_strict(std::string_view bytes, long long max_bytes) {
  if (max_bytes <= 0) throw ValueError(std::string(kSizeLimitNotPositive));
  return parse_strict(bytes, static_cast<std::size_t>(max_bytes));
}

Value parse_strict_padded(std::string_view bytes, std::size_t readable, std::size_t max_bytes) {
  check_before_parsing(bytes, max_bytes);
  if (std::optional<Value> fast = decode_fast(bytes, readable)) return std::move(*fast);
  return parse_checked<Value, const char*>(bytes);
}

Value parse_strict_without_fast_path(std::string_view bytes, std::size_t max_bytes) {
  check_before_parsing(bytes, max_bytes);
  return parse_checked<Value, const char*>(bytes);
}

SecretValue parse_strict_secret(std::string_view bytes, std::size_t max_bytes) {
  check_before_parsing(bytes, max_bytes);
  return parse_checked<SecretValue, SelfWipingInput>(bytes);
}

}  // namespace elvarin::core::json
