// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/pdf_writer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QtCore/QBuffer>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtGui/QTextTable>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "core/unicode.h"
#include "document_export/word_writer.h"

namespace elvarin::document_export {
namespace {

// Turns a Document into PDF bytes. render_pdf validates the model, then render flattens it into a
// list of lines and tables, which Layout pours into one QTextDocument measured against the PDF
// writer. Layout then moves page breaks, headings first and split paragraphs second; only after
// that is the page count final and each page painted between a header and a footer. The finished
// bytes are counted and measured again, and their dates are overwritten last. Standard exceptions
// from rendering leave as ExportRefusal.
constexpr char kNavy[] = "#17395C";
constexpr char kGray[] = "#5B6F7F";
constexpr char kGreen[] = "#2E6B60";
constexpr char kInk[] = "#17283A";
constexpr char kTableHeaderFill[] = "#EEF3F5";
constexpr char kTableRule[] = "#B9C7CF";
constexpr char kHeaderText[] = "ELVARIN  /  MEETING ARTIFACT";
constexpr char kFooterText[] = "Elvarin  |  Page ";
// Header and footer tops are points from the top edge of the sheet. The body runs from 72 to 72 +
// 648 = 720 points, so both lines must stay outside that band or they overprint the text.
constexpr double kHeaderTop = 38.88;
constexpr double kFooterTop = 748.72;
constexpr double kHeadingFootRoom = 28.0;
// Upper bound on the rounds of each page-break step: moving one block shifts those after it, so a
// round can bring new cases. What is still open after the third round stays as it is.
constexpr int kLayoutPasses = 3;
// The families asked for, then the Latin and CJK fonts we install, so the
// choice does not depend on whatever else a machine has.
const QStringList kBodyFamilies = {"Calibri", "Segoe UI", "DejaVu Sans", "WenQuanYi Micro Hei"};

double heading_size(int level) { return level == 1 ? 15.0 : 12.0; }

// --- validation ---------------------------------------------------------

// Qt would silently replace malformed UTF-8; the document must say what it shows.
void check_text(std::string_view text) {
  if (!core::unicode::is_valid_utf8(text)) throw ExportRefusal("malformed document: text is not valid UTF-8");
}

void check_optional(const std::optional<std::string>& text) {
  if (text) check_text(*text);
}

void validate_blocks(const std::vector<Block>& blocks) {
  for (const Block& block : blocks) {
    // Must come first: std::get_if quietly yields null for a valueless variant, and the std::visit
    // in project_blocks would throw std::bad_variant_access.
    if (block.valueless_by_exception()) throw ExportRefusal("malformed document: a block holds no value");
    if (const auto* heading = std::get_if<Heading>(&block); heading && heading->level < 1) {
      throw ExportRefusal("malformed document: a heading level must be an integer >= 1");
    }
    // Level 0 is the outermost bullet, while headings count from 1. block_format relies on this:
    // level -1 would give indent 0, flush with the body text.
    if (const auto* bullet = std::get_if<Bullet>(&block); bullet && bullet->level < 0) {
      throw ExportRefusal("malformed document: a bullet level must be an integer >= 0");
    }
    for_each_block_text(block, check_text);
    if (const auto* section = std::get_if<Section>(&block)) validate_blocks(section->blocks);
  }
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// A title alone does not make a document: with no sections, a kicker, meta line or participant is
// needed as well. An empty kicker or meta line counts as absent, as it does in project.
void validate(const Document& document) {
  if (document.sections.empty() && !has_text(document.kicker) && !has_text(document.meta_line) &&
      document.participants.empty()) {
    throw ExportRefusal("malformed document: no sections to render");
  }
  for (const Section& section : document.sections) {
    check_text(section.title);
    validate_blocks(section.blocks);
  }
  check_optional(document.title);
  check_optional(document.kicker);
  check_optional(document.meta_line);
  for (const std::string& name : document.participants) check_text(name);
}

// --- lines --------------------------------------------------------------

enum class Role { kKicker, kTitle, kMetadata, kHeading, kBody, kBullet, kQuestion, kAnswer, kTranscript };

// One run of text that becomes a block of its own. level is the heading level or the bullet depth,
// depending on role; label is a bold lead-in put before text. Entries are built by position, so
// the order of the fields matters.
struct Line {
  std::string text;
  Role role;
  int level = 0;
  std::optional<std::string> label;
};

using Item = std::variant<Line, const ActionTable*>;

struct RoleLook {
  double min_height;
  double after;
  double size;
  bool bold;
  const char* colour;
};

RoleLook look_of(Role role, int level) {
  switch (role) {
    case Role::kKicker:
      return {11, 5, 9, true, kGreen};
    case Role::kTitle:
      return {28, 7, 23, true, kNavy};
    case Role::kMetadata:
      return {12, 4, 9, false, kGray};
    case Role::kHeading:
      return {18, 7, heading_size(level), true, kNavy};
    case Role::kBody:
    case Role::kBullet:
      return {14, 6, BODY_POINT_SIZE, false, kInk};
    case Role::kQuestion:
      return {14, 6, BODY_POINT_SIZE, true, kInk};
    case Role::kAnswer:
      return {14, 8, BODY_POINT_SIZE, false, kInk};
    case Role::kTranscript:
      return {13.5, 7, 10, false, kInk};
  }
  return {14, 6, BODY_POINT_SIZE, false, kInk};
}

// An absent text becomes an empty string, so callers test one case. A title of nothing but spaces
// therefore gives neither a title line in project nor a title in the PDF's metadata.
std::string trimmed(const std::optional<std::string>& text) {
  return text ? core::unicode::trim(*text) : std::string();
}

void project_blocks(std::vector<Item>& items, const std::vector<Block>& blocks) {
  for (const Block& block : blocks) {
    std::visit(
        [&](const auto& b) {
          using B = std::decay_t<decltype(b)>;
          if constexpr (std::is_same_v<B, Section>) {
            // Nested sections share heading level 2 whatever their depth; level 1 is kept for the
            // document's top sections, added in project.
            items.emplace_back(Line{b.title, Role::kHeading, 2});
            project_blocks(items, b.blocks);
          } else if constexpr (std::is_same_v<B, Heading>) {
            items.emplace_back(Line{b.text, Role::kHeading, 2});
          } else if constexpr (std::is_same_v<B, Paragraph>) {
            items.emplace_back(Line{b.text, Role::kBody});
          } else if constexpr (std::is_same_v<B, Bullet>) {
            items.emplace_back(Line{b.text, Role::kBullet, b.level});
          } else if constexpr (std::is_same_v<B, KeyValue>) {
            items.emplace_back(Line{b.value, Role::kBody, 0, b.label + ": "});
          } else if constexpr (std::is_same_v<B, ActionTable>) {
            // Stores the address of the table inside the document, not a copy. The document must
            // outlive the items, and b must stay a reference, since the address of a copy would
            // dangle.
            items.emplace_back(&b);
          } else if constexpr (std::is_same_v<B, QAndA>) {
            std::string question = b.question;
            if (has_text(b.asked_by)) question += " Asked by " + *b.asked_by;
            items.emplace_back(Line{std::move(question), Role::kQuestion});
            // Without an answer no line is added and answered_by goes unused, so a name never
            // stands there without the words it belongs to.
            if (b.answer) {
              std::string answer = *b.answer;
              if (has_text(b.answered_by)) answer += " Answered by " + *b.answered_by;
              items.emplace_back(Line{std::move(answer), Role::kAnswer});
            }
          } else if constexpr (std::is_same_v<B, TranscriptTurn>) {
            items.emplace_back(Line{fmt::format("{} [{}] {}", b.speaker, b.timestamp, b.text), Role::kTranscript});
          }
        },
        block);
  }
}

std::vector<Item> project(const Document& document) {
  std::vector<Item> items;
  if (has_text(document.kicker)) items.emplace_back(Line{*document.kicker, Role::kKicker});
  if (std::string title = trimmed(document.title); !title.empty()) {
    items.emplace_back(Line{std::move(title), Role::kTitle});
  }
  if (has_text(document.meta_line)) items.emplace_back(Line{*document.meta_line, Role::kMetadata});
  if (!document.participants.empty()) {
    items.emplace_back(Line{fmt::format("Participants: {}", fmt::join(document.participants, ", ")), Role::kMetadata});
  }
  for (const Section& section : document.sections) {
    items.emplace_back(Line{section.title, Role::kHeading, 1});
    project_blocks(items, section.blocks);
  }
  return items;
}

// --- the text document ----------------------------------------------------

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Owns the text document and works in two units. device() gives pixels of the PDF writer, used for
// page geometry and painting; logical() gives pixels at the default image resolution, which Qt's
// layout scales up to the paint device itself. The writer passed in must outlive this object, and
// the calls run in the order insert, keep_headings_with_next, split_page_spanning_blocks.
class Layout {
 public:
  // A point is 300 / 72, about 4.17, device pixels; where a plain image reports 96 DPI it is 96 /
  // 72, about 1.33, logical pixels. The one-pixel image exists only to ask for that resolution.
  explicit Layout(QPdfWriter& writer)
      : device_px_(RESOLUTION_DPI / 72.0), logical_px_(QImage(1, 1, QImage::Format_RGB32).logicalDpiY() / 72.0) {
    base_font_.setFamilies(kBodyFamilies);
    base_font_.setStyleHint(QFont::SansSerif);
    base_font_.setPointSizeF(BODY_POINT_SIZE);
    // Qt 6.4 cannot switch single OpenType features off; without shaping no
    // contextual alternate can replace the colon in "00:00" by a glyph the
    // text layer cannot map back. Scripts that need shaping still get it.
    base_font_.setStyleStrategy(QFont::PreferNoShaping);
    base_format_.setFont(base_font_);
    base_format_.setForeground(QColor(kInk));

    // Set before anything is measured, so that line breaks are computed with the writer's font
    // metrics rather than a screen's.
    document_.documentLayout()->setPaintDevice(&writer);
    document_.setDocumentMargin(0);
    // One document page is the content area alone: 468 by 648 points become 1950 by 2700 device
    // pixels. render steps through the document in strides of this height.
    document_.setPageSize(QSizeF(device(CONTENT_WIDTH_POINTS), device(CONTENT_HEIGHT_POINTS)));
    document_.setDefaultFont(base_font_);
  }

  double device(double points) const { return points * device_px_; }
  double logical(double points) const { return points * logical_px_; }
  QTextDocument& document() { return document_; }
  const QTextCharFormat& base_format() const { return base_format_; }
  const QFont& base_font() const { return base_font_; }

  void insert(const std::vector<Item>& items) {
    QTextCursor cursor(&document_);
    cursor.beginEditBlock();
    bool first = true;
    bool after_table = false;
    QTextTable* last_table = nullptr;
    double space_after_previous = 0;
    for (const Item& item : items) {
      if (const auto* table = std::get_if<const ActionTable*>(&item)) {
        last_table = insert_table(cursor, **table, space_after_previous);
        after_table = true;
        first = false;
        space_after_previous = 3;
        continue;
      }
      const Line& line = std::get<Line>(item);
      const RoleLook look = look_of(line.role, line.level);
      QTextBlockFormat block = block_format(line, look, first);
      // A new document and the spot after a table each already hold an empty block. It is reused
      // here, since insertBlock would leave a blank line above the text.
      if (first || after_table) {
        cursor.setBlockFormat(block);
        if (after_table && last_table) {
          QTextTableFormat format = last_table->format();
          // The gap below a table is the larger of 3 points and the next line's top margin: 14
          // points before a heading, 3 before body text. It is set now because the next line was
          // unknown when the table was inserted.
          format.setBottomMargin(std::max(logical(3), block.topMargin()));
          last_table->setFormat(format);
        }
      } else {
        cursor.insertBlock(block);
      }
      QTextCharFormat chars = char_format(look);
      cursor.setCharFormat(chars);
      if (line.role == Role::kBullet) cursor.insertText(QStringLiteral("\u2022 "), chars);
      if (line.label) {
        QTextCharFormat label = base_format_;
        label.setFontWeight(QFont::Bold);
        cursor.insertText(q(*line.label), label);
      }
      cursor.insertText(q(line.text), chars);
      first = false;
      after_table = false;
      space_after_previous = look.after;
    }
    cursor.endEditBlock();
  }

  // Headings too close to the foot of a page start the next one.
  void keep_headings_with_next() {
    const double page = document_.pageSize().height();
    // Each round measures the headings first and changes them afterwards, so that the measurements
    // belong to one layout. With pages of 2700 pixels, a heading whose bottom lies at 2600 leaves
    // 100, less than the 28 points (about 116.7 pixels) asked for, and is marked; at the top of
    // the next page it has room again.
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
      std::vector<QTextBlock> marked;
      for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() <= 0) continue;
        const double bottom = document_.documentLayout()->blockBoundingRect(block).bottom();
        const double page_bottom = (std::floor(bottom / page) + 1) * page;
        if (page_bottom - bottom < device(kHeadingFootRoom)) marked.push_back(block);
      }
      if (marked.empty()) return;
      // One edit block, so the document is laid out again once per pass.
      QTextCursor edit(&document_);
      edit.beginEditBlock();
      for (const QTextBlock& block : marked) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        cursor.setBlockFormat(format);
      }
      edit.endEditBlock();
    }
  }

  // Each page gets whole blocks, so a page's text layer never repeats the
  // last line of the page before.
  void split_page_spanning_blocks() {
    const double page = document_.pageSize().height();
    for (int pass = 0; pass < kLayoutPasses; ++pass) {
      // What a split needs, noted while the block is still whole. Direction is recorded because Qt
      // can derive it from a block's own text, and the tail of a right-to-left paragraph may begin
      // with Latin words and flip.
      struct Split {
        int position;
        Qt::LayoutDirection direction;
        Qt::Alignment alignment;
      };
      std::vector<Split> splits;
      document_.documentLayout()->documentSize();  // lays the document out
      for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        if (QTextCursor(block).currentTable()) continue;  // cells are laid out by their table
        const QTextLayout* layout = block.layout();
        if (!layout || layout->lineCount() < 2) continue;
        const double top = document_.documentLayout()->blockBoundingRect(block).top();
        long previous = -1;
        for (int i = 0; i < layout->lineCount(); ++i) {
          const QTextLine line = layout->lineAt(i);
          const long page_index = static_cast<long>(std::floor((top + line.y()) / page));
          // This line lies on another page than the line before it, so a new block has to start
          // here. A paragraph spread over three pages yields two splits.
          if (i > 0 && page_index != previous) {
            splits.push_back(
                {block.position() + line.textStart(), block.textDirection(), block.blockFormat().alignment()});
          }
          previous = page_index;
        }
      }
      if (splits.empty()) return;
      QTextCursor edit(&document_);
      edit.beginEditBlock();
      // Works from the last split to the first, because insertBlock adds a character and shifts
      // the positions behind it. With splits at 120 and 300, cutting at 120 first would move the
      // second to 301.
      for (auto it = splits.rbegin(); it != splits.rend(); ++it) {
        QTextCursor cursor(&document_);
        cursor.setPosition(it->position);
        QTextBlockFormat format = cursor.blockFormat();
        format.setLayoutDirection(it->direction);
        format.setAlignment(it->alignment);
        // The part before the cut loses its bottom margin and the part after it its top margin, so
        // the pieces together keep the outer spacing of one paragraph. In a paragraph cut twice,
        // the middle piece ends up with neither.
        QTextBlockFormat earlier = format;
        earlier.setBottomMargin(0);
        cursor.setBlockFormat(earlier);
        QTextBlockFormat later = format;
        later.setTopMargin(0);
        // A forced page break set by keep_headings_with_next belongs to the first piece alone; the
        // tail flows on by the normal rules.
        later.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
        cursor.insertBlock(later);
      }
      edit.endEditBlock();
    }
  }

 private:
  QTextBlockFormat block_format(const Line& line, const RoleLook& look, bool first) const {
    QTextBlockFormat format;
    format.setLineHeight(logical(look.min_height), QTextBlockFormat::MinimumHeight);
    format.setBottomMargin(logical(look.after));
    format.setTopMargin(0);
    if (line.role == Role::kHeading) {
      // keep_headings_with_next finds headings by this level; a heading block without it could be
      // left at the foot of a page.
      format.setHeadingLevel(line.level);
      if (!first) format.setTopMargin(logical(14));
    }
    // Deeper levels sit at the deepest, as in the Word file: each step takes
    // width from the text, which would be crushed and then gone.
    if (line.role == Role::kBullet) format.setIndent(std::min(line.level, MAX_LIST_LEVEL) + 1);
    if (line.role == Role::kAnswer) format.setLeftMargin(device(14));
    return format;
  }

  QTextCharFormat char_format(const RoleLook& look) const {
    QTextCharFormat format = base_format_;
    format.setFontPointSize(look.size);
    format.setFontWeight(look.bold ? QFont::Bold : QFont::Normal);
    format.setForeground(QColor(look.colour));
    return format;
  }

  QTextTable* insert_table(QTextCursor& cursor, const ActionTable& table, double space_before) {
    QTextTableFormat format;
    format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 63.08),
                                      QTextLength(QTextLength::PercentageLength, 18.46),
                                      QTextLength(QTextLength::PercentageLength, 18.46)});
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setTopMargin(logical(space_before));
    format.setBottomMargin(logical(3));
    format.setHeaderRowCount(1);
    format.setBorderCollapse(true);
    format.setBorder(0);
    format.setCellSpacing(0);
    format.setCellPadding(0);
    const int rows = static_cast<int>(table.rows.size()) + 1;
    QTextTable* inserted = cursor.insertTable(rows, 3, format);
    // Only size, weight and colour of these two looks reach the cells; the line height is set
    // inside fill, so changing it here has no effect.
    const RoleLook header{14, 0, BODY_POINT_SIZE, true, kNavy};
    const RoleLook body{14, 0, BODY_POINT_SIZE, false, kInk};
    const auto fill = [&](int row, int column, std::string_view text, bool is_header) {
      QTextTableCell cell = inserted->cellAt(row, column);
      QTextTableCellFormat cell_format = cell.format().toTableCellFormat();
      cell_format.setLeftPadding(logical(7));
      cell_format.setRightPadding(logical(7));
      cell_format.setTopPadding(logical(6));
      cell_format.setBottomPadding(logical(6));
      cell_format.setTopBorder(logical(0.45));
      cell_format.setBottomBorder(logical(0.45));
      cell_format.setTopBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      cell_format.setBottomBorderStyle(QTextFrameFormat::BorderStyle_Solid);
      cell_format.setTopBorderBrush(QColor(kTableRule));
      cell_format.setBottomBorderBrush(QColor(kTableRule));
      cell_format.setLeftBorder(0);
      cell_format.setRightBorder(0);
      if (is_header) cell_format.setBackground(QColor(kTableHeaderFill));
      cell.setFormat(cell_format);
      QTextCursor cell_cursor = cell.firstCursorPosition();
      QTextBlockFormat block;
      block.setLineHeight(logical(14), QTextBlockFormat::MinimumHeight);
      cell_cursor.setBlockFormat(block);
      cell_cursor.insertText(q(text), char_format(is_header ? header : body));
    };
    fill(0, 0, "Action", true);
    fill(0, 1, "Owner", true);
    fill(0, 2, "Due", true);
    for (int i = 0; i < static_cast<int>(table.rows.size()); ++i) {
      const ActionRow& row = table.rows[static_cast<std::size_t>(i)];
      fill(i + 1, 0, row.action, false);
      fill(i + 1, 1, row.owner ? *row.owner : "-", false);
      fill(i + 1, 2, row.due ? *row.due : "-", false);
    }
    // The end of the last cell is still inside the table; the next block is the one Qt keeps
    // behind it, which insert reuses for the following line.
    cursor = inserted->lastCursorPosition();
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.setBlockFormat(QTextBlockFormat());
    return inserted;
  }

  const double device_px_;
  const double logical_px_;
  QFont base_font_;
  QTextCharFormat base_format_;
  QTextDocument document_;
};

