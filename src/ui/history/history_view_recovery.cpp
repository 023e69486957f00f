// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The gate in front of every meeting and folder change, and the section of
// recordings kept for recovery.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "history_logic/history_constants.h"
#include "history_logic/protection_read_only.h"
#include "history_logic/recovery_entry_fields.h"
#include "ui/history/history_rows.h"
#include "ui/history/history_scope.h"
#include "ui/history/history_view.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::history {
namespace {

constexpr int kRecoveryMaxHeight = 320;
const char* const kRecordingIdProperty = "recoveryRecordingId";
const char* const kActionProperty = "recoveryAction";
const char* const kRowProperty = "recoveryRow";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

bool HistoryView::protection_read_only() const {
  // No provider is no proof that writing is allowed.
  if (!providers_.read_only) return true;
  return history_logic::protection_read_only(providers_.read_only);
}

api::ElvarinClient* HistoryView::require_client() {
  if (protection_read_only()) {
    information(qt(history_logic::kReadOnlyRefusalTitle), qt(history_logic::kReadOnlyRefusalBody));
    return nullptr;
  }
  api::ElvarinClient* client = providers_.client ? providers_.client() : nullptr;
  if (client == nullptr) {
    information(QStringLiteral("Sign In First"),
                QStringLiteral("Sign in to change account-synced meetings and folders."));
  }
  return client;
}

void HistoryView::begin_mutation() {
  ++mutation_jobs_in_flight_;
  set_mutation_controls_enabled(false);
}

void HistoryView::finish_mutation() {
  mutation_jobs_in_flight_ = std::max(0, mutation_jobs_in_flight_ - 1);
  if (mutation_jobs_in_flight_ > 0) return;
  set_mutation_controls_enabled(true);
  apply_read_only_state();
}

void HistoryView::set_mutation_controls_enabled(bool enabled) {
  const bool writable = enabled && !protection_read_only();
  show_more_btn_->setEnabled(enabled);
  scope_combo_->setEnabled(enabled);
  new_folder_btn_->setEnabled(writable);
  rename_folder_btn_->setEnabled(writable && is_folder_scope(scope_));
  delete_folder_btn_->setEnabled(writable && is_folder_scope(scope_));
  pane_->setEnabled(enabled);
}

void HistoryView::apply_read_only_state() {
  const bool read_only = protection_read_only();
  const bool folder_scope = is_folder_scope(scope_);
  const QString refusal = qt(history_logic::kReadOnlyRefusalBody);
  auto tip = [&](const char* name) { return read_only ? refusal : ordinary_tooltips_[QString::fromLatin1(name)]; };
  new_folder_btn_->setToolTip(tip("new_folder"));
  folder_options_btn_->setToolTip(tip("folder_options"));
  rename_folder_btn_->setToolTip(tip("rename_folder"));
  delete_folder_btn_->setToolTip(tip("delete_folder"));
  const bool mutations = mutation_jobs_in_flight_ == 0 && !read_only;
  new_folder_btn_->setEnabled(mutations);
  folder_options_btn_->setEnabled(mutations);
  rename_folder_btn_->setEnabled(mutations && folder_scope);
  delete_folder_btn_->setEnabled(mutations && folder_scope);
  for (MeetingCard* card : meeting_cards()) card->set_read_only(!mutations);
}

void HistoryView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_recovery();
}

