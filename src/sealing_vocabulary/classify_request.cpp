// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/classify_request.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "core/unicode.h"
#include "core/url.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;

// "*" stands for exactly one segment of any content.
struct Route {
  std::string_view method;
  std::vector<std::string_view> segments;
  std::vector<FieldKind> fields;
};

const std::vector<Route>& routes() {
  static const std::vector<Route> kTable = {
      {"POST", {"v1", "meetings"}, {FieldKind::TITLE}},
      {"PATCH", {"v1", "meetings", "*"}, {FieldKind::TITLE, FieldKind::SPEAKER_RENAMES}},
      {"PATCH", {"v1", "meetings", "*", "transcript"}, {FieldKind::CORRECTION_TEXT}},
      {"GET", {"v1", "search"}, {FieldKind::SEARCH_QUERY}},
      {"POST", {"v1", "folders"}, {FieldKind::FOLDER_NAME}},
      {"PATCH", {"v1", "folders", "*"}, {FieldKind::FOLDER_NAME}},
  };
  return kTable;
}

// %XX escapes become their bytes; a malformed escape stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  core::percent_decode_into(text, out);
  return out;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Leading and trailing slashes removed, then split at "/".
std::vector<std::string_view> split_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Split as written, then each segment decoded: an id holding an encoded
// "/" stays one segment, as the client meant it.
std::vector<std::string> segments_as_sent(std::string_view path_part) {
  std::vector<std::string> segments;
  for (const std::string_view segment : split_path(path_part)) segments.push_back(percent_decode(segment));
  return segments;
}

// Decoded whole, then split: how a server that decodes before routing
// reads it, so an encoded "/" cannot hide a guarded route either.
std::vector<std::string> segments_as_decoded(std::string_view path_part) {
  const std::string decoded = percent_decode(path_part);
  std::vector<std::string> segments;
  for (const std::string_view segment : split_path(decoded)) segments.emplace_back(segment);
  return segments;
}

const Route* find_route(std::string_view method, const std::vector<std::string>& segments) {
  const std::string upper = upper_ascii(method);
  for (const Route& route : routes()) {
    if (route.method != upper || route.segments.size() != segments.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      match = route.segments[i] == "*" || route.segments[i] == segments[i];
    }
    if (match) return &route;
  }
  return nullptr;
}

// The guarded fields of every route the path reads as, each route in its
// own order, the reading as sent first; empty when no reading is guarded.
std::vector<FieldKind> route_fields(std::string_view method, std::string_view path_part) {
  std::vector<FieldKind> fields;
  for (const std::vector<std::string>& segments : {segments_as_sent(path_part), segments_as_decoded(path_part)}) {
    const Route* route = find_route(method, segments);
    if (route == nullptr) continue;
    for (const FieldKind field : route->fields) {
      if (std::find(fields.begin(), fields.end(), field) == fields.end()) fields.push_back(field);
    }
  }
  return fields;
}

bool present_not_null(const Value& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && !it->is_null();
}

bool body_carries(const Value& body, FieldKind field) {
  if (!body.is_object()) return false;
  switch (field) {
    case FieldKind::TITLE:
      return present_not_null(body, "title");
    case FieldKind::SPEAKER_RENAMES:
      return body.contains("speaker_renames");
    case FieldKind::FOLDER_NAME:
      return present_not_null(body, "name");
    case FieldKind::CORRECTION_TEXT: {
      const auto corrections = body.find("corrections");
      if (corrections == body.end() || !corrections->is_array()) return false;
      return std::any_of(corrections->begin(), corrections->end(),
                         [](const Value& item) { return item.is_object() && present_not_null(item, "text"); });
    }
    case FieldKind::SEARCH_QUERY:
      return false;
  }
  return false;
}

std::uint32_t read_unit(std::span<const unsigned char> bytes, std::size_t at, std::size_t width, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::uint32_t byte = bytes[at + (big ? i : width - 1 - i)];
    value = (value << 8) | byte;
  }
  return value;
}

