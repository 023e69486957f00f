// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/word_writer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libxml/xmlwriter.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"
#include "core/unicode.h"
#include "core/wipe.h"
#include "document_export/memory_zip.h"

namespace elvarin::document_export {
namespace {

constexpr std::string_view kLatinFont = "Calibri";
constexpr std::string_view kNavy = "17395C";
constexpr std::string_view kGray = "5B6F7F";
constexpr std::string_view kGreen = "2E6B60";
constexpr std::string_view kInk = "17283A";
constexpr std::string_view kTableHeaderFill = "EEF3F5";
constexpr std::string_view kHeaderText = "ELVARIN  /  MEETING ARTIFACT";
constexpr std::string_view kFooterText = "Elvarin  |  Page ";
// 2001-01-01T00:00:00Z, stamped on every zip member so renders are identical.
constexpr time_t kFixedMemberTime = 978307200;

constexpr std::string_view kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelBase = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The lengths of the Word look, in twips (twentieths of a point) and
// half-points.
constexpr int kPageWidth = 12240;
constexpr int kPageHeight = 15840;
constexpr int kMargin = 1440;
constexpr int kHeaderDistance = 708;
constexpr int kListIndentStep = 360;
constexpr int kAnswerIndent = 288;
constexpr int kColumnWidths[] = {5904, 1728, 1728};
constexpr int kTableWidth = 9360;
constexpr int kTableIndent = 120;
constexpr int kBaseAbstractId = 0;
constexpr int kBaseNumberingId = 1;
constexpr int kBulletAbstractId = kBaseAbstractId + 1;
constexpr int kBulletNumberingId = kBaseNumberingId + 1;

// Every text the writer copies may be a secret (decrypted notes, recovery
// words): its own strings give their blocks back zeroed.
using Text = std::basic_string<char, std::char_traits<char>, core::ZeroingAllocator<char>>;

// The code points of a text, zeroed when they go (decode never regrows).
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : value_(core::unicode::decode(text)) {}
  CodePoints(const CodePoints&) = delete;
  CodePoints& operator=(const CodePoints&) = delete;
  ~CodePoints() { core::wipe_bytes(value_.data(), value_.capacity() * sizeof(char32_t)); }
  const std::u32string& get() const noexcept { return value_; }