void HistoryView::refresh_recovery() {
  if (shutting_down_ || !access_allowed_ || !current_acceptance_context() || !providers_.recovery_entries ||
      !providers_.recovery_expiry) {
    clear_recovery();
    return;
  }
  if (!isVisible()) return;

  QWidget* focused = QApplication::focusWidget();
  const bool focus_inside = focused != nullptr && recovery_area_->isAncestorOf(focused);
  std::optional<FocusedRecovery> focused_action;
  if (focus_inside && focused->property(kActionProperty).isValid()) {
    focused_action =
        FocusedRecovery{focused->property(kRecordingIdProperty).toString().toStdString(),
                        focused->property(kActionProperty).toString(), focused->property(kRowProperty).toInt()};
  }
  clear_recovery();

  std::vector<audio::RecoveryEntry> entries;
  try {
    entries = providers_.recovery_entries();
  } catch (...) {
    if (!isVisible()) return;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(plain_label(QStringLiteral("Couldn't read saved recordings.")), 1);
    IconButton::Options options;
    options.text = QStringLiteral("Refresh");
    auto* refresh_button = new IconButton("arrow_sync", QStringLiteral("Refresh saved recordings"), options);
    refresh_button->set_variant("subtle");
    refresh_button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(refresh_button, &QPushButton::clicked, this, &HistoryView::refresh_recovery);
    line->addWidget(refresh_button);
    recovery_card_->body->addWidget(row);
    recovery_refresh_button_ = refresh_button;
    show_recovery();
    restore_recovery_focus(focus_inside, focused_action, {});
    return;
  }
  if (!isVisible()) return;

  std::vector<QPushButton*> buttons;
  const core::WallClock& clock = providers_.clock != nullptr ? *providers_.clock : core::system_wall_clock();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const audio::RecoveryEntry& entry = entries[index];
    std::optional<double> expiry;
    try {
      expiry = providers_.recovery_expiry(entry);
    } catch (...) {
      expiry.reset();
    }
    const history_logic::RecoveryEntryFields fields = history_logic::recovery_entry_fields(entry, expiry, clock);
    if (index > 0) recovery_card_->body->addWidget(new Divider);

    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    column->addWidget(plain_label(qt(fields.started) + QStringLiteral(" · ") + qt(fields.duration)));
    QLabel* expires = plain_label(QStringLiteral("Expires ") + qt(fields.expires));
    expires->setProperty("class", QStringLiteral("caption"));
    column->addWidget(expires);
    if (fields.expires_today) {
      auto* pill = new StatusPill("processing");
      pill->glyph->set_icon("warning", "warning");
      pill->caption->setText(QStringLiteral("Expires today"));
      pill->setAccessibleName(QStringLiteral("Expires today"));
      pill->caption->setAccessibleName(QStringLiteral("Expires today"));
      column->addWidget(pill, 0, Qt::AlignLeft);
    }
    line->addLayout(column, 1);

    const QString started = qt(fields.started);
    auto make_button = [&](const char* icon, const char* text, const QString& name, const char* variant,
                           const char* action) {
      IconButton::Options options;
      options.text = QString::fromUtf8(text);
      auto* button = new IconButton(icon, name, options);
      button->set_variant(variant);
      button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
      button->setProperty(kRecordingIdProperty, qt(entry.recording_id));
      button->setProperty(kActionProperty, QString::fromLatin1(action));
      button->setProperty(kRowProperty, static_cast<int>(index));
      line->addWidget(button);
      buttons.push_back(button);
      return button;
    };
    IconButton* recover = make_button("arrow_sync", "Recover", QStringLiteral("Recover recording started ") + started,
                                      "accent", "recover");
    IconButton* discard = make_button("delete", "Discard…", QStringLiteral("Discard recording started ") + started,
                                      "destructive", "discard");
    connect(recover, &QPushButton::clicked, this, [this, entry] { Q_EMIT recovery_requested(entry); });
    connect(discard, &QPushButton::clicked, this, [this, entry] { Q_EMIT recovery_discard_requested(entry); });
    recovery_card_->body->addWidget(row);
  }
  if (!entries.empty()) show_recovery();
  restore_recovery_focus(focus_inside, focused_action, buttons);
}

void HistoryView::show_recovery() {
  recovery_card_->show();
  recovery_card_->adjustSize();
  recovery_area_->setFixedHeight(std::min(recovery_card_->sizeHint().height(), kRecoveryMaxHeight));
  recovery_area_->show();
}

void HistoryView::clear_recovery() {
  recovery_area_->hide();
  recovery_card_->hide();
  recovery_refresh_button_ = nullptr;
  while (QLayoutItem* item = recovery_card_->body->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
}

void HistoryView::restore_recovery_focus(bool focus_inside, const std::optional<FocusedRecovery>& focused,
                                         const std::vector<QPushButton*>& buttons) {
  if (!focus_inside || !focused || !isVisible()) return;
  QPushButton* target = nullptr;
  int last_row = -1;
  for (QPushButton* button : buttons) {
    if (button->property(kActionProperty).toString() != focused->action) continue;
    last_row = std::max(last_row, button->property(kRowProperty).toInt());
    if (button->property(kRecordingIdProperty).toString().toStdString() == focused->recording_id) target = button;
  }
  if (target == nullptr && last_row >= 0) {
    const int row = std::min(focused->row, last_row);
    for (QPushButton* button : buttons) {
      if (button->property(kActionProperty).toString() == focused->action &&
          button->property(kRowProperty).toInt() == row)
        target = button;
    }
  }
  if (target == nullptr && buttons.empty() && recovery_refresh_button_ != nullptr &&
      recovery_refresh_button_->isVisible())
    target = recovery_refresh_button_;
  if (target != nullptr) {
    apply_focus(target);
    return;
  }
  if (current_page() == list_ && list_->count() > 0) {
    QListWidgetItem* item = first_history_card_item();
    for (int row = 0; row < list_->count() && item == nullptr; ++row) {
      if (list_->item(row)->flags() != Qt::NoItemFlags) item = list_->item(row);
    }
    if (item != nullptr) list_->setCurrentItem(item);
    apply_focus(list_);
  } else if (search_->isVisible()) {
    apply_focus(search_);
  }
}

void HistoryView::apply_focus(QWidget* widget) { widget->setFocus(Qt::OtherFocusReason); }

}  // namespace elvarin::ui::history
