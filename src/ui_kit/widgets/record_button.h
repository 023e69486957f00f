// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QAbstractButton>
#include <QPropertyAnimation>

namespace elvarin::ui {

// The record page's round button: idle (accent circle, pen-and-waveform
// glyph), recording (red circle, stop square, a breathing ring) and
// interrupted (as idle). Only a recording button can be interrupted. The
// pulse animation runs only while recording. GUI thread only.
class RecordButton : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(double pulse READ pulse WRITE set_pulse)

 public:
  // Names starting with an underscore and a capital are reserved in C++.
  static constexpr int kDiameter = 96;
  static constexpr int kSide = kDiameter + 24;
  static constexpr int kPulseMs = 1200;

  explicit RecordButton(QWidget* parent = nullptr);

  bool is_recording() const noexcept { return recording_; }
  bool is_interrupted() const noexcept { return interrupted_; }
  void set_recording(bool recording);
  void set_interrupted(bool interrupted);

  double pulse() const noexcept { return pulse_; }
  void set_pulse(double value);
  bool animating() const { return animation_->state() == QAbstractAnimation::Running; }

  QSize sizeHint() const override { return {kSide, kSide}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void settle();

  bool recording_ = false;
  bool interrupted_ = false;
  double pulse_ = 0.0;
  QPropertyAnimation* animation_;
};

}  // namespace elvarin::ui
