// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask::detail {
namespace {

// Windows-1252 at 0x80..0x9F; zero marks the five unassigned bytes.
constexpr std::array<char32_t, 32> kCp1252High = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr std::array<std::string_view, 9> kBlockTags = {"p", "br", "h1", "h2", "h3", "h4", "h5", "h6", "li"};

std::string lower_ascii(const xmlChar* name) {
  std::string lowered = name == nullptr ? std::string() : reinterpret_cast<const char*>(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lowered;
}

bool is_block_tag(std::string_view name) {
  return name == "tr" || name == "div" || std::find(kBlockTags.begin(), kBlockTags.end(), name) != kBlockTags.end();
}

bool is_ignored_tag(std::string_view name) { return name == "style" || name == "script"; }

// Collects the visible text while the parser reports it.
struct HtmlCollector {
  explicit HtmlCollector(std::size_t bound) : capacity(bound + 1) {}

  void append(std::u32string_view piece) {
    if (truncated) return;
    const std::size_t room = capacity - text.size();
    if (piece.size() > room) {
      text.append(piece.substr(0, room));
      truncated = true;
      return;
    }
    text.append(piece);
  }

  // Breaks before any text would be stripped anyway; the parser's implied
  // opening paragraph must not take room from the text.
  void break_block() {
    if (!text.empty()) append(U"\n\n");
  }

  std::size_t capacity;
  std::u32string text;
  bool truncated = false;
  int ignored_depth = 0;
  xmlParserCtxtPtr context = nullptr;
};

HtmlCollector& collector_of(void* user_data) {
  auto* context = static_cast<xmlParserCtxtPtr>(user_data);
  return *static_cast<HtmlCollector*>(context->_private);
}

void on_start(void* user_data, const xmlChar* name, const xmlChar**) {
  HtmlCollector& collector = collector_of(user_data);
  const std::string tag = lower_ascii(name);
  if (is_ignored_tag(tag)) {
    ++collector.ignored_depth;
    return;
  }
  if (collector.ignored_depth == 0 && is_block_tag(tag)) collector.break_block();
}

void on_end(void* user_data, const xmlChar* name) {
  HtmlCollector& collector = collector_of(user_data);
  const std::string tag = lower_ascii(name);
  if (is_ignored_tag(tag)) {
    if (collector.ignored_depth > 0) --collector.ignored_depth;
    return;
  }
  if (collector.ignored_depth == 0 && tag != "br" && is_block_tag(tag)) collector.break_block();
}

void on_text(void* user_data, const xmlChar* characters, int length) {
  HtmlCollector& collector = collector_of(user_data);
  if (collector.ignored_depth > 0 || collector.truncated || length <= 0) return;
  // The parser hands on UTF-8 it was given as UTF-8.
  collector.append(core::unicode::decode_lenient(
      std::string_view(reinterpret_cast<const char*>(characters), static_cast<std::size_t>(length))));
  if (collector.truncated) xmlStopParser(collector.context);
}

void drop_message(void*, const char*, ...) {}
void drop_structured(void*, xmlErrorPtr) {}

// CR LF and lone CR to LF; a run of two or more blank lines to one.
std::u32string tidy_lines(std::u32string_view text) {
  std::u32string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r') {
      unified.push_back(U'\n');
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  std::u32string out;
  out.reserve(unified.size());
  std::size_t i = 0;
  while (i < unified.size()) {
    if (unified[i] != U'\n') {
      out.push_back(unified[i++]);
      continue;
    }
    // Count further line feeds reached over blanks and tabs only.
    std::size_t end = i + 1;
    std::size_t further = 0;
    std::size_t probe = i + 1;
    while (true) {
      while (probe < unified.size() && (unified[probe] == U' ' || unified[probe] == U'\t')) ++probe;
      if (probe >= unified.size() || unified[probe] != U'\n') break;
      ++further;
      end = ++probe;
    }
    if (further >= 2) {
      out.append(U"\n\n");
      i = end;
    } else {
      out.push_back(U'\n');
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
  if (!core::unicode::is_valid_utf8(bytes)) return std::nullopt;
  return core::unicode::decode(bytes);
}

std::optional<std::u32string> decode_cp1252(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    if (value >= 0x80 && value <= 0x9F) {
      const char32_t mapped = kCp1252High[value - 0x80];
      if (mapped == 0) return std::nullopt;
      out.push_back(mapped);
    } else {
      out.push_back(value);
    }
  }
  return out;
}

std::optional<std::u32string> decode_utf16le(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  out.reserve(bytes.size() / 2);
  auto unit_at = [&](std::size_t index) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[index]) |
                                 (static_cast<unsigned char>(bytes[index + 1]) << 8));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char16_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

std::u32string decode_text_file(std::string_view bytes, std::string_view format_name) {
  if (auto text = decode_utf8(bytes)) return std::move(*text);
  if (auto text = decode_cp1252(bytes)) return std::move(*text);
  throw UnsupportedDocumentError("The " + std::string(format_name) +
                                 " document could not be decoded as UTF-8 or cp1252.");
}

HtmlText html_to_text(std::u32string_view markup, std::size_t bound) {
  silence_parser_diagnostics();
  const std::string utf8 = core::unicode::encode(markup);
  HtmlCollector collector(bound);

  htmlSAXHandler handler{};
  handler.startElement = on_start;
  handler.endElement = on_end;
  handler.characters = on_text;
  handler.cdataBlock = on_text;
  handler.warning = drop_message;
  handler.error = drop_message;
  handler.fatalError = drop_message;
  handler.initialized = XML_SAX2_MAGIC;
  handler.serror = drop_structured;
  htmlParserCtxtPtr context = htmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
  if (context == nullptr) throw std::bad_alloc();
  context->_private = &collector;
  context->userData = context;
  collector.context = context;
  htmlCtxtUseOptions(context, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                  HTML_PARSE_IGNORE_ENC);
  // Fed in slices, so a collector that is full stops the parse early.
  constexpr std::size_t kSlice = 1 << 16;
  std::size_t offset = 0;
  do {
    const std::size_t size = std::min(kSlice, utf8.size() - offset);
    const bool last = offset + size >= utf8.size();
    htmlParseChunk(context, utf8.data() + offset, static_cast<int>(size), last ? 1 : 0);
    offset += size;
    if (last || collector.truncated) break;
  } while (true);
  htmlFreeParserCtxt(context);

  std::u32string finished = tidy_lines(collector.text);
  std::u32string_view stripped = strip(finished);
  HtmlText result;
  result.truncated = collector.truncated || stripped.size() > bound;
  result.text = std::u32string(stripped.substr(0, bound));
  return result;
}

std::u32string_view strip(std::u32string_view text) noexcept { return core::unicode::trim(text); }

bool is_blank(std::u32string_view text) noexcept { return strip(text).empty(); }

std::string_view strip(std::string_view utf8) {
  // The code point of the `size` bytes at `at`, when they are exactly one.
  const auto space_at = [utf8](std::size_t at, std::size_t size) {
    const std::u32string point = core::unicode::decode_lenient(utf8.substr(at, size));
    return point.size() == 1 && point[0] != U'\uFFFD' && core::unicode::is_space(point[0]);
  };
  const auto sequence_bytes = [](unsigned char lead) -> std::size_t {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    return lead >= 0xE0 ? 3 : 2;
  };
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const std::size_t size = std::min(sequence_bytes(static_cast<unsigned char>(utf8[begin])), utf8.size() - begin);
    if (!space_at(begin, size)) break;
    begin += size;
  }
  std::size_t end = utf8.size();
  while (end > begin) {
    std::size_t at = end - 1;
    while (at > begin && end - at < 4 && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
    if (!space_at(at, end - at)) break;
    end = at;
  }
  return utf8.substr(begin, end - begin);
}

std::optional<std::size_t> valid_utf8_length(std::string_view utf8) noexcept {
  // Most text is ASCII, each byte a code point; one pass over all of it
  // (no early exit, so it runs wide) tells.
  unsigned char seen = 0;
  for (const char byte : utf8) seen |= static_cast<unsigned char>(byte);
  if (seen < 0x80) return utf8.size();
  if (!core::unicode::is_valid_utf8(utf8)) return std::nullopt;
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

std::size_t utf8_prefix_bytes(std::string_view utf8, std::size_t count) noexcept {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < utf8.size(); ++at) {
    if ((static_cast<unsigned char>(utf8[at]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return at;
}

BoundedJoiner::BoundedJoiner(std::string_view separator, std::size_t bound, const TextObserver* observer)
    : separator_(separator),
      separator_points_(valid_utf8_length(separator).value_or(separator.size())),
      bound_(bound),
      observer_(observer) {}

bool BoundedJoiner::add(std::string_view piece, std::size_t code_points) {
  if (full_) return false;
  // Room for the longest text there can be, taken at once: a block that
  // large is mapped and its pages taken only as they are written, where
  // growing would copy the text into fresh pages at every doubling.
  if (first_) text_.reserve(std::min(bound_, MAX_DOCUMENT_CHARS) * 4);
  const std::size_t start = text_.size();
  std::size_t room = bound_ - points_;
  const bool separated = !first_;
  first_ = false;
  const bool fits = (separated ? separator_points_ : 0) + code_points <= room;
  // Appended in place; the observer hears the addition as it lies in the text.
  if (separated) {
    const std::size_t taken = std::min(separator_points_, room);
    text_.append(separator_, 0, taken == separator_points_ ? separator_.size() : utf8_prefix_bytes(separator_, taken));
    room -= taken;
    points_ += taken;
  }
  const std::size_t taken = std::min(code_points, room);
  text_.append(piece.substr(0, taken == code_points ? piece.size() : utf8_prefix_bytes(piece, taken)));
  points_ += taken;
  const std::string_view addition = std::string_view(text_).substr(start);
  if (observer_ != nullptr && *observer_ && !addition.empty()) (*observer_)(addition);
  if (!fits) full_ = true;
  return fits;
}

}  // namespace elvarin::ask::detail