 private:
  std::u32string value_;
};

int twips(double points) { return static_cast<int>(points * 20 + 0.5); }
int half_points(double points) { return static_cast<int>(points * 2 + 0.5); }

// --- text check ---------------------------------------------------------

bool xml_can_carry(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

void check_text(std::string_view text) {
  if (!core::unicode::is_valid_utf8(text)) throw ExportRefusal("text is not valid UTF-8; refusing to render");
  const CodePoints code_points(text);
  for (const char32_t c : code_points.get()) {
    if (!xml_can_carry(c)) {
      throw ExportRefusal(
          fmt::format("text contains U+{:04X}, which XML cannot carry; refusing to render", static_cast<unsigned>(c)));
    }
  }
}

void check_optional(const std::optional<std::string>& text) {
  if (text) check_text(*text);
}

void check_blocks(const std::vector<Block>& blocks);

void check_block(const Block& block) {
  if (block.valueless_by_exception()) throw ExportRefusal("unsupported block type (empty); refusing to render");
  for_each_block_text(block, check_text);
  if (const auto* section = std::get_if<Section>(&block)) check_blocks(section->blocks);
}

void check_blocks(const std::vector<Block>& blocks) {
  for (const Block& block : blocks) check_block(block);
}

void check_document(const Document& document) {
  check_optional(document.kicker);
  if (document.title && !document.title->empty()) check_text(*document.title);
  check_optional(document.meta_line);
  for (const std::string& name : document.participants) check_text(name);
  for (const Section& section : document.sections) {
    check_text(section.title);
    check_blocks(section.blocks);
  }
}

// --- XML ----------------------------------------------------------------

struct WriterFree {
  void operator()(xmlTextWriter* writer) const noexcept { xmlFreeTextWriter(writer); }
};
struct BufferFree {
  void operator()(xmlBuffer* buffer) const noexcept {
    core::wipe_bytes(const_cast<xmlChar*>(xmlBufferContent(buffer)), static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
  }
};

// Room for a whole part up front, so the buffer rarely regrows (libxml2
// frees an outgrown block without zeroing it).
constexpr std::size_t kPartBufferSize = 64 * 1024;

const xmlChar* x(std::string_view text, Text& storage) {
  storage.assign(text);
  return reinterpret_cast<const xmlChar*>(storage.c_str());
}

// One part written through xmlTextWriter into memory; every call checked.
class XmlPart {
 public:
  explicit XmlPart(bool standalone = true) : buffer_(xmlBufferCreateSize(kPartBufferSize)) {
    if (!buffer_) throw core::RuntimeError("XML buffer could not be created");
    writer_.reset(xmlNewTextWriterMemory(buffer_.get(), 0));
    if (!writer_) throw core::RuntimeError("XML writer could not be created");
    check(xmlTextWriterStartDocument(writer_.get(), "1.0", "UTF-8", standalone ? "yes" : nullptr));
  }

  void open(std::string_view name) { check(xmlTextWriterStartElement(writer_.get(), x(name, a_))); }
  void close() { check(xmlTextWriterEndElement(writer_.get())); }
  void attr(std::string_view name, std::string_view value) {
    check(xmlTextWriterWriteAttribute(writer_.get(), x(name, a_), x(value, b_)));
  }
  void attr(std::string_view name, long long value) { attr(name, std::to_string(value)); }
  void text(std::string_view value) { check(xmlTextWriterWriteString(writer_.get(), x(value, b_))); }
  // An element with attributes (name, value, name, value...) and no content.
  template <class... Pairs>
  void empty(std::string_view name, const Pairs&... pairs) {
    open(name);
    attrs(pairs...);
    close();
  }
  void leaf(std::string_view name, std::string_view content) {
    open(name);
    text(content);
    close();
  }

  Text finish() {
    check(xmlTextWriterEndDocument(writer_.get()));
    writer_.reset();
    return Text(reinterpret_cast<const char*>(xmlBufferContent(buffer_.get())),
                static_cast<std::size_t>(xmlBufferLength(buffer_.get())));
  }

 private:
  void attrs() {}
  template <class V, class... Rest>
  void attrs(std::string_view name, const V& value, const Rest&... rest) {
    if constexpr (std::is_integral_v<V>) {
      attr(name, static_cast<long long>(value));
    } else {
      attr(name, std::string_view(value));
    }
    attrs(rest...);
  }
  static void check(int result) {
    if (result < 0) throw core::RuntimeError("XML writer failed");
  }

  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, WriterFree> writer_;
  Text a_;
  Text b_;
};

// --- runs ---------------------------------------------------------------

struct RunLook {
  std::optional<double> size;
  std::optional<std::string_view> colour;
  bool bold = false;
  bool italic = false;
};

bool any_in(const std::u32string& text, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  return std::any_of(text.begin(), text.end(), [&](char32_t c) {
    return std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
  });
}

std::optional<std::string_view> east_asian_tag(const std::u32string& text) {
  if (any_in(text, {{0x3040, 0x30FF}})) return "ja-JP";
  if (any_in(text, {{0xAC00, 0xD7A3}, {0x1100, 0x11FF}})) return "ko-KR";
  if (any_in(text, {{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}})) return "zh-CN";
  return std::nullopt;
}

std::optional<std::string_view> right_to_left_tag(const std::u32string& text) {
  if (any_in(text, {{0x0590, 0x05FF}})) return "he-IL";
  if (any_in(text, {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFC}})) {
    return "ar-SA";
  }
  return std::nullopt;
}

void fonts(XmlPart& xml) {
  xml.empty("w:rFonts", "w:ascii", kLatinFont, "w:hAnsi", kLatinFont, "w:eastAsia", EAST_ASIAN_FONT, "w:cs",
            COMPLEX_SCRIPT_FONT);
}

void size(XmlPart& xml, double points) {
  xml.empty("w:sz", "w:val", half_points(points));
  xml.empty("w:szCs", "w:val", half_points(points));
}

// Tab and line breaks become Word's own elements, so they show as typed.
void run_text(XmlPart& xml, std::string_view text) {
  Text piece;
  const auto flush = [&] {
    if (piece.empty()) return;
    xml.open("w:t");
    xml.attr("xml:space", "preserve");
    xml.text(piece);
    xml.close();
    piece.clear();
  };
  for (const char c : text) {
    if (c == '\t') {
      flush();
      xml.empty("w:tab");
    } else if (c == '\n' || c == '\r') {
      flush();
      xml.empty("w:br");
    } else {
      piece.push_back(c);
    }
  }
  flush();
}

void run(XmlPart& xml, std::string_view text, const RunLook& look = {}) {
  if (text.empty()) return;
  const CodePoints code_points(text);
  const auto east_asian = east_asian_tag(code_points.get());
  const auto right_to_left = right_to_left_tag(code_points.get());
  xml.open("w:r");
  const bool any = look.size || look.colour || look.bold || look.italic || east_asian || right_to_left;
  if (any) {
    xml.open("w:rPr");
    if (east_asian || right_to_left) {
      xml.open("w:rFonts");
      if (east_asian) xml.attr("w:eastAsia", EAST_ASIAN_FONT);
      if (right_to_left) xml.attr("w:cs", COMPLEX_SCRIPT_FONT);
      xml.close();
    }
    if (look.bold) {
      xml.empty("w:b");
      xml.empty("w:bCs");
    }
    if (look.italic) {
      xml.empty("w:i");
      xml.empty("w:iCs");
    }
    if (look.colour) xml.empty("w:color", "w:val", *look.colour);
    if (look.size) size(xml, *look.size);
    if (east_asian || right_to_left) {
      xml.open("w:lang");
      if (east_asian) xml.attr("w:eastAsia", *east_asian);
      if (right_to_left) xml.attr("w:bidi", *right_to_left);
      xml.close();
    }
    xml.close();
  }
  run_text(xml, text);
  xml.close();
}

// --- paragraphs ---------------------------------------------------------

struct ParagraphLook {
  std::optional<std::string> style;
  bool keep_next = false;
  bool widow_control = false;
  std::optional<int> list_level;  // numbering reference at this level
  std::optional<double> before;
  std::optional<double> after;
  std::optional<int> indent_left;
  std::optional<std::string_view> align;
};

void open_paragraph(XmlPart& xml, const ParagraphLook& look) {
  xml.open("w:p");
  const bool any = look.style || look.keep_next || look.widow_control || look.list_level || look.before || look.after ||
                   look.indent_left || look.align;
  if (!any) return;
  xml.open("w:pPr");
  if (look.style) xml.empty("w:pStyle", "w:val", *look.style);
  if (look.keep_next) xml.empty("w:keepNext");
  if (look.widow_control) xml.empty("w:widowControl");
  if (look.list_level) {
    xml.open("w:numPr");
    xml.empty("w:ilvl", "w:val", *look.list_level);
    xml.empty("w:numId", "w:val", kBulletNumberingId);
    xml.close();
  }
  if (look.before || look.after) {
    xml.open("w:spacing");
    if (look.before) xml.attr("w:before", twips(*look.before));
    if (look.after) xml.attr("w:after", twips(*look.after));
    xml.close();
  }
  if (look.indent_left) xml.empty("w:ind", "w:left", *look.indent_left);
  if (look.align) xml.empty("w:jc", "w:val", *look.align);
  xml.close();
}

std::string heading_style(int level) { return fmt::format("Heading{}", std::clamp(level, 1, MAX_HEADING_LEVEL)); }

void plain_paragraph(XmlPart& xml, std::string_view text, const ParagraphLook& look = {},
                     const RunLook& run_look = {}) {
  open_paragraph(xml, look);
  run(xml, text, run_look);
  xml.close();
}

void action_cell(XmlPart& xml, int width, std::string_view text, bool header) {
  xml.open("w:tc");
  xml.open("w:tcPr");
  xml.empty("w:tcW", "w:w", width, "w:type", "dxa");
  if (header) xml.empty("w:shd", "w:val", "clear", "w:color", "auto", "w:fill", kTableHeaderFill);
  xml.empty("w:vAlign", "w:val", "center");
  xml.close();
  plain_paragraph(xml, text, {.after = 0}, {.size = 9.5, .colour = header ? kNavy : kInk, .bold = header});
  xml.close();
}

void action_row(XmlPart& xml, const std::array<std::string_view, 3>& cells, bool header) {
  xml.open("w:tr");
  if (header) {
    xml.open("w:trPr");
    xml.empty("w:tblHeader");
    xml.close();
  }
  for (std::size_t i = 0; i < cells.size(); ++i) action_cell(xml, kColumnWidths[i], cells[i], header);
  xml.close();
}

void action_table(XmlPart& xml, const ActionTable& table) {
  xml.open("w:tbl");
  xml.open("w:tblPr");
  xml.empty("w:tblW", "w:w", kTableWidth, "w:type", "dxa");
  xml.empty("w:tblInd", "w:w", kTableIndent, "w:type", "dxa");
  xml.open("w:tblBorders");
  for (std::string_view edge : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
    xml.empty(edge, "w:val", "single", "w:sz", 4, "w:space", 0, "w:color", "auto");
  }
  xml.close();
  xml.empty("w:tblLayout", "w:type", "fixed");
  xml.open("w:tblCellMar");
  xml.empty("w:top", "w:w", 80, "w:type", "dxa");
  xml.empty("w:left", "w:w", 120, "w:type", "dxa");
  xml.empty("w:bottom", "w:w", 80, "w:type", "dxa");
  xml.empty("w:right", "w:w", 120, "w:type", "dxa");
  xml.close();
  xml.close();
  xml.open("w:tblGrid");
  for (const int width : kColumnWidths) xml.empty("w:gridCol", "w:w", width);
  xml.close();
  action_row(xml, {"Action", "Owner", "Due"}, true);
  for (const ActionRow& row : table.rows) {
    action_row(xml, {row.action, row.owner.value_or(""), row.due.value_or("")}, false);
  }
  xml.close();
}

void attribution(XmlPart& xml, std::string_view words, const std::optional<std::string>& name) {
  if (!name) return;
  Text text;
  fmt::format_to(std::back_inserter(text), "  {}{}", words, *name);
  run(xml, text, {.size = 9.5, .colour = kGray, .italic = true});
}

void blocks(XmlPart& xml, const std::vector<Block>& content, int level);

void section(XmlPart& xml, const Section& section, int level) {
  plain_paragraph(xml, section.title, {.style = heading_style(level)});
  blocks(xml, section.blocks, std::min(level + 1, MAX_HEADING_LEVEL));
}

void blocks(XmlPart& xml, const std::vector<Block>& content, int level) {
  for (const Block& block : content) {
    std::visit(
        [&](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, Section>) {
            section(xml, b, level);
          } else if constexpr (std::is_same_v<B, Heading>) {
            plain_paragraph(xml, b.text, {.style = heading_style(b.level)});
          } else if constexpr (std::is_same_v<B, Paragraph>) {
            plain_paragraph(xml, b.text);
          } else if constexpr (std::is_same_v<B, Bullet>) {
            const int list_level = std::clamp(b.level, 0, MAX_LIST_LEVEL);
            const char* style = list_level == 0 ? "ListBullet" : list_level == 1 ? "ListBullet2" : "ListBullet3";
            plain_paragraph(xml, b.text, {.style = style, .list_level = list_level});
          } else if constexpr (std::is_same_v<B, KeyValue>) {
            open_paragraph(xml, {});
            run(xml, b.label + ": ", {.bold = true});
            run(xml, b.value);
            xml.close();
          } else if constexpr (std::is_same_v<B, TranscriptTurn>) {
            open_paragraph(xml, {.widow_control = true, .after = 7});
            run(xml, b.speaker, {.size = 11, .colour = kNavy, .bold = true});
            Text stamp;
            fmt::format_to(std::back_inserter(stamp), "  [{}]  ", b.timestamp);
            run(xml, stamp, {.size = 9, .colour = kGray});
            run(xml, b.text);
            xml.close();
          } else if constexpr (std::is_same_v<B, ActionTable>) {
            action_table(xml, b);
          } else if constexpr (std::is_same_v<B, QAndA>) {
            open_paragraph(xml, {.keep_next = true, .after = 2});
            run(xml, b.question, {.bold = true});
            attribution(xml, "Asked by ", b.asked_by);
            xml.close();
            if (b.answer) {
              open_paragraph(xml, {.indent_left = kAnswerIndent});
              run(xml, *b.answer);
              attribution(xml, "Answered by ", b.answered_by);
              xml.close();
            }
          }
        },
        block);
  }
}

void open_root(XmlPart& xml, std::string_view name) {
  xml.open(name);
  xml.attr("xmlns:w", kW);
  xml.attr("xmlns:r", kR);
}

Text document_part(const Document& document) {
  const bool meeting = document.kicker.has_value();
  XmlPart xml;
  open_root(xml, "w:document");
  xml.open("w:body");
  if (document.kicker)
    plain_paragraph(xml, *document.kicker, {.after = 5}, {.size = 9, .colour = kGreen, .bold = true});
  if (document.title && !document.title->empty()) plain_paragraph(xml, *document.title, {.style = "Title"});
  if (document.meta_line) plain_paragraph(xml, *document.meta_line, {.after = 4}, {.size = 10, .colour = kGray});
  if (!document.participants.empty()) {
    open_paragraph(xml, {.after = 12});
    run(xml, "Participants: ", {.size = 10, .colour = kInk, .bold = true});
    Text names;
    fmt::format_to(std::back_inserter(names), "{}", fmt::join(document.participants, ", "));
    run(xml, names, {.size = 10, .colour = kGray});
    xml.close();
  }
  for (const Section& s : document.sections) section(xml, s, 1);

  xml.open("w:sectPr");
  if (meeting) {
    xml.empty("w:headerReference", "w:type", "default", "r:id", "rIdHeader");
    xml.empty("w:footerReference", "w:type", "default", "r:id", "rIdFooter");
  }
  xml.empty("w:pgSz", "w:w", kPageWidth, "w:h", kPageHeight);
  xml.empty("w:pgMar", "w:top", kMargin, "w:right", kMargin, "w:bottom", kMargin, "w:left", kMargin, "w:header",
            kHeaderDistance, "w:footer", kHeaderDistance, "w:gutter", 0);
  xml.close();
  xml.close();
  xml.close();
  return xml.finish();
}

Text header_part() {
  XmlPart xml;
  open_root(xml, "w:hdr");
  plain_paragraph(xml, kHeaderText, {.after = 0}, {.size = 8.5, .colour = kGray, .bold = true});
  xml.close();
  return xml.finish();
}

Text footer_part() {
  XmlPart xml;
  open_root(xml, "w:ftr");
  open_paragraph(xml, {.before = 0, .align = "right"});
  run(xml, kFooterText, {.size = 8.5, .colour = kGray});
  xml.open("w:r");
  xml.open("w:rPr");
  xml.empty("w:color", "w:val", kGray);
  size(xml, 8.5);
  xml.close();
  xml.empty("w:fldChar", "w:fldCharType", "begin");
  xml.open("w:instrText");
  xml.attr("xml:space", "preserve");
  xml.text(" PAGE ");
  xml.close();
  xml.empty("w:fldChar", "w:fldCharType", "separate");
  xml.leaf("w:t", "1");
  xml.empty("w:fldChar", "w:fldCharType", "end");
  xml.close();
  xml.close();
  xml.close();
  return xml.finish();
}

// --- base package parts -------------------------------------------------

struct StyleLook {
  std::string_view id;
  std::string_view name;
  double size;
  bool bold;
  std::string_view colour;
  double before;
  double after;
  bool keep_next;
  std::optional<int> outline_level;
};

void style_run_look(XmlPart& xml, double points, bool bold, std::string_view colour, bool language) {
  xml.open("w:rPr");
  fonts(xml);
  if (bold) {
    xml.empty("w:b");
    xml.empty("w:bCs");
  }
  xml.empty("w:i", "w:val", 0);
  xml.empty("w:iCs", "w:val", 0);
  xml.empty("w:color", "w:val", colour);
  size(xml, points);
  xml.empty("w:u", "w:val", "none");
  if (language) xml.empty("w:lang", "w:val", DOCUMENT_LANGUAGE);
  xml.close();
}

Text styles_part() {
  XmlPart xml;
  open_root(xml, "w:styles");
  xml.open("w:docDefaults");
  xml.open("w:rPrDefault");
  xml.open("w:rPr");
  fonts(xml);
  xml.empty("w:lang", "w:val", DOCUMENT_LANGUAGE);
  xml.close();
  xml.close();
  xml.close();

  // Normal
  xml.open("w:style");
  xml.attr("w:type", "paragraph");
  xml.attr("w:default", "1");
  xml.attr("w:styleId", "Normal");
  xml.empty("w:name", "w:val", "Normal");
  xml.empty("w:qFormat");
  xml.open("w:pPr");
  xml.empty("w:spacing", "w:before", 0, "w:after", twips(6), "w:line", 264, "w:lineRule", "auto");
  xml.close();
  style_run_look(xml, 11, false, kInk, true);
  xml.close();

  const StyleLook looks[] = {
      {"Title", "Title", 24, true, kNavy, 0, 7, true, std::nullopt},
      {"Heading1", "heading 1", 16, true, kNavy, 16, 8, true, 0},
      {"Heading2", "heading 2", 13, true, kNavy, 12, 6, true, 1},
      {"Heading3", "heading 3", 12, true, kNavy, 8, 4, true, 2},
  };
  for (const StyleLook& look : looks) {
    xml.open("w:style");
    xml.attr("w:type", "paragraph");
    xml.attr("w:styleId", look.id);
    xml.empty("w:name", "w:val", look.name);
    xml.empty("w:basedOn", "w:val", "Normal");
    xml.empty("w:next", "w:val", "Normal");
    xml.empty("w:qFormat");
    xml.open("w:pPr");
    if (look.keep_next) xml.empty("w:keepNext");
    xml.empty("w:spacing", "w:before", twips(look.before), "w:after", twips(look.after));
    if (look.outline_level) xml.empty("w:outlineLvl", "w:val", *look.outline_level);
    xml.close();
    style_run_look(xml, look.size, look.bold, look.colour, false);
    xml.close();
  }
  // Headings 4 to 9 keep the base package's plain look.
  for (int level = 4; level <= MAX_HEADING_LEVEL; ++level) {
    xml.open("w:style");
    xml.attr("w:type", "paragraph");
    xml.attr("w:styleId", fmt::format("Heading{}", level));
    xml.empty("w:name", "w:val", fmt::format("heading {}", level));
    xml.empty("w:basedOn", "w:val", "Normal");
    xml.empty("w:next", "w:val", "Normal");
    xml.empty("w:qFormat");
    xml.open("w:pPr");
    xml.empty("w:keepNext");
    xml.empty("w:spacing", "w:before", 200, "w:after", 0);
    xml.empty("w:outlineLvl", "w:val", level - 1);
    xml.close();
    xml.open("w:rPr");
    xml.empty("w:b");
    xml.empty("w:bCs");
    xml.empty("w:color", "w:val", kNavy);
    xml.close();
    xml.close();
  }
  const std::pair<std::string_view, std::string_view> lists[] = {
      {"ListBullet", "List Bullet"}, {"ListBullet2", "List Bullet 2"}, {"ListBullet3", "List Bullet 3"}};
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    xml.open("w:style");
    xml.attr("w:type", "paragraph");
    xml.attr("w:styleId", lists[i].first);
    xml.empty("w:name", "w:val", lists[i].second);
    xml.empty("w:basedOn", "w:val", "Normal");
    xml.open("w:pPr");
    // Only the first carries the base bullet list; the deeper ones indent.
    if (i == 0) {
      xml.open("w:numPr");
      xml.empty("w:numId", "w:val", kBaseNumberingId);
      xml.close();
    }
    xml.empty("w:ind", "w:left", kListIndentStep * static_cast<int>(i + 1), "w:hanging", kListIndentStep);
    xml.close();
    xml.close();
  }
  xml.close();
  return xml.finish();
}

