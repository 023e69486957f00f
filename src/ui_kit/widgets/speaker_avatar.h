// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QWidget>

namespace elvarin::ui {

// A round avatar in the speaker's stable hue with the label's initials,
// painted from the applied scheme at every paint.
class SpeakerAvatar : public QWidget {
 public:
  explicit SpeakerAvatar(const QString& label, int size = 32, QWidget* parent = nullptr);

  void set_label(const QString& label);
  const QString& label() const noexcept { return label_; }

  // The initials' pixel size: the height times 0.38, at least 9 px.
  int initials_pixel_size() const noexcept;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
};

}  // namespace elvarin::ui
