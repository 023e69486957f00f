// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/turn_column.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>

#include "ui/meeting/turn_row.h"
#include "ui_kit/widgets/layout_widgets.h"

namespace elvarin::ui::meeting {
namespace {

constexpr int kDividerHeight = 1;
// Rows are built this far beyond the visible part, at the least.
constexpr int kMinimumReach = 200;
// Building rows changes the heights that said which rows to build; a few
// rounds settle it.
constexpr int kFillRounds = 8;

QString q(const std::string& text) { return QString::fromStdString(text); }

int code_points(const std::string& text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(),
                                        [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

}  // namespace

TurnColumn::TurnColumn(std::vector<meeting_logic::TranscriptTurn> turns, QScrollArea* area, QWidget* parent)
    : QWidget(parent),
      turns_(std::move(turns)),
      rows_(turns_.size(), nullptr),
      dividers_(turns_.size(), nullptr),
      states_(turns_.size(), QStringLiteral("none")),
      tops_(turns_.size() + 1, 0),
      area_(area),
      measured_(turns_.size(), {-1, 0}) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  text_chars_.reserve(turns_.size());
  for (const auto& turn : turns_) text_chars_.push_back(code_points(turn.text));
  for (std::size_t i = 0; i < std::min(kFirstRows, turns_.size()); ++i) build(i);
  if (!turns_.empty()) build(turns_.size() - 1);
  if (area_ != nullptr) {
    viewport_ = area_->viewport();
    viewport_->installEventFilter(this);
  }
  place_rows();
}

TurnRow* TurnColumn::row(std::size_t index) {
  if (index >= rows_.size()) return nullptr;
  if (rows_[index] == nullptr) {
    build(index);
    place_keeping_view();
  }
  return rows_[index];
}

TurnRow* TurnColumn::reveal(std::size_t index) {
  if (index >= rows_.size()) return nullptr;
  const int reach = std::max(kMinimumReach, shown_in_area() ? area_->viewport()->height() : 0);
  const int row_width = std::max(0, width() - 2 * kMargin);
  const Estimate guess = estimate(row_width);
  if (rows_[index] == nullptr) build(index);
  int above = 0;
  for (std::size_t i = index; i-- > 0 && above < reach;) {
    if (rows_[i] == nullptr) build(i);
    above += slot_height(i, row_width, guess);
  }
  int below = 0;
  for (std::size_t i = index + 1; i < rows_.size() && below < reach; ++i) {
    if (rows_[i] == nullptr) build(i);
    below += slot_height(i, row_width, guess);
  }
  place_keeping_view();
  return rows_[index];
}

bool TurnColumn::same_turns_but_speakers(const std::vector<meeting_logic::TranscriptTurn>& turns) const {
  if (turns.size() != turns_.size()) return false;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const auto& now = turns_[i];
    const auto& next = turns[i];
    if (now.segment_index != next.segment_index || now.timestamp != next.timestamp || now.text != next.text) {
      return false;
    }
  }
  return true;
}

void TurnColumn::relabel(const std::vector<meeting_logic::TranscriptTurn>& turns) {
  bool changed = false;
  for (std::size_t i = 0; i < turns_.size() && i < turns.size(); ++i) {
    if (turns_[i].speaker == turns[i].speaker) continue;
    turns_[i].speaker = turns[i].speaker;
    if (TurnRow* built = rows_[i]) {
      built->set_speaker(q(turns_[i].speaker));
      measured_[i].first = -1;
      if (i == 0) estimated_.reset();
      changed = true;
    }
  }
  if (changed) place_keeping_view();
}

void TurnColumn::set_match_state(std::size_t index, const QString& state) {
  if (index >= states_.size()) return;
  states_[index] = state;
  if (rows_[index] != nullptr) {
    rows_[index]->set_match_state(state);
    measured_[index].first = -1;
  }
}

QString TurnColumn::match_state(std::size_t index) const {
  return index < states_.size() ? states_[index] : QStringLiteral("none");
}

void TurnColumn::clear_match_states() {
  const QString none = QStringLiteral("none");
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (states_[i] != none) set_match_state(i, none);
  }
}

int TurnColumn::heightForWidth(int width) const { return total_height(width); }

