// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

#include "ui_kit/theme_runtime.h"

class QFrame;
class QGridLayout;
class QLabel;

namespace elvarin::ui {

class ElidedLabel;
class IconButton;
class RecordingDot;
class WaveformCanvas;

// The small always-on-top window shown while a recording runs: LIVE, the
// call's name, the elapsed time, a rolling waveform and Open, Resume and
// Stop. It mirrors the window's capture state and only emits requests; it
// can never start capture. Always a top-level window. GUI thread only.
class RecordingOverlay : public QWidget, public ThemeAware {
  Q_OBJECT

 public:
  static constexpr int kMinWidth = 420;
  static constexpr int kScreenInset = 24;

  // The parent is ignored: the overlay floats above every window.
  explicit RecordingOverlay(QWidget* parent = nullptr);

  void start_recording(const QString& source = QStringLiteral("Meeting"), bool system_audio = true);
  void set_interrupted();
  void set_recording_resumed();
  void stop_recording();
  void set_elapsed(const QString& text);
  void set_levels(double mic_rms, double system_rms);
  // Also run by every theme switch.
  void refresh_theme() override;

  bool active() const noexcept { return active_; }
  bool interrupted() const noexcept { return interrupted_; }
  bool positioned() const noexcept { return positioned_; }

  RecordingDot* dot;
  QLabel* status_label;
  QLabel* transcribing_caption;
  ElidedLabel* provider_label;
  QLabel* timer_label;
  WaveformCanvas* waveform;
  QLabel* source_label;
  IconButton* open_button;
  IconButton* resume_button;
  IconButton* stop_button;
  QFrame* card;

 Q_SIGNALS:
  void stopRequested();
  void openRequested();
  void resumeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void set_status(const QString& text, const QString& name);
  void set_source(const QString& text);
  void show_source_for_audio();
  void layout_controls(bool interrupted);
  void fit_layout();
  void move_to_default_position();
  void move_clamped(QPoint top_left);
  void show_and_raise();
  QString stylesheet_text() const;

  bool active_ = false;
  bool interrupted_ = false;
  bool system_audio_ = true;
  bool show_transcribing_caption_ = true;
  bool positioned_ = false;
  std::optional<QPoint> drag_offset_;
  bool refreshing_theme_ = false;
  bool built_ = false;
  QGridLayout* controls_ = nullptr;
};

}  // namespace elvarin::ui
