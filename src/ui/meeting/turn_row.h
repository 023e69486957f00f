// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace elvarin::ui {
class SpeakerAvatar;
}

namespace elvarin::ui::meeting {

// One speaker turn of the transcript pane: avatar, the speaker's name as a
// rename button, the start time and the turn's text. Every text is plain.
// GUI thread.
class TurnRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMargin = 12;
  static constexpr int kAvatarSize = 28;
  static constexpr int kSpacing = 12;
  // How much narrower than the row its text is laid out.
  static constexpr int kTextInset = kMargin + kAvatarSize + kSpacing + kMargin;

  TurnRow(const QString& speaker, const QString& timestamp, const QString& text, QWidget* parent = nullptr);

  // "none", "match" or "current"; re-polishes only on a change.
  void set_match_state(const QString& state);
  QString match_state() const;

  const QString& speaker() const noexcept { return speaker_; }
  // Shows `speaker` as this turn's name: the button, its tool tip and
  // accessible name, and the avatar. A rename relabels rows in place.
  void set_speaker(const QString& speaker);

  // The turn's text becomes selectable with the mouse once the pointer
  // enters the row (or when called).
  void make_selectable();

  SpeakerAvatar* avatar;
  QPushButton* speaker_button;
  QLabel* time_label;
  QLabel* text_label;

 Q_SIGNALS:
  // The speaker's name was clicked: rename the speaker shown under it.
  void rename_requested(const QString& speaker);

 protected:
  bool event(QEvent* event) override;

 private:
  void show_speaker();

  QString speaker_;
};

}  // namespace elvarin::ui::meeting