// --- painting -------------------------------------------------------------

void draw_decoration(QPainter& painter, QPdfWriter& writer, const Layout& layout, const QString& text, double size,
                     bool bold, double top_points, Qt::Alignment alignment) {
  QFont font(layout.base_font(), &writer);
  font.setPointSizeF(size);
  font.setBold(bold);
  QTextLayout line_layout(text, font, &writer);
  QTextOption option(alignment);
  line_layout.setTextOption(option);
  line_layout.beginLayout();
  QTextLine line = line_layout.createLine();
  // The alignment acts within this width, so the page number ends at the right edge of the body
  // text. Only one line is created, so the text has to fit it.
  if (line.isValid()) line.setLineWidth(layout.device(CONTENT_WIDTH_POINTS));
  line_layout.endLayout();
  painter.setPen(QColor(kGray));
  line_layout.draw(&painter, QPointF(layout.device(PAGE_MARGIN_POINTS), layout.device(top_points)));
}

// Counts page objects by looking for a /Type key followed by /Page, with or without whitespace
// between them. The check for a trailing s leaves out the page tree: "/Type /Page" counts, "/Type
// /Pages" does not.
std::size_t count_page_objects(std::string_view bytes) {
  std::size_t pages = 0;
  constexpr std::string_view kType = "/Type";
  for (std::size_t at = bytes.find(kType); at != std::string_view::npos; at = bytes.find(kType, at + 1)) {
    std::size_t next = at + kType.size();
    while (next < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[next]))) ++next;
    if (bytes.compare(next, 5, "/Page") == 0 && (next + 5 >= bytes.size() || bytes[next + 5] != 's')) ++pages;
  }
  return pages;
}