// The code units of a UTF-16 or UTF-32 text as UTF-8; none on a malformed
// unit, a lone surrogate or a stray tail.
std::optional<std::string> transcode(std::span<const unsigned char> bytes, std::size_t width, bool big) {
  if (bytes.size() % width != 0) return std::nullopt;
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    std::uint32_t unit = read_unit(bytes, at, width, big);
    if (width == 2 && unit >= 0xD800 && unit <= 0xDBFF) {
      if (at + 2 >= bytes.size()) return std::nullopt;
      const std::uint32_t low = read_unit(bytes, at + 2, 2, big);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      return std::nullopt;
    }
    core::unicode::append_utf8(out, static_cast<char32_t>(unit));
  }
  return out;
}

// JSON bytes to UTF-8 text, telling the encoding the way JSON readers do:
// a byte-order mark, else the pattern of zero bytes at the start.
std::optional<std::string> to_utf8(std::string_view raw) {
  const std::span<const unsigned char> b(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  auto starts = [&](std::initializer_list<unsigned char> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (starts({0x00, 0x00, 0xFE, 0xFF})) return transcode(b.subspan(4), 4, true);
  if (starts({0xFF, 0xFE, 0x00, 0x00})) return transcode(b.subspan(4), 4, false);
  if (starts({0xFE, 0xFF})) return transcode(b.subspan(2), 2, true);
  if (starts({0xFF, 0xFE})) return transcode(b.subspan(2), 2, false);
  if (starts({0xEF, 0xBB, 0xBF})) return std::string(raw.substr(3));
  if (b.size() >= 4) {
    if (b[0] == 0) return b[1] != 0 ? transcode(b, 2, true) : transcode(b, 4, true);
    if (b[1] == 0) return (b[2] != 0 || b[3] != 0) ? transcode(b, 2, false) : transcode(b, 4, false);
  } else if (b.size() == 2) {
    if (b[0] == 0) return transcode(b, 2, true);
    if (b[1] == 0) return transcode(b, 2, false);
  }
  return std::string(raw);
}

std::optional<Value> decode_raw_body(std::string_view raw) {
  try {
    const std::optional<std::string> text = to_utf8(raw);
    if (!text) return std::nullopt;
    return core::json::parse_strict(*text, std::max<std::size_t>(text->size(), 1));
  } catch (...) {
    // Any failure to read the body counts as carrying everything.
    return std::nullopt;
  }
}

// A URL query string carries the name "q": pairs split at "&", names with
// "+" as a blank and percent escapes decoded, names without "=" kept.
bool query_text_has_q(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!pair.empty()) {
      std::string name(pair.substr(0, pair.find('=')));
      std::replace(name.begin(), name.end(), '+', ' ');
      if (percent_decode(name) == "q") return true;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return false;
}

bool params_have_q(const RequestParams& params) {
  if (const auto* pairs = std::get_if<QueryPairs>(&params)) {
    return std::any_of(pairs->begin(), pairs->end(), [](const auto& pair) { return pair.first == "q"; });
  }
  return query_text_has_q(std::get<std::string>(params));
}

}  // namespace

std::vector<FieldKind> classify_request(std::string_view method, std::string_view path,
                                        const core::json::Value* json_body, std::optional<std::string_view> content,
                                        const RequestParams* params) {
  std::string_view without_fragment = path.substr(0, path.find('#'));
  const std::size_t question = without_fragment.find('?');
  const std::string_view path_part = without_fragment.substr(0, question);
  const std::optional<std::string_view> path_query =
      question == std::string_view::npos ? std::nullopt
                                         : std::optional<std::string_view>(without_fragment.substr(question + 1));

  const std::vector<FieldKind> fields = route_fields(method, path_part);
  if (fields.empty()) return {};

  std::vector<bool> present(fields.size(), false);
  auto mark_body = [&](const Value& body) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (body_carries(body, fields[i])) present[i] = true;
    }
  };
  if (json_body != nullptr) mark_body(*json_body);
  if (content) {
    const std::optional<Value> decoded = decode_raw_body(*content);
    if (!decoded) return fields;
    mark_body(*decoded);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] != FieldKind::SEARCH_QUERY) continue;
    if ((params != nullptr && params_have_q(*params)) || (path_query && query_text_has_q(*path_query))) {
      present[i] = true;
    }
  }

  std::vector<FieldKind> carried;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (present[i]) carried.push_back(fields[i]);
  }
  return carried;
}

}  // namespace elvarin::sealing
