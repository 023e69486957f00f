// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/first_run_word_grid.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>
#include <algorithm>

#include "core/wipe.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

// Reads the name from the widget's own buffer instead of a stored copy.
class WordTextAccessible : public QAccessibleWidget {
 public:
  explicit WordTextAccessible(FirstRunWordText* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
  // Only the name is answered from the widget; other kinds of text go to Qt's default. The cast
  // holds because the factory below creates this interface for FirstRunWordText alone.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return static_cast<FirstRunWordText*>(widget())->accessible_text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* word_text_factory(const QString& class_name, QObject* object) {
  // Compares against the full name with its namespace, so renaming the class or the namespace
  // means changing this string too. Otherwise Qt would quietly use its default interface.
  if (class_name == QLatin1String("elvarin::ui::FirstRunWordText") && object != nullptr && object->isWidgetType()) {
    return new WordTextAccessible(static_cast<FirstRunWordText*>(object));
  }
  return nullptr;
}

void install_factory() {
  // The static initialiser runs once per process, so constructing twelve cells still registers a
  // single factory.
  static const bool installed = [] {
    QAccessible::installFactory(&word_text_factory);
    return true;
  }();
  (void)installed;
}

QString hidden_mark() { return QString::fromUtf16(kHiddenWordMark); }

// The word's buffer is this widget's own; a copy Qt still shares (a text
// layout of the last paint) is overwritten with it rather than left to
// be freed holding the word.
void wipe_word(QString& text) {
  QArrayDataPointer<char16_t>& d = text.data_ptr();
  // A string without an allocation of its own, such as a literal, must not be written to and is
  // skipped.
  if (d.isMutable() && d.constAllocatedCapacity() > 0) {
    // Starts at the allocation, not at the first character, so spare room on both sides is
    // overwritten too. With free space for 3 characters in front, it begins 3 before the text.
    char16_t* begin = d.data() - d.freeSpaceAtBegin();
    core::wipe_bytes(begin, static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(char16_t));
  }
  text = QString();
}

}  // namespace

FirstRunWordText::FirstRunWordText(int slot, QWidget* parent) : QWidget(parent), slot_(slot), text_(hidden_mark()) {
  install_factory();
  // Lets clicks through to the checkable cell underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

FirstRunWordText::~FirstRunWordText() {
  // The bullets are no secret; only a word needs wiping.
  if (revealed_) wipe_word(text_);
}

void FirstRunWordText::replace(QString text, bool revealed) {
  // Has to run before both assignments below: it relies on the old revealed_, and the old buffer
  // is out of reach once text_ is replaced.
  if (revealed_) wipe_word(text_);
  revealed_ = revealed;
  text_ = std::move(text);
  updateGeometry();
  update();
  // Makes assistive technology ask for the name again, which has switched between word and slot
  // number.
  QAccessibleEvent changed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&changed);
}

// Moved all the way in, so no further copy arises. A QString the caller keeps on the same buffer
// is overwritten too when this one is wiped.
void FirstRunWordText::show_word(QString word) { replace(std::move(word), true); }

void FirstRunWordText::mask() {
  // Already masked: skips a needless repaint and name-change event.
  if (!revealed_ && text_ == hidden_mark()) return;
  replace(hidden_mark(), false);
}

QString FirstRunWordText::accessible_text() const { return revealed_ ? text_ : QString::number(slot_); }

QSize FirstRunWordText::sizeHint() const {
  const QFontMetrics metrics = fontMetrics();
  // Room for the longest word whatever is shown, so revealing moves
  // nothing and the word is never measured.
  const int width = metrics.horizontalAdvance(QStringLiteral("MMMMMMMM"));
  return {width, metrics.height()};
}

void FirstRunWordText::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  // The point form lays the text out in place; the rectangle form works on
  // a detached copy that would be freed holding the word.
  const QFontMetrics metrics = fontMetrics();
  // Centres the line vertically. With a height of 24, a line height of 16 and an ascent of 12, the
  // baseline is at 4 + 12 = 16.
  const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
  painter.drawText(QPoint(0, baseline), text_);
}