// Ends painting when render leaves by an exception, while the writer and its buffer still exist.
// On the normal path render has already ended the painter and this does nothing.
class PainterGuard {
 public:
  explicit PainterGuard(QPainter& painter) : painter_(painter) {}
  ~PainterGuard() {
    if (painter_.isActive()) painter_.end();
  }
  PainterGuard(const PainterGuard&) = delete;
  PainterGuard& operator=(const PainterGuard&) = delete;

 private:
  QPainter& painter_;
};

std::string render(const Document& document) {
  QBuffer buffer;
  if (!buffer.open(QIODevice::ReadWrite)) throw ExportRefusal("PDF renderer error: buffer could not be opened");
  {
    // The inner scope destroys painter, layout and writer, in that order, before the buffer is
    // closed and read. The layout uses the writer as its paint device, so the writer has to be
    // declared first.
    QPdfWriter writer(&buffer);
    writer.setResolution(RESOLUTION_DPI);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    writer.setCreator(q(CREATOR));
    if (const std::string title = trimmed(document.title); !title.empty()) writer.setTitle(q(title));

    Layout layout(writer);
    layout.insert(project(document));
    layout.keep_headings_with_next();
    layout.split_page_spanning_blocks();
    const int pages = layout.document().pageCount();
    if (pages > MAX_PAGES) {
      throw ExportRefusal(fmt::format("document laid out {} pages, past the {}-page limit", pages, MAX_PAGES));
    }

    QPainter painter;
    PainterGuard guard(painter);
    if (!painter.begin(&writer)) throw ExportRefusal("PDF renderer could not begin painting");
    const double width = layout.device(CONTENT_WIDTH_POINTS);
    const double height = layout.device(CONTENT_HEIGHT_POINTS);
    for (int page = 0; page < pages; ++page) {
      if (page > 0 && !writer.newPage()) throw ExportRefusal("PDF renderer could not begin a page");
      draw_decoration(painter, writer, layout, kHeaderText, 7.5, true, kHeaderTop, Qt::AlignLeft);
      painter.save();
      // Brings the wanted slice of the document under the top margin. For page index 1 the
      // vertical offset is 300 - 2700 = -2400, so document position 2700 lands at 300 pixels, 72
      // points down the sheet.
      painter.translate(layout.device(PAGE_MARGIN_POINTS), layout.device(PAGE_MARGIN_POINTS) - page * height);
      // Given in document coordinates, as the translation is already in force. It keeps
      // neighbouring pages out of the margins, and restore lifts it before the footer is drawn.
      const QRectF clip(0, page * height, width, height);
      painter.setClipRect(clip);
      layout.document().drawContents(&painter, clip);
      painter.restore();
      draw_decoration(painter, writer, layout, QString(kFooterText) + QString::number(page + 1), 8, false, kFooterTop,
                      Qt::AlignRight);
    }
    painter.end();
  }
  buffer.close();
  return buffer.data().toStdString();
}

