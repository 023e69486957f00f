// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace elvarin::api {
class TwoFactorController;
}

namespace elvarin::ui::settings {

// The setup key in groups of four separated by single spaces.
QString grouped_setup_key(const QString& key);

// The enrolment's QR code, painted straight from the controller at every
// paint so it never exists as widget text or accessibility data: a white
// 276-pixel square with the modules scaled without smoothing into its
// middle 196 pixels. Nothing is drawn without a code. GUI thread.
class SetupQrArea final : public QWidget {
 public:
  explicit SetupQrArea(std::shared_ptr<const api::TwoFactorController> controller, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {276, 276}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const api::TwoFactorController> controller_;
};

// The setup key, grouped, centred and wrapped in the palette's text colour,
// painted from the controller the same way. GUI thread.
class SetupKeyArea final : public QWidget {
 public:
  explicit SetupKeyArea(std::shared_ptr<const api::TwoFactorController> controller, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {276, 58}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const api::TwoFactorController> controller_;
};

}  // namespace elvarin::ui::settings
