// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// simdjson's On-Demand parser under our own tree builder. Whatever it is not
// sure to read as nlohmann's path does, it leaves to that path: any error of
// simdjson, a duplicate member name, nesting past the limit, a top-level
// scalar. Numbers need no fallback of their own: simdjson refuses integers
// beyond 64 bits and numbers past the double range, and rounds every other
// number correctly, as strtod under nlohmann does; the sign of an integer
// picks its kind.
#include "core/json/fast_decoder.h"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/member_names.h"
#include "core/json/padded_text.h"

namespace elvarin::core::json {
namespace {

namespace ondemand = simdjson::ondemand;
using simdjson::error_code;

static_assert(kParsePadding >= simdjson::SIMDJSON_PADDING);

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the tree while On-Demand walks the text. Finished values of every
// open container wait in one shared stack, and so do member names (views
// into the parser's string buffer), so each container is allocated once at
// its exact size when it closes, and each object is checked for duplicates
// then. Any error code only means the text goes to nlohmann's path.
class Builder {
 public:
  error_code add_array(ondemand::array array) {
    if (++depth_ > kMaxDepth) return simdjson::DEPTH_ERROR;
    const std::size_t base = values_.size();
    for (auto element : array) {
      ondemand::value value;
      if (const error_code error = std::move(element).get(value)) return error;
      if (const error_code error = add(value)) return error;
    }
    Value built(Value::value_t::array);
    built.get_ref<Value::array_t&>().assign(
        std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(base)),
        std::make_move_iterator(values_.end()));
    values_.resize(base);
    values_.push_back(std::move(built));
    --depth_;
    return simdjson::SUCCESS;
  }

  error_code add_object(ondemand::object object) {
    if (++depth_ > kMaxDepth) return simdjson::DEPTH_ERROR;
    const std::size_t base = values_.size();
    const std::size_t name_base = names_.size();
    for (auto member : object) {
      ondemand::field field;
      if (const error_code error = std::move(member).get(field)) return error;
      std::string_view name;
      if (const error_code error = field.unescaped_key().get(name)) return error;
      names_.push_back(name);
      if (const error_code error = add(field.value())) return error;
    }
    const std::size_t count = names_.size() - name_base;
    if (has_duplicate_name(count, [&](std::size_t i) { return names_[name_base + i]; })) {
      return simdjson::INCORRECT_TYPE;
    }
    Value built(Value::value_t::object);
    auto& members = static_cast<Value::object_t::Container&>(built.get_ref<Value::object_t&>());
    members.reserve(count);
    for (std::size_t i = 0; i < count; ++i) members.emplace_back(names_[name_base + i], std::move(values_[base + i]));
    values_.resize(base);
    names_.resize(name_base);
    values_.push_back(std::move(built));
    --depth_;
    return simdjson::SUCCESS;
  }

  Value take_root() { return std::move(values_.back()); }

 private:
  error_code add(ondemand::value& value) {
    ondemand::json_type type;
    if (const error_code error = value.type().get(type)) return error;
    switch (type) {
      case ondemand::json_type::array: {
        ondemand::array array;
        if (const error_code error = value.get_array().get(array)) return error;
        return add_array(array);
      }
      case ondemand::json_type::object: {
        ondemand::object object;
        if (const error_code error = value.get_object().get(object)) return error;
        return add_object(object);
      }
      case ondemand::json_type::number:
        return add_number(value);
      case ondemand::json_type::string: {
        std::string_view text;
        if (const error_code error = value.get_string().get(text)) return error;
        values_.emplace_back(text);
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::boolean: {
        bool flag = false;
        if (const error_code error = value.get_bool().get(flag)) return error;
        values_.emplace_back(flag);
        return simdjson::SUCCESS;
      }
      case ondemand::json_type::null: {
        bool is_null = false;
        if (const error_code error = value.is_null().get(is_null)) return error;
        if (!is_null) return simdjson::N_ATOM_ERROR;
        values_.emplace_back(nullptr);
        return simdjson::SUCCESS;
      }
    }
    return simdjson::INCORRECT_TYPE;
  }

  // nlohmann reads an integer without a sign as unsigned and one with a
  // sign as signed ("-0" too); a fraction or an exponent makes a float.
  // Each kind through its own getter: simdjson 3.0's get_number() answers
  // 0 for a float of more than 19 digits.
  error_code add_number(ondemand::value& value) {
    ondemand::number_type type;
    if (const error_code error = value.get_number_type().get(type)) return error;
    switch (type) {
      case ondemand::number_type::signed_integer: {
        std::int64_t integer = 0;
        if (const error_code error = value.get_int64().get(integer)) return error;
        if (integer < 0 || (integer == 0 && value.is_negative())) {
          values_.emplace_back(integer);
        } else {
          values_.emplace_back(static_cast<std::uint64_t>(integer));
        }
        return simdjson::SUCCESS;
      }
      case ondemand::number_type::unsigned_integer: {
        std::uint64_t integer = 0;
        if (const error_code error = value.get_uint64().get(integer)) return error;
        values_.emplace_back(integer);
        return simdjson::SUCCESS;
      }
      case ondemand::number_type::floating_point_number: {
        // simdjson checks the form; the value comes from std::from_chars,
        // as simdjson 3.0 misreads some long fractions ("0.000" and more
        // than 19 digits).
        double checked = 0;
        if (const error_code error = value.get_double().get(checked)) return error;
        const std::string_view token = value.raw_json_token();
        double number = 0;
        if (std::from_chars(token.data(), token.data() + token.size(), number).ec != std::errc()) {
          return simdjson::NUMBER_ERROR;
        }
        values_.emplace_back(number);
        return simdjson::SUCCESS;
      }
    }
    return simdjson::NUMBER_ERROR;
  }

  std::vector<Value> values_;
  std::vector<std::string_view> names_;
  std::size_t depth_ = 0;
};

std::optional<Value> decode(simdjson::padded_string_view text) {
  ondemand::parser parser;
  ondemand::document document;
  if (parser.iterate(text).get(document)) return std::nullopt;
  ondemand::json_type type;
  if (document.type().get(type)) return std::nullopt;
  Builder builder;
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    if (document.get_array().get(array) || builder.add_array(array)) return std::nullopt;
  } else if (type == ondemand::json_type::object) {
    ondemand::object object;
    if (document.get_object().get(object) || builder.add_object(object)) return std::nullopt;
  } else {
    // Top-level scalars stay with nlohmann: simdjson 3.0 does not look past
    // a top-level string for more text.
    return std::nullopt;
  }
  // Anything after the top-level value is more text.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return std::nullopt;
  return builder.take_root();
}

}  // namespace

std::optional<Value> decode_fast(std::string_view bytes, std::size_t readable) {
  // simdjson would skip a byte-order mark.
  if (bytes.empty() || bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) return std::nullopt;
  if (readable >= bytes.size() && readable - bytes.size() >= kParsePadding) {
    return decode(simdjson::padded_string_view(bytes.data(), bytes.size(), readable));
  }
  const simdjson::padded_string copy(bytes.data(), bytes.size());
  return decode(copy);
}

}  // namespace elvarin::core::json