// Answers false when the run would pass the end of the bytes, so callers may probe near the end
// without a check of their own.
bool digits(std::string_view bytes, std::size_t at, std::size_t count) {
  if (at + count > bytes.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(bytes[i]))) return false;
  }
  return true;
}

bool is_sign(char c) { return c == '+' || c == '-'; }

// "D:" 14 digits, then "Z" (17 bytes) or a sign, HH'MM' (23 bytes); 0 if neither.
std::size_t info_date_length(std::string_view b, std::size_t at) {
  if (b.compare(at, 2, "D:") != 0 || !digits(b, at + 2, 14)) return 0;
  const std::size_t tail = at + 16;
  if (tail < b.size() && b[tail] == 'Z') return 17;
  if (tail + 7 <= b.size() && is_sign(b[tail]) && digits(b, tail + 1, 2) && b[tail + 3] == '\'' &&
      digits(b, tail + 4, 2) && b[tail + 6] == '\'') {
    return 23;
  }
  return 0;
}

// YYYY-MM-DDTHH:MM:SS then "Z" (20 bytes) or a sign, HH:MM (25 bytes); 0 if neither.
std::size_t xmp_date_length(std::string_view b, std::size_t at) {
  // The test for 19 remaining bytes has to come before the lambda is used, because it indexes
  // without a check.
  if (!digits(b, at, 4) || at + 19 > b.size()) return 0;
  const auto is = [&](std::size_t offset, char c) { return b[at + offset] == c; };
  if (!(is(4, '-') && digits(b, at + 5, 2) && is(7, '-') && digits(b, at + 8, 2) && is(10, 'T') &&
        digits(b, at + 11, 2) && is(13, ':') && digits(b, at + 14, 2) && is(16, ':') && digits(b, at + 17, 2))) {
    return 0;
  }
  const std::size_t tail = at + 19;
  if (tail < b.size() && b[tail] == 'Z') return 20;
  if (tail + 6 <= b.size() && is_sign(b[tail]) && digits(b, tail + 1, 2) && b[tail + 3] == ':' &&
      digits(b, tail + 4, 2)) {
    return 25;
  }
  return 0;
}

}  // namespace