void bullet_level(XmlPart& xml, int level, bool linked) {
  const int indent = kListIndentStep * (level + 1);
  xml.open("w:lvl");
  xml.attr("w:ilvl", level);
  xml.empty("w:start", "w:val", 1);
  xml.empty("w:numFmt", "w:val", "bullet");
  if (linked) xml.empty("w:pStyle", "w:val", "ListBullet");
  xml.empty("w:lvlText", "w:val", "\xE2\x80\xA2");
  xml.empty("w:lvlJc", "w:val", "left");
  xml.open("w:pPr");
  xml.open("w:tabs");
  xml.empty("w:tab", "w:val", "num", "w:pos", indent);
  xml.close();
  xml.empty("w:ind", "w:left", indent, "w:hanging", kListIndentStep);
  xml.close();
  xml.close();
}

// The base list (one level, linked to "List Bullet") and our nine-level
// copy of it, so a bullet can sit at any level 0 to 8.
Text numbering_part() {
  XmlPart xml;
  open_root(xml, "w:numbering");
  xml.open("w:abstractNum");
  xml.attr("w:abstractNumId", kBaseAbstractId);
  xml.empty("w:multiLevelType", "w:val", "singleLevel");
  bullet_level(xml, 0, true);
  xml.close();
  xml.open("w:abstractNum");
  xml.attr("w:abstractNumId", kBulletAbstractId);
  xml.empty("w:multiLevelType", "w:val", "multilevel");
  for (int level = 0; level <= MAX_LIST_LEVEL; ++level) bullet_level(xml, level, level == 0);
  xml.close();
  for (const auto& [id, abstract] :
       {std::pair{kBaseNumberingId, kBaseAbstractId}, std::pair{kBulletNumberingId, kBulletAbstractId}}) {
    xml.open("w:num");
    xml.attr("w:numId", id);
    xml.empty("w:abstractNumId", "w:val", abstract);
    xml.close();
  }
  xml.close();
  return xml.finish();
}

