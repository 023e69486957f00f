// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// How the History view draws its cached lists: cards, headings, pages,
// scopes and the calendar check. Nothing here reads the store.
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyle>
#include <QThread>
#include <algorithm>
#include <string>
#include <utility>

#include "history_logic/history_constants.h"
#include "history_logic/meeting_card.h"
#include "history_logic/meeting_datetime.h"
#include "ui/history/history_rows.h"
#include "ui/history/history_scope.h"
#include "ui/history/history_search_rows.h"
#include "ui/history/history_view.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::history {
namespace {

constexpr int kCompactBelowWidth = 860;
// How far beyond the viewport, at least, rows get their cards built ahead.
constexpr int kCardReachPx = 400;

QString qt(const std::string& text) { return QString::fromStdString(text); }

void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

// Qt guesses whether a tool tip is markup; a name that looks like markup
// must still show as written, so it is always escaped into markup.
QString plain_tooltip(const QString& text) {
  return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

bool carries_meeting(const QListWidgetItem* item) { return item != nullptr && item->data(Qt::UserRole).isValid(); }

// A card shows the whole summary, collapsed, and elides it to its width.
history_logic::MeetingCardFields card_fields(const core::Meeting& meeting) {
  history_logic::MeetingCardFields fields = history_logic::meeting_card_fields(meeting);
  if (meeting.notes) fields.preview = QString::fromStdString(meeting.notes->summary).simplified().toStdString();
  return fields;
}

}  // namespace

QWidget* HistoryView::current_page() const { return pane_layout_->currentWidget(); }

std::vector<const core::Meeting*> HistoryView::current_scoped_meetings() const {
  return scoped_meetings(*meetings_, scope_);
}

void HistoryView::clear_list() {
  // Clearing deletes the items at once but the cards only later: a card
  // must not reach its item in between (a resize can come first).
  for (int row = 0; row < list_->count(); ++row) {
    if (auto* card = dynamic_cast<SearchHitCard*>(list_->itemWidget(list_->item(row)))) card->attach(nullptr);
  }
  row_meetings_.clear();
  carded_rows_.clear();
  list_->clear();
}

void HistoryView::show_empty(const QString& title, const QString& hint) {
  empty_->set_text(title, hint);
  pane_layout_->setCurrentWidget(empty_);
}

void HistoryView::show_loading() {
  show_empty(QStringLiteral("Loading Meeting History"),
             QStringLiteral("Decrypting your saved meetings on this device."));
}

void HistoryView::show_load_failure() {
  show_empty(QStringLiteral("Couldn't Open Your Meeting History"),
             QStringLiteral("Restarting Elvarin usually fixes this."));
}

void HistoryView::render() {
  const std::vector<const core::Meeting*> scoped = current_scoped_meetings();
  // A local search on a worker renders its own answer; until then the page
  // keeps what it shows.
  if (!query_.trimmed().isEmpty() && local_search_for(scoped) == nullptr) return;
  search_marker_.reset();
  // A list read again (a sync pass, a flag) must not drop the row a keyboard
  // user stands on.
  QListWidgetItem* current = list_->currentItem();
  const QVariant kept = carries_meeting(current) ? current->data(Qt::UserRole) : QVariant();
  clear_list();
  card_hints_.clear();
  last_history_bucket_title_.reset();
  history_pager_->hide();
  if (!query_.trimmed().isEmpty()) {
    show_search_hits(scoped);
    return;
  }
  show_coverage_marker(std::nullopt);
  const api::IsoDateTime now = history_now_value();
  const core::TimeZone* zone = history_timezone();
  last_render_clock_stamp_ = history_logic::history_clock_stamp(now, zone, zone == nullptr);
  if (scoped.empty()) {
    // Neither a failed read nor a first read still running means "no
    // meetings": their own copy stays until a read is accepted.
    if (history_load_failed_) {
      show_load_failure();
    } else if (!history_has_loaded_ && history_thread_ != nullptr) {
      show_loading();
    } else {
      const EmptyCopy copy = empty_copy(!meetings_->empty(), scope_);
      show_empty(qt(copy.title), qt(copy.hint));
    }
    return;
  }
  const std::size_t shown = std::min(visible_limit_, scoped.size());
  append_meeting_cards({scoped.begin(), scoped.begin() + static_cast<std::ptrdiff_t>(shown)}, now, zone);
  pane_layout_->setCurrentWidget(list_);
  keep_current_row(kept);
  update_history_pager(scoped.size());
}

void HistoryView::keep_current_row(const QVariant& meeting_id) {
  if (meeting_id.isValid()) {
    for (int row = 0; row < list_->count(); ++row) {
      if (list_->item(row)->data(Qt::UserRole) == meeting_id) {
        list_->setCurrentItem(list_->item(row));
        return;
      }
    }
  }
  // Gone from the list: a list that holds the focus stands on its first
  // meeting again, as Tab into it would, so Return still opens one.
  if (!list_->hasFocus()) return;
  if (QListWidgetItem* first = first_history_card_item())
    list_->selectionModel()->setCurrentIndex(list_->indexFromItem(first), QItemSelectionModel::NoUpdate);
}

void HistoryView::append_meeting_cards(const std::vector<const core::Meeting*>& meetings, const api::IsoDateTime& now,
                                       const core::TimeZone* zone) {
  cards_in_trash_ = scope_ == kTrashScope;
  // The rows first, a heading before each new bucket: they go in with one
  // insertion, since a shown list repositions every card it holds at each
  // insertion it is told of.
  std::vector<std::pair<std::string, const core::Meeting*>> rows;
  rows.reserve(meetings.size() + 8);
  for (const core::Meeting* meeting : meetings) {
    const std::optional<api::IsoDateTime> start = history_logic::parse_meeting_datetime(meeting->started_at);
    std::string bucket = start ? history_logic::history_bucket_title(*start, now, zone) : "Earlier";
    if (bucket != last_history_bucket_title_) {
      last_history_bucket_title_ = bucket;
      rows.emplace_back(std::move(bucket), nullptr);
    }
    rows.emplace_back(std::string(), meeting);
  }
  if (rows.empty()) return;
  const int first = list_->count();
  row_meetings_.resize(static_cast<std::size_t>(first), kNoMeeting);
  row_meetings_.reserve(static_cast<std::size_t>(first) + rows.size());
  list_->model()->insertRows(first, static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QListWidgetItem* item = list_->item(first + static_cast<int>(i));
    const core::Meeting* meeting = rows[i].second;
    if (meeting == nullptr) {
      row_meetings_.push_back(kNoMeeting);
      const QString bucket = qt(rows[i].first);
      item->setFlags(Qt::NoItemFlags);
      item->setData(Qt::AccessibleTextRole, bucket);
      QLabel* label = plain_label(bucket);
      label->setProperty("class", QStringLiteral("section"));
      label->setProperty("historyBucket", true);
      label->setAccessibleName(bucket);
      label->setContentsMargins(16, 6, 16, 6);
      item->setSizeHint(label->sizeHint());
      list_->setItemWidget(item, label);
      continue;
    }
    row_meetings_.push_back(static_cast<std::size_t>(meeting - meetings_->data()));
    const history_logic::MeetingCardFields fields = card_fields(*meeting);
    item->setData(Qt::UserRole, qt(meeting->id));
    // The card, while it exists, is painted over the item; a screen reader
    // reads the item, card or not.
    item->setData(Qt::AccessibleTextRole, qt(fields.title));
    item->setData(Qt::AccessibleDescriptionRole, fields.preview.empty()
                                                     ? qt(fields.meta)
                                                     : qt(fields.meta) + QStringLiteral(". ") + qt(fields.preview));
    item->setSizeHint(estimated_card_hint(*meeting, fields));
  }
  build_cards_near_view();
}

QSize HistoryView::estimated_card_hint(const core::Meeting& meeting, const history_logic::MeetingCardFields& fields) {
  // Cards of one shape differ in width only by their meta line (the title
  // and preview ignore their text width).
  const int shape = (cards_in_trash_ ? 4 : 0) | (meeting.flagged ? 2 : 0) | (fields.preview.empty() ? 0 : 1);
  auto found = card_hints_.find(shape);
  if (found == card_hints_.end()) {
    const MeetingCard sample(meeting, fields, cards_in_trash_);
    const QLabel* meta = sample.meta_label();
    const int width = QFontMetrics(meta->font()).size(0, meta->text()).width();
    found = card_hints_.emplace(shape, CardHint{sample.sizeHint(), width, meta->font()}).first;
  }
  const CardHint& hint = found->second;
  const int width = QFontMetrics(hint.meta_font).size(0, qt(fields.meta)).width();
  return {std::max(0, hint.size.width() + width - hint.meta_width), hint.size.height()};
}

void HistoryView::build_cards_near_view() {
  if (building_cards_ || row_meetings_.empty()) return;
  building_cards_ = true;
  const int count = std::min(list_->count(), static_cast<int>(row_meetings_.size()));
  const int height = list_->viewport()->height();
  // Before the list is laid out its viewport is tiny: reach far enough to
  // fill a first screen.
  const int reach = std::max(height / 2, kCardReachPx);
  const auto row_at = [&](int y, int fallback) {
    const QModelIndex index = list_->indexAt(QPoint(1, y));
    return index.isValid() ? index.row() : fallback;
  };
  const int keep_first = row_at(-2 * reach, 0);
  const int keep_last = std::min(row_at(height + 2 * reach, count - 1), count - 1);
  const int current = list_->currentRow();
  const QWidget* focused = QApplication::focusWidget();
  for (auto it = carded_rows_.begin(); it != carded_rows_.end();) {
    QListWidgetItem* item = list_->item(*it);
    QWidget* card = item != nullptr ? list_->itemWidget(item) : nullptr;
    const bool keep = (*it >= keep_first && *it <= keep_last) || *it == current ||
                      (card != nullptr && focused != nullptr && card->isAncestorOf(focused));
    if (keep) {
      ++it;
      continue;
    }
    if (card != nullptr) {
      list_->removeItemWidget(item);
      // At once: a card waiting for deletion would still be moved with
      // every scroll. None of its own handlers is running (a card being
      // pressed holds the focus or is the current row).
      delete card;
    }
    it = carded_rows_.erase(it);
  }
  const int first = row_at(-reach, 0);
  const int last = std::min(row_at(height + reach, count - 1), count - 1);
  std::optional<bool> read_only;  // asked once, and only when a card is built
  for (int row = first; row <= last; ++row) {
    if (row_meetings_[static_cast<std::size_t>(row)] == kNoMeeting || carded_rows_.contains(row)) continue;
    if (!read_only) read_only = protection_read_only();
    build_card(row, *read_only);
  }
  building_cards_ = false;
}

MeetingCard* HistoryView::build_card(int row, bool read_only) {
  if (row < 0 || static_cast<std::size_t>(row) >= row_meetings_.size() || carded_rows_.contains(row)) return nullptr;
  const std::size_t place = row_meetings_[static_cast<std::size_t>(row)];
  QListWidgetItem* item = list_->item(row);
  if (place >= meetings_->size() || item == nullptr) return nullptr;
  const core::Meeting& meeting = (*meetings_)[place];
  if (item->data(Qt::UserRole).toString() != qt(meeting.id)) return nullptr;
  auto* card = new MeetingCard(meeting, card_fields(meeting), cards_in_trash_);
  card->update_status(active_meeting_ids_.contains(meeting.id));
  card->set_read_only(read_only);
  card->setProperty("selected", item->isSelected());
  card->set_tab_stop(false);
  wire_card(card);
  item->setSizeHint(card->sizeHint());
  list_->setItemWidget(item, card);
  carded_rows_.insert(row);
  if (row == list_->currentRow()) current_row_changed();
  return card;
}

void HistoryView::current_row_changed() {
  const int row = list_->currentRow();
  if (!building_cards_ && row >= 0 && !carded_rows_.contains(row)) build_card(row, protection_read_only());
  QListWidgetItem* item = list_->currentItem();
  auto* card = item != nullptr ? qobject_cast<MeetingCard*>(list_->itemWidget(item)) : nullptr;
  if (tab_card_ != nullptr && tab_card_ != card) tab_card_->set_tab_stop(false);
  tab_card_ = card;
  if (card == nullptr) return;
  card->set_tab_stop(true);
  QWidget* previous = list_;
  for (QWidget* button : card->buttons()) {
    setTabOrder(previous, button);
    previous = button;
  }
}

void HistoryView::focus_changed(QWidget* now) {
  // Focus that lands on a card's button (by click) makes its row current,
  // so Tab goes on from there through that card.
  if (now == nullptr || !list_->viewport()->isAncestorOf(now)) return;
  for (const int row : carded_rows_) {
    QWidget* card = list_->itemWidget(list_->item(row));
    if (card == nullptr || !card->isAncestorOf(now)) continue;
    if (row != list_->currentRow())
      list_->selectionModel()->setCurrentIndex(list_->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    return;
  }
}

void HistoryView::wire_card(MeetingCard* card) {
  connect(card, &MeetingCard::flag_requested, this, &HistoryView::toggle_flag);
  connect(card, &MeetingCard::move_requested, this,
          [this](const QString& id, QWidget* anchor) { show_move_menu(anchor, id); });
  connect(card, &MeetingCard::trash_requested, this, &HistoryView::move_to_trash);
  connect(card, &MeetingCard::restore_requested, this, &HistoryView::restore);
  connect(card, &MeetingCard::delete_forever_requested, this, &HistoryView::confirm_delete_permanently);
}

std::vector<MeetingCard*> HistoryView::meeting_cards() const {
  std::vector<MeetingCard*> cards;
  for (const int row : carded_rows_) {
    if (auto* card = qobject_cast<MeetingCard*>(list_->itemWidget(list_->item(row)))) cards.push_back(card);
  }
  return cards;
}

int HistoryView::history_card_count() const {
  int count = 0;
  for (int row = 0; row < list_->count(); ++row) count += carries_meeting(list_->item(row)) ? 1 : 0;
  return count;
}

QListWidgetItem* HistoryView::first_history_card_item() const {
  for (int row = 0; row < list_->count(); ++row) {
    if (carries_meeting(list_->item(row))) return list_->item(row);
  }
  return nullptr;
}

void HistoryView::set_active_meeting_ids(std::set<std::string> meeting_ids) {
  active_meeting_ids_ = std::move(meeting_ids);
  for (MeetingCard* card : meeting_cards())
    card->update_status(active_meeting_ids_.contains(card->meeting_id().toStdString()));
}

void HistoryView::update_selection_look() {
  // Search hit cards, and the meeting cards built now; a card built later
  // takes its item's selection then.
  std::vector<int> carded;
  if (row_meetings_.empty()) {
    for (int row = 0; row < list_->count(); ++row) carded.push_back(row);
  } else {
    carded.assign(carded_rows_.begin(), carded_rows_.end());
  }
  for (const int row : carded) {
    QListWidgetItem* item = list_->item(row);
    if (!carries_meeting(item)) continue;
    QWidget* card = list_->itemWidget(item);
    if (card == nullptr || card->property("selected").toBool() == item->isSelected()) continue;
    card->setProperty("selected", item->isSelected());
    repolish(card);
  }
}

void HistoryView::refresh_theme() {
  search_icon_->setIcon(themed_icon("search", "textSecondary"));
  card_hints_.clear();
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    if (carries_meeting(item)) continue;
    if (QWidget* label = list_->itemWidget(item)) repolish(label);
  }
}

void HistoryView::update_history_pager(std::size_t scope_size) {
  const auto shown = static_cast<std::size_t>(history_card_count());
  history_count_->setText(qt(pager_caption(shown, scope_size)));
  history_pager_->setVisible(shown < scope_size);
}

void HistoryView::show_more_meetings() {
  if (!query_.trimmed().isEmpty() || mutation_jobs_in_flight_ > 0) return;
  const std::vector<const core::Meeting*> scoped = current_scoped_meetings();
  const auto shown = static_cast<std::size_t>(history_card_count());
  const std::size_t limit = std::min(shown + history_logic::kHistoryBatchSize, scoped.size());
  visible_limit_ = limit;
  if (shown < limit) {
    append_meeting_cards(
        {scoped.begin() + static_cast<std::ptrdiff_t>(shown), scoped.begin() + static_cast<std::ptrdiff_t>(limit)},
        history_now_value(), history_timezone());
  }
  update_history_pager(scoped.size());
  if (history_pager_->isHidden()) list_->setFocus(Qt::OtherFocusReason);
}

void HistoryView::refresh_scope_combo() {
  if (!scope_exists(folders_, scope_)) {
    scope_.clear();
    visible_limit_ = history_logic::kHistoryBatchSize;
  }
  {
    const QSignalBlocker blocker(scope_combo_);
    scope_combo_->clear();
    scope_combo_->addItem(QStringLiteral("All Meetings"), QString());
    scope_combo_->addItem(QStringLiteral("Flagged"), qt(std::string(kFlaggedScope)));
    scope_combo_->addItem(QStringLiteral("Trash"), qt(std::string(kTrashScope)));
    for (const core::Folder& folder : folders_) {
      scope_combo_->addItem(qt(scope_title(folders_, folder.id)), qt(folder.id));
    }
    const int index = scope_combo_->findData(qt(scope_));
    scope_combo_->setCurrentIndex(index < 0 ? 0 : index);
  }
  scope_combo_->setToolTip(plain_tooltip(scope_combo_->currentText()));
  const bool folder_actions = is_folder_scope(scope_) && mutation_jobs_in_flight_ == 0 && !protection_read_only();
  rename_folder_btn_->setEnabled(folder_actions);
  delete_folder_btn_->setEnabled(folder_actions);
  update_heading();
  apply_read_only_state();
}

void HistoryView::scope_changed(int index) {
  if (index < 0) return;
  scope_ = scope_combo_->itemData(index).toString().toStdString();
  visible_limit_ = history_logic::kHistoryBatchSize;
  refresh_scope_combo();
  render();
  queue_cloud_search();
}

void HistoryView::update_heading() {
  const QString title = qt(scope_title(folders_, scope_));
  heading_->setAccessibleName(title);
  heading_->setToolTip(plain_tooltip(title));
  elide_heading();
}

void HistoryView::elide_heading() {
  const QString title = heading_->accessibleName();
  if (!heading_->isVisible()) {
    heading_->setText(title);
    return;
  }
  const int width = std::max(0, heading_->contentsRect().width());
  heading_->setText(heading_->fontMetrics().elidedText(title, Qt::ElideRight, width));
}

bool HistoryView::eventFilter(QObject* watched, QEvent* event) {
  if (list_ != nullptr && watched == list_->viewport() && event->type() == QEvent::Resize) build_cards_near_view();
  if (watched == heading_) {
    switch (event->type()) {
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::FontChange:
      case QEvent::StyleChange:
        elide_heading();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HistoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = event->size().width() < kCompactBelowWidth;
  if (compact == compact_folder_button_) return;
  compact_folder_button_ = compact;
  new_folder_btn_->setText(compact ? QString() : QStringLiteral("New Folder"));
  new_folder_btn_->setProperty("iconOnly", compact);
  repolish(new_folder_btn_);
  new_folder_btn_->updateGeometry();
}

void HistoryView::show_folder_menu() {
  if (folder_menu_ == nullptr) {
    folder_menu_ = new QMenu(this);
    folder_menu_->addAction(rename_folder_btn_);
    folder_menu_->addAction(delete_folder_btn_);
  }
  folder_menu_->popup(folder_options_btn_->mapToGlobal(folder_options_btn_->rect().bottomLeft()));
}

void HistoryView::check_history_clock() {
  const api::IsoDateTime now = history_now_value();
  const core::TimeZone* zone = history_timezone();
  const history_logic::HistoryClockStamp stamp = history_logic::history_clock_stamp(now, zone, zone == nullptr);
  if (stamp == last_render_clock_stamp_ || !query_.trimmed().isEmpty()) return;
  if (!history_has_loaded_ || current_page() != list_ || history_card_count() == 0) return;
  const std::optional<ViewportAnchor> anchor = history_viewport_anchor();
  render();
  if (anchor) restore_history_viewport_anchor(*anchor);
}

std::optional<HistoryView::ViewportAnchor> HistoryView::history_viewport_anchor() const {
  for (int row = 0; row < list_->count(); ++row) {
    QListWidgetItem* item = list_->item(row);
    if (!carries_meeting(item)) continue;
    const QRect rect = list_->visualItemRect(item);
    if (rect.bottom() >= 0) return ViewportAnchor{item->data(Qt::UserRole).toString(), rect.top()};
  }
  return std::nullopt;
}

void HistoryView::restore_history_viewport_anchor(const ViewportAnchor& anchor) {
  QListWidgetItem* target = nullptr;
  for (int row = 0; row < list_->count() && target == nullptr; ++row) {
    if (list_->item(row)->data(Qt::UserRole).toString() == anchor.meeting_id) target = list_->item(row);
  }
  if (target == nullptr) return;
  list_->doItemsLayout();
  list_->scrollToItem(target, QAbstractItemView::PositionAtTop);
  list_->doItemsLayout();
  QScrollBar* bar = list_->verticalScrollBar();
  bar->setValue(bar->value() + list_->visualItemRect(target).top() - anchor.top);
}

}  // namespace elvarin::ui::history