QSize TurnColumn::sizeHint() const {
  // Asked on every layout pass: measuring every built row would cost more
  // than all the rest of scrolling.
  const int hint_width = rows_.empty() ? 0 : rows_.front()->sizeHint().width();
  return {hint_width + 2 * kMargin, total_height(width())};
}

bool TurnColumn::shown_in_area() const { return area_ != nullptr && area_->widget() == this; }

TurnRow* TurnColumn::build(std::size_t index) {
  // A second row for one turn would sit unplaced over the others.
  if (rows_[index] != nullptr) return rows_[index];
  measured_[index].first = -1;
  if (index == 0) estimated_.reset();
  const auto& turn = turns_[index];
  auto* made = new TurnRow(q(turn.speaker), q(turn.timestamp), q(turn.text), this);
  connect(made, &TurnRow::rename_requested, this, &TurnColumn::rename_requested);
  if (states_[index] != QStringLiteral("none")) made->set_match_state(states_[index]);
  rows_[index] = made;
  if (index > 0) {
    dividers_[index] = new Divider(this);
    dividers_[index]->show();
  }
  // Rows built later would otherwise join the focus chain at the window's
  // end; Tab keeps the transcript's order. While the row itself takes
  // focus, moving its name stops looking back at the row, not at every
  // unfocusable widget earlier rows left at the chain's end.
  for (std::size_t i = index; i-- > 0;) {
    if (rows_[i] != nullptr) {
      made->setFocusPolicy(Qt::TabFocus);
      QWidget::setTabOrder(rows_[i]->speaker_button, made->speaker_button);
      made->setFocusPolicy(Qt::NoFocus);
      break;
    }
  }
  made->show();
  return made;
}

TurnColumn::Estimate TurnColumn::estimate(int row_width) const {
  Estimate guess;
  if (rows_.empty() || rows_.front() == nullptr) return guess;
  if (estimated_ && estimated_->first == row_width) return estimated_->second;
  // The first row is always built: the rest are measured against it.
  const TurnRow* first = rows_.front();
  guess.text_width = std::max(1, row_width - TurnRow::kTextInset);
  guess.base = std::max(0, first->heightForWidth(row_width) - first->text_label->heightForWidth(guess.text_width));
  const QFontMetrics metrics = first->text_label->fontMetrics();
  guess.line = std::max(1, metrics.lineSpacing());
  guess.char_width = std::max(1, metrics.averageCharWidth());
  estimated_.emplace(row_width, guess);
  return guess;
}

int TurnColumn::slot_height(std::size_t index, int row_width, const Estimate& guess) const {
  // While hidden (another pane shows, or the page is not up yet) a guess
  // places the rows: showing measures every built row again anyway.
  const TurnRow* built = rows_[index];
  if (built != nullptr && (isVisible() || index == 0)) {
    std::pair<int, int>& measured = measured_[index];
    if (measured.first == row_width) return measured.second;
    const int height = built->heightForWidth(row_width);
    measured = {row_width, height >= 0 ? height : built->sizeHint().height()};
    return measured.second;
  }
  const int advance = text_chars_[index] * guess.char_width;
  const int lines = std::max(1, (advance + guess.text_width - 1) / guess.text_width);
  return guess.base + lines * guess.line;
}

int TurnColumn::total_height(int width) const {
  if (rows_.empty()) return 2 * kMargin;
  const int row_width = std::max(0, width - 2 * kMargin);
  const Estimate guess = estimate(row_width);
  int total = 2 * kMargin + static_cast<int>(rows_.size() - 1) * kDividerHeight;
  for (std::size_t i = 0; i < rows_.size(); ++i) total += slot_height(i, row_width, guess);
  return total;
}

void TurnColumn::place_rows() {
  const int row_width = std::max(0, width() - 2 * kMargin);
  const Estimate guess = estimate(row_width);
  int y = kMargin;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) {
      if (dividers_[i] != nullptr) dividers_[i]->setGeometry(kMargin, y, row_width, kDividerHeight);
      y += kDividerHeight;
    }
    tops_[i] = y;
    const int height = slot_height(i, row_width, guess);
    if (rows_[i] != nullptr) rows_[i]->setGeometry(kMargin, y, row_width, height);
    y += height;
  }
  tops_[rows_.size()] = y;
  int wanted = y + kMargin;
  if (shown_in_area()) wanted = std::max(wanted, area_->viewport()->height());
  if (height() != wanted) {
    updateGeometry();
    resize(width(), wanted);  // the scroll area follows at once
  }
}