Text core_part(const Document& document) {
  XmlPart xml;
  xml.open("cp:coreProperties");
  xml.attr("xmlns:cp", "http://schemas.openxmlformats.org/package/2006/metadata/core-properties");
  xml.attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  xml.attr("xmlns:dcterms", "http://purl.org/dc/terms/");
  xml.attr("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  // The whole title, however long.
  if (document.title && !document.title->empty()) xml.leaf("dc:title", *document.title);
  xml.leaf("dc:creator", "");
  xml.leaf("cp:lastModifiedBy", "");
  xml.leaf("dc:description", "");
  xml.leaf("cp:revision", "1");
  for (std::string_view name : {"dcterms:created", "dcterms:modified"}) {
    xml.open(name);
    xml.attr("xsi:type", "dcterms:W3CDTF");
    xml.text(FIXED_CORE_TIMESTAMP);
    xml.close();
  }
  xml.close();
  return xml.finish();
}

Text app_part() {
  XmlPart xml;
  xml.open("Properties");
  xml.attr("xmlns", "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties");
  xml.leaf("Application", CREATOR_NAME);
  xml.close();
  return xml.finish();
}

Text content_types_part(bool meeting) {
  constexpr std::string_view kWordType = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  XmlPart xml;
  xml.open("Types");
  xml.attr("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
  xml.empty("Default", "Extension", "rels", "ContentType", "application/vnd.openxmlformats-package.relationships+xml");
  xml.empty("Default", "Extension", "xml", "ContentType", "application/xml");
  const auto part = [&](std::string_view name, std::string type) {
    xml.empty("Override", "PartName", name, "ContentType", type);
  };
  part("/word/document.xml", fmt::format("{}document.main+xml", kWordType));
  part("/word/styles.xml", fmt::format("{}styles+xml", kWordType));
  part("/word/numbering.xml", fmt::format("{}numbering+xml", kWordType));
  if (meeting) {
    part("/word/header1.xml", fmt::format("{}header+xml", kWordType));
    part("/word/footer1.xml", fmt::format("{}footer+xml", kWordType));
  }
  part("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  part("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  xml.close();
  return xml.finish();
}

struct Relation {
  std::string_view id;
  std::string type;
  std::string_view target;
};

Text relations_part(const std::vector<Relation>& relations) {
  XmlPart xml;
  xml.open("Relationships");
  xml.attr("xmlns", kPackageRels);
  for (const Relation& r : relations) xml.empty("Relationship", "Id", r.id, "Type", r.type, "Target", r.target);
  xml.close();
  return xml.finish();
}

// --- zip ----------------------------------------------------------------

// The package's members, kept (zeroed when they go) until it is written.
class Package {
 public:
  void add(std::string_view name, Text content) {
    // A deque never moves its elements, so the bytes stay where libzip reads them.
    const Text& data = contents_.emplace_back(std::move(content));
    const zip_uint64_t entry = zip_.add(name, std::as_bytes(std::span(data.data(), data.size())), ZIP_FL_ENC_UTF_8);
    if (zip_file_set_mtime(zip_.archive(), entry, kFixedMemberTime, 0) != 0 ||
        zip_set_file_compression(zip_.archive(), entry, ZIP_CM_DEFLATE, 9) != 0) {
      throw core::RuntimeError("zip member could not be stamped");
    }
  }

  security::SecureBytes finish() { return zip_.finish(); }

 private:
  std::deque<Text, core::ZeroingAllocator<Text>> contents_;
  MemoryZip zip_;
};

}  // namespace

security::SecureBytes render_docx_secure(const Document& document) {
  check_document(document);
  const bool meeting = document.kicker.has_value();

  std::vector<Relation> document_relations = {
      {"rIdStyles", fmt::format("{}styles", kRelBase), "styles.xml"},
      {"rIdNumbering", fmt::format("{}numbering", kRelBase), "numbering.xml"},
  };
  if (meeting) {
    document_relations.push_back({"rIdHeader", fmt::format("{}header", kRelBase), "header1.xml"});
    document_relations.push_back({"rIdFooter", fmt::format("{}footer", kRelBase), "footer1.xml"});
  }

  Package zip;
  zip.add("[Content_Types].xml", content_types_part(meeting));
  zip.add("_rels/.rels",
          relations_part({
              {"rId1", fmt::format("{}officeDocument", kRelBase), "word/document.xml"},
              {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
               "docProps/core.xml"},
              {"rId3", fmt::format("{}extended-properties", kRelBase), "docProps/app.xml"},
          }));
  zip.add("docProps/core.xml", core_part(document));
  zip.add("docProps/app.xml", app_part());
  zip.add("word/document.xml", document_part(document));
  zip.add("word/styles.xml", styles_part());
  zip.add("word/numbering.xml", numbering_part());
  if (meeting) {
    zip.add("word/header1.xml", header_part());
    zip.add("word/footer1.xml", footer_part());
  }
  zip.add("word/_rels/document.xml.rels", relations_part(document_relations));
  return zip.finish();
}

std::vector<std::uint8_t> render_docx(const Document& document) {
  const security::SecureBytes package = render_docx_secure(document);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
  return std::vector<std::uint8_t>(bytes, bytes + package.size());
}

}  // namespace elvarin::document_export
