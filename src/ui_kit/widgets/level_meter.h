// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <string>

class QLabel;

namespace elvarin::ui {

class LevelMeter;

// The segment strip a meter paints into.
class MeterBars : public QWidget {
 public:
  explicit MeterBars(LevelMeter* meter);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  LevelMeter* meter_;
};

// One segment's paint: lit (opacity 1), partly lit (opacity below 1) or track.
struct MeterSegment {
  bool lit = false;
  double opacity = 1.0;
};

// A captioned 22-segment level meter. The displayed level eases towards the
// target every 33 ms (fast attack, slow release) and the timer stops once
// they agree; a hidden meter runs no timer. Screen readers read the
// displayed level as a value in percent. GUI thread only.
class LevelMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSegments = 22;
  static constexpr int kBarHeight = 16;
  static constexpr int kGap = 3;
  static constexpr int kTickMs = 33;

  // The role is "accent" or "warning"; anything else becomes "accent".
  explicit LevelMeter(const QString& caption, const std::string& role = "accent", QWidget* parent = nullptr);

  void set_level(double level);
  void reset();

  double target() const noexcept { return target_; }
  double displayed() const noexcept { return displayed_; }
  const std::string& role() const noexcept { return role_; }
  bool easing() const noexcept { return timer_.isActive(); }
  // One easing step, as the timer runs it.
  void tick();

  // Segment width for a strip width (0 or less: nothing is painted) and the
  // paint of segment i at the displayed level.
  static double segment_width(int strip_width) noexcept;
  static MeterSegment segment(int index, double level) noexcept;

  QLabel* caption;
  MeterBars* bars;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Repaints the strip and tells assistive technology of a new percentage.
  void displayed_changed(bool repaint_now);

  std::string role_;
  double target_ = 0.0;
  double displayed_ = 0.0;
  int reported_percent_ = 0;
  QTimer timer_;
};

}  // namespace elvarin::ui