FirstRunWordCell::FirstRunWordCell(int slot, QWidget* parent) : QPushButton(parent), slot_(slot) {
  setCheckable(true);
  // Keeps Enter in a dialog from triggering a cell as its default button.
  setAutoDefault(false);
  setDefault(false);
  setMinimumHeight(44);
  setAccessibleName(QString::number(slot));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  number_ = plain_label(QString::number(slot), this);
  number_->setProperty("class", QStringLiteral("caption"));
  number_->setAttribute(Qt::WA_TransparentForMouseEvents);
  word_ = new FirstRunWordText(slot, this);
  row->addWidget(number_);
  row->addWidget(word_, 1);
}

// The button has no text of its own, so QPushButton's hint would ignore the two child labels. This
// one takes the inner layout's size, adds the style's frame and keeps the 44 minimum height.
QSize FirstRunWordCell::sizeHint() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QSize inner = layout() != nullptr ? layout()->sizeHint() : QSize();
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, inner, this).expandedTo(minimumSize());
}

FirstRunWordGrid::FirstRunWordGrid(QWidget* parent) : QWidget(parent) {
  layout_ = new QGridLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setHorizontalSpacing(8);
  layout_->setVerticalSpacing(8);
  for (int index = 0; index < kCells; ++index)
    cells_.at(static_cast<std::size_t>(index)) = new FirstRunWordCell(index + 1, this);
  // Needed here because columns_ already starts at kMaxColumns, and relayout() places cells only
  // when the count changes.
  place(kMaxColumns);
}

// isHidden() looks at each cell's own state, so the count is right even before the grid is on
// screen.
int FirstRunWordGrid::shown_cells() const {
  return static_cast<int>(
      std::count_if(cells_.begin(), cells_.end(), [](const FirstRunWordCell* cell) { return !cell->isHidden(); }));
}

// The largest hint among the shown cells, applied to them all; zero by zero when none is shown.
QSize FirstRunWordGrid::cell_size() const {
  QSize size(0, 0);
  for (const FirstRunWordCell* cell : cells_) {
    if (!cell->isHidden()) size = size.expandedTo(cell->sizeHint().expandedTo(cell->minimumSize()));
  }
  return size;
}

int FirstRunWordGrid::columns_for(int width) const {
  const int spacing = layout_->horizontalSpacing();
  const int cell = cell_size().width();
  if (cell + spacing <= 0) return 1;
  // One spacing is added to the width because n cells have only n - 1 gaps. With cells of 100 and
  // a spacing of 8, a width of 320 gives 328 / 108 = 3 columns and 300 gives 2.
  return std::clamp((width + spacing) / (cell + spacing), 1, kMaxColumns);
}

int FirstRunWordGrid::height_for(int width) const {
  const int shown = shown_cells();
  // Without this, zero rows would give a negative height through rows - 1.
  if (shown == 0) return 0;
  const int columns = columns_for(width);
  // Rounds up: 12 cells in 2 columns make 6 rows, and at a cell height of 44 that is 264 + 5 * 8 =
  // 304.
  const int rows = (shown + columns - 1) / columns;
  return rows * cell_size().height() + (rows - 1) * layout_->verticalSpacing();
}

QSize FirstRunWordGrid::sizeHint() const {
  const int width = kMaxColumns * cell_size().width() + (kMaxColumns - 1) * layout_->horizontalSpacing();
  return {width, height_for(width)};
}

void FirstRunWordGrid::place(int columns) {
  columns_ = columns;
  // Takes the cells out of the layout without deleting them; they remain children of the grid.
  for (FirstRunWordCell* cell : cells_) layout_->removeWidget(cell);
  for (int index = 0; index < kCells; ++index) {
    layout_->addWidget(cells_.at(static_cast<std::size_t>(index)), index / columns, index % columns);
  }
}

void FirstRunWordGrid::relayout(int width) {
  // minimumSizeHint() covers a single cell, so this is what reserves the room for all rows.
  setMinimumHeight(height_for(width));
  const int columns = columns_for(width);
  // Placing cells changes the layout and brings another LayoutRequest; acting only on a new count
  // stops that from repeating.
  if (columns != columns_) place(columns);
}

void FirstRunWordGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout(width());
}

bool FirstRunWordGrid::event(QEvent* event) {
  // Showing or hiding a cell, or a changed size hint, arrives here without a resize of the grid.
  if (event->type() == QEvent::LayoutRequest) relayout(width());
  return QWidget::event(event);
}

}  // namespace elvarin::ui
