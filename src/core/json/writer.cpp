// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// One serializer for every output form; it writes what Python's json module
// writes for the same options, byte for byte.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/escape.h"
#include "core/json/float_text.h"
#include "core/json/json.h"

namespace elvarin::core::json {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  const std::array<char, 6> escape = unit_escape(unit);
  out.append(escape.data(), escape.size());
}

// Length of the UTF-8 sequence at text[i] and its code point; throws on
// malformed text without repeating it.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& code_point) {
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
  if (n <= 0) throw ValueError("The JSON value holds text that is not valid UTF-8.");
  code_point = static_cast<char32_t>(cp);
  return static_cast<std::size_t>(n);
}

class Writer {
 public:
  Writer(const DumpOptions& options, std::string& out) : options_(options), out_(out) {}

  void write(const Value& value, int level) {
    switch (value.type()) {
      case Value::value_t::null:
        out_.append("null");
        return;
      case Value::value_t::boolean:
        out_.append(value.get<bool>() ? "true" : "false");
        return;
      case Value::value_t::number_integer:
        append_integer(value.get<Value::number_integer_t>());
        return;
      case Value::value_t::number_unsigned:
        append_integer(value.get<Value::number_unsigned_t>());
        return;
      case Value::value_t::number_float:
        append_number(value.get<double>());
        return;
      case Value::value_t::string:
        append_string(value.get_ref<const Value::string_t&>());
        return;
      case Value::value_t::array:
        write_array(value.get_ref<const Value::array_t&>(), level);
        return;
      case Value::value_t::object:
        write_object(value.get_ref<const Value::object_t&>(), level);
        return;
      case Value::value_t::binary:
      case Value::value_t::discarded:
        throw TypeError("The JSON value holds a type that has no JSON form.");
    }
  }

 private:
  template <typename Integer>
  void append_integer(Integer number) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
  }

  void append_number(double number) {
    if (!std::isfinite(number)) throw ValueError("Out of range float values are not JSON compliant.");
    append_float(out_, number);
  }

  void append_string(std::string_view text) {
    out_.push_back('"');
    std::size_t run = 0;  // start of bytes still to copy as they are
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
        ++i;
        continue;
      }
      if (c >= 0x80) {
        char32_t code_point = 0;
        const std::size_t length = decode_at(text, i, code_point);
        if (!options_.ensure_ascii) {
          i += length;
          continue;
        }
        out_.append(text.substr(run, i - run));
        if (code_point >= 0x10000) {
          const auto offset = static_cast<unsigned>(code_point - 0x10000);
          append_u_escape(out_, 0xD800 + (offset >> 10));
          append_u_escape(out_, 0xDC00 + (offset & 0x3FF));
        } else {
          append_u_escape(out_, static_cast<unsigned>(code_point));
        }
        i += length;
        run = i;
        continue;
      }
      // DEL stays itself unless every byte must be ASCII-printable.
      if (c == 0x7F && !options_.ensure_ascii) {
        ++i;
        continue;
      }
      out_.append(text.substr(run, i - run));
      if (const char e = short_escape(c)) {
        out_.push_back('\\');
        out_.push_back(e);
      } else {
        append_u_escape(out_, c);
      }
      ++i;
      run = i;
    }
    out_.append(text.substr(run));
    out_.push_back('"');
  }

  void new_line(int level) {
    if (options_.indent < 0) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(options_.indent) * static_cast<std::size_t>(level), ' ');
  }

  void write_array(const Value::array_t& items, int level) {
    if (items.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_.append(options_.item_separator);
      new_line(level + 1);
      write(items[i], level + 1);
    }
    new_line(level);
    out_.push_back(']');
  }

  void write_object(const Value::object_t& members, int level) {
    if (members.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    if (options_.sort_keys) {
      std::vector<const Value::object_t::value_type*> order;
      order.reserve(members.size());
      for (const auto& member : members) order.push_back(&member);
      // std::string compares bytes as unsigned: UTF-8 byte order is code point order.
      std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
      for (std::size_t i = 0; i < order.size(); ++i) write_member(*order[i], i, level);
    } else {
      std::size_t i = 0;
      for (const auto& member : members) write_member(member, i++, level);
    }
    new_line(level);
    out_.push_back('}');
  }

  void write_member(const Value::object_t::value_type& member, std::size_t index, int level) {
    if (index > 0) out_.append(options_.item_separator);
    new_line(level + 1);
    append_string(member.first);
    out_.append(options_.key_separator);
    write(member.second, level + 1);
  }

  const DumpOptions& options_;
  std::string& out_;
};

}  // namespace

std::string dump(const Value& value, const DumpOptions& options) {
  std::string out;
  Writer(options, out).write(value, 0);
  return out;
}

}  // namespace elvarin::core::json