// Scans byte by byte and overwrites in place. The view looks into the same vector, which is not
// resized, so it stays valid throughout. The replacements must keep their lengths of 17, 23, 20
// and 25 bytes, or the offsets stored in the PDF would no longer match.
void pin_pdf_dates(std::vector<std::uint8_t>& bytes) {
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string xmp_utc = std::string(FIXED_METADATA_DATE.substr(0, 19)) + "Z";
  for (std::size_t at = 0; at < bytes.size();) {
    std::string_view replacement;
    if (const std::size_t n = info_date_length(view, at)) {
      replacement = n == 17 ? FIXED_CREATION_DATE_UTC : FIXED_CREATION_DATE;
    } else if (const std::size_t m = xmp_date_length(view, at)) {
      replacement = m == 20 ? std::string_view(xmp_utc) : FIXED_METADATA_DATE;
    }
    if (replacement.empty()) {
      ++at;
      continue;
    }
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += replacement.size();
  }
}

std::vector<std::uint8_t> render_pdf(const Document& document) {
  validate(document);
  std::string bytes;
  try {
    bytes = render(document);
  } catch (const ExportRefusal&) {
    // Caught apart so that a refusal keeps its own message; the handler below would wrap it as a
    // renderer error.
    throw;
  } catch (const std::exception& failure) {
    throw ExportRefusal(fmt::format("PDF renderer error: {}", failure.what()));
  }
  const std::size_t pages = count_page_objects(bytes);
  if (pages > static_cast<std::size_t>(MAX_PAGES)) {
    throw ExportRefusal(fmt::format("document rendered {} pages, past the {}-page limit", pages, MAX_PAGES));
  }
  if (bytes.size() > MAX_BYTES) {
    throw ExportRefusal(fmt::format("document rendered {} bytes, past the {}-byte limit", bytes.size(), MAX_BYTES));
  }
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  pin_pdf_dates(out);
  return out;
}

}  // namespace elvarin::document_export
