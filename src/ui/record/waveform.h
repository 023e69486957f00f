// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QWidget>
#include <array>
#include <cstddef>

namespace elvarin::ui {

// The display amplitude (0 to 1) of one pair of channel RMS readings: the
// louder channel times four, capped, then its square root, so quiet speech
// still moves the bars. Negative and NaN readings count as silence.
double waveform_amplitude(double mic_rms, double system_rms) noexcept;

// The overlay's rolling waveform: the last 52 amplitudes, oldest first, as
// centred vertical bars in the accent colour. GUI thread only.
class WaveformCanvas : public QWidget {
 public:
  static constexpr std::size_t kPoints = 52;
  static constexpr int kHeight = 38;

  explicit WaveformCanvas(QWidget* parent = nullptr);

  void add_levels(double mic_rms, double system_rms);
  void reset();
  const std::array<double, kPoints>& history() const noexcept { return history_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<double, kPoints> history_{};
};

}  // namespace elvarin::ui
