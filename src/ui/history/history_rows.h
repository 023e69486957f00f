// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QString>
#include <vector>

#include "core/meeting.h"
#include "history_logic/meeting_card.h"
#include "ui_kit/widgets/icon_widgets.h"

class QLabel;
class QMenu;

namespace elvarin::ui::history {

// The frame of every History list row (object name "MeetingRow", which the
// stylesheet draws with its divider). GUI thread.
class HistoryRow : public QFrame {
 public:
  explicit HistoryRow(QWidget* parent = nullptr);

  // The frame's hint less its bottom margin, so the divider stays inside.
  QSize sizeHint() const override;

 protected:
  // The label then always shows `full` elided at the right to its width.
  void watch_preview(QLabel* label, QString full);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Elided {
    QLabel* label;
    QString full;
  };
  static void elide(const Elided& watched);

  std::vector<Elided> elided_;
};

// The filled flag of a flagged meeting, in the accent colour.
class FilledFlag final : public IconLabel {
 public:
  explicit FilledFlag(QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void tint_filled();
};

// One meeting in the list. Whether it sits in Trash is fixed when it is
// built. Its buttons only announce the person's choice.
class MeetingCard final : public HistoryRow {
  Q_OBJECT

 public:
  MeetingCard(const core::Meeting& meeting, const history_logic::MeetingCardFields& fields, bool in_trash,
              QWidget* parent = nullptr);

  const QString& meeting_id() const noexcept { return meeting_id_; }
  bool in_trash() const noexcept { return in_trash_; }

  // Processing while `active`, else Ready or No transcript.
  void update_status(bool active);
  void set_read_only(bool read_only);
  // Only the current row's buttons are Tab stops; the others still take
  // focus by click and are pressed by a screen reader by name.
  void set_tab_stop(bool tab_stop);
  // The buttons in Tab order.
  std::vector<QWidget*> buttons() const;

  IconLabel* status_icon() const noexcept { return status_; }
  IconButton* flag_button() const noexcept { return flag_btn_; }  // null in Trash
  IconButton* options_button() const noexcept { return options_btn_; }
  QLabel* title_label() const noexcept { return title_; }
  QLabel* meta_label() const noexcept { return meta_; }
  QLabel* preview_label() const noexcept { return preview_; }  // null without a preview
  FilledFlag* filled_flag() const noexcept { return filled_flag_; }
  // Built on first use.
  QMenu* options_menu();

 Q_SIGNALS:
  void flag_requested(const QString& meeting_id, bool flagged);
  void move_requested(const QString& meeting_id, QWidget* anchor);
  void trash_requested(const QString& meeting_id);
  void restore_requested(const QString& meeting_id);
  void delete_forever_requested(const QString& meeting_id);

 private:
  void show_options();

  QString meeting_id_;
  bool flagged_;
  bool in_trash_;
  bool has_transcript_;
  IconLabel* status_;
  FilledFlag* filled_flag_ = nullptr;
  QLabel* title_;
  QLabel* meta_;
  QLabel* preview_ = nullptr;
  IconButton* flag_btn_ = nullptr;
  IconButton* options_btn_;
  QMenu* menu_ = nullptr;
};

}  // namespace elvarin::ui::history
