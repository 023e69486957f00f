// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class QLocalSocket;
class QScrollArea;
class QVBoxLayout;

namespace elvarin::ui {

// The copy table's text for a pairing page.
QString pairing_copy(std::string_view key);

// The monotonic clock the pages count down by, in seconds; tests inject one.
using PairingClock = std::function<double()>;
PairingClock steady_pairing_clock();

// Speaks a short text through the desktop's speech service. Pages hide
// their read-aloud control when none is available.
class PairingSpeech {
 public:
  virtual ~PairingSpeech() = default;
  virtual bool available() const = 0;
  virtual void speak(const QString& text) = 0;
};

// speech-dispatcher over its SSIP socket: no library, nothing blocks (the
// local socket is written from the event loop), and no daemon just means
// the control stays hidden.
class SpeechDispatcherSpeech final : public PairingSpeech {
 public:
  SpeechDispatcherSpeech();
  ~SpeechDispatcherSpeech() override;
  bool available() const override;
  void speak(const QString& text) override;
  // Where the per-user socket lives (SPEECHD_ADDRESS, else the runtime dir).
  static QString socket_path();

 private:
  QPointer<QLocalSocket> socket_;
};

// A code or fingerprint as read aloud: hyphens split groups, each group's
// characters are spelled out, groups are joined by ", ".
QString spelled_groups(const QString& value);

// A fingerprint is shown only as four groups of four characters.
bool four_groups_of_four(const QString& value);

// Raises an alert for a widget, so assistive technology reads its name and
// description out. No text is stored for it: a code never lands in an
// accessible property beyond the label that shows it.
void announce(QWidget* from);

// The three-step header: caption and title on two lines, three bars below.
class StageHeader final : public QLabel {
  Q_OBJECT

 public:
  explicit StageHeader(QWidget* parent = nullptr);
  void set_step(int step);
  int step() const noexcept { return step_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int step_ = 1;
};

// A choice that Return or Enter presses only while it has focus, never by
// a held key; the key is consumed either way.
class ChoiceButton final : public QPushButton {
  Q_OBJECT

 public:
  explicit ChoiceButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A word-wrapped plain-text label tagged with one style property.
QLabel* pairing_label(const QString& text, const char* property, QWidget* parent = nullptr);
// A button that is never a default button, at least 32 pixels high.
QPushButton* pairing_button(const QString& text, QWidget* parent = nullptr);

// The cover that hides a page's details while the app is in the background.
QWidget* make_privacy_cover(QWidget* page);

// The scroll area around a page's content.
QScrollArea* wrap_in_pairing_scroll(QWidget* content, QWidget* parent);

}  // namespace elvarin::ui