std::size_t TurnColumn::turn_at(int y) const {
  if (rows_.empty()) return 0;
  const auto end = tops_.begin() + static_cast<std::ptrdiff_t>(rows_.size());
  const auto after = std::upper_bound(tops_.begin(), end, y);
  return after == tops_.begin() ? 0 : static_cast<std::size_t>(after - tops_.begin() - 1);
}

void TurnColumn::place_keeping_view() {
  if (!shown_in_area()) {
    place_rows();
    return;
  }
  QScrollBar* bar = area_->verticalScrollBar();
  const int view_top = bar->value();
  const std::size_t anchor = turn_at(view_top);
  const int offset = view_top - tops_[anchor];
  place_rows();
  // Rows above the view may have turned out taller or shorter than
  // guessed: what was on screen stays put.
  const int settled_top = tops_[anchor] + offset;
  if (view_top > 0 && settled_top != view_top) bar->setValue(settled_top);
}

void TurnColumn::fill_view() {
  // Hidden, the view's rows wait for showEvent.
  if (filling_ || rows_.empty() || !shown_in_area() || !isVisible()) return;
  filling_ = true;
  const QScrollBar* bar = area_->verticalScrollBar();
  for (int round = 0; round < kFillRounds; ++round) {
    const int view_top = bar->value();
    const int view_height = area_->viewport()->height();
    const int reach = std::max(kMinimumReach, view_height / 2);
    bool built = false;
    for (std::size_t i = turn_at(view_top - reach); i < rows_.size() && tops_[i] < view_top + view_height + reach;
         ++i) {
      if (rows_[i] == nullptr) {
        build(i);
        built = true;
      }
    }
    if (!built) break;
    place_keeping_view();
  }
  filling_ = false;
}

void TurnColumn::forget_heights() const {
  for (std::pair<int, int>& measured : measured_) measured.first = -1;
  estimated_.reset();
}

std::ptrdiff_t TurnColumn::row_of_focus() const {
  QWidget* widget = QApplication::focusWidget();
  while (widget != nullptr && widget->parentWidget() != this) widget = widget->parentWidget();
  if (widget == nullptr) return -1;
  const auto found = std::find(rows_.begin(), rows_.end(), widget);
  return found == rows_.end() ? -1 : found - rows_.begin();
}

bool TurnColumn::focusNextPrevChild(bool next) {
  const std::ptrdiff_t at = row_of_focus();
  if (at < 0) return QWidget::focusNextPrevChild(next);
  // Back from a turn's text goes to the name of the same turn first.
  const bool on_name = QApplication::focusWidget() == rows_[static_cast<std::size_t>(at)]->speaker_button;
  const std::ptrdiff_t to = next ? at + 1 : (on_name ? at - 1 : at);
  if (to < 0 || to >= static_cast<std::ptrdiff_t>(rows_.size())) return QWidget::focusNextPrevChild(next);
  TurnRow* target = reveal(static_cast<std::size_t>(to));
  if (!target->speaker_button->isEnabled()) return QWidget::focusNextPrevChild(next);
  target->speaker_button->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  if (area_ != nullptr) area_->ensureWidgetVisible(target->speaker_button);
  return true;
}

void TurnColumn::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_rows();
  fill_view();
}

void TurnColumn::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  fill_view();
}

void TurnColumn::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Rows restyled while hidden asked for no new layout.
  forget_heights();
  place_rows();
  fill_view();
}

bool TurnColumn::event(QEvent* event) {
  // A built row's height changed (polish, style): the rows below move.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) forget_heights();
  if (event->type() == QEvent::LayoutRequest) {
    forget_heights();
    place_keeping_view();
    fill_view();
  }
  return QWidget::event(event);
}

bool TurnColumn::eventFilter(QObject* watched, QEvent* event) {
  // Compared only: the viewport sends events while it is being destroyed.
  if (event->type() == QEvent::Resize && watched == viewport_) fill_view();
  return QWidget::eventFilter(watched, event);
}

}  // namespace elvarin::ui::meeting
