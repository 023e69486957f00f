// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/copy/copy_template.h"

#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "core/copy/copy_errors.h"

namespace elvarin::core {
namespace {

// One piece of a text: literal text, or a placeholder name.
struct Segment {
  std::string_view text;
  bool is_field = false;
};

// Splits a text by the brace grammar of format strings. Table texts are
// checked to be well formed, so the errors below guard hand edits only.
std::vector<Segment> parse_template(std::string_view text) {
  std::vector<Segment> segments;
  std::size_t literal_start = 0;
  std::size_t i = 0;
  auto flush_literal = [&](std::size_t end) {
    if (end > literal_start) segments.push_back({text.substr(literal_start, end - literal_start)});
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c != '{' && c != '}') {
      ++i;
      continue;
    }
    const bool doubled = i + 1 < text.size() && text[i + 1] == c;
    if (doubled) {
      // Keep one brace of the pair as literal text.
      flush_literal(i + 1);
      i += 2;
      literal_start = i;
      continue;
    }
    if (c == '}') throw ValueError("Single '}' encountered in format string");
    const std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos) throw ValueError("Single '{' encountered in format string");
    if (text[close] == '{') throw ValueError("unexpected '{' in field name");
    flush_literal(i);
    segments.push_back({text.substr(i + 1, close - i - 1), true});
    i = close + 1;
    literal_start = i;
  }
  flush_literal(text.size());
  return segments;
}

void append_value(std::string& out, const CopyFieldValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    out += *s;
  } else {
    out += std::to_string(std::get<std::int64_t>(value));
  }
}

}  // namespace

std::string fill_copy_template(std::string_view key, std::string_view text, const CopyFields& fields) {
  const std::vector<Segment> segments = parse_template(text);

  // std::set and std::map order std::string bytewise, which for UTF-8 is
  // code-point order.
  std::set<std::string, std::less<>> declared;
  for (const auto& segment : segments) {
    if (segment.is_field) declared.emplace(segment.text);
  }
  std::vector<std::string> missing;
  for (const auto& name : declared) {
    if (!fields.contains(name)) missing.push_back(name);
  }
  if (!missing.empty()) throw MissingCopyFieldError(std::string(key), std::move(missing));
  std::vector<std::string> unknown;
  for (const auto& [name, value] : fields) {
    if (!declared.contains(name)) unknown.push_back(name);
  }
  if (!unknown.empty()) throw UnknownCopyFieldError(std::string(key), std::move(unknown));

  std::string out;
  out.reserve(text.size());
  for (const auto& segment : segments) {
    if (segment.is_field) {
      append_value(out, fields.find(segment.text)->second);
    } else {
      out += segment.text;
    }
  }
  return out;
}

}  // namespace elvarin::core
