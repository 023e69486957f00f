// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <string>
#include <string_view>

namespace elvarin::ui {

struct IconButtonOptions {
  QString text;
  std::string role = "textPrimary";
  int size = 20;
  bool filled = false;
};

// A push button showing a themed glyph. Its accessible name is required and
// is also its tool tip. It re-tints on every style or palette change, so a
// theme switch recolours it without any call from the host.
class IconButton : public QPushButton {
 public:
  using Options = IconButtonOptions;

  // A blank accessible name is core::ValueError.
  IconButton(std::string icon_name, const QString& accessible_name, Options options = {}, QWidget* parent = nullptr);
  IconButton(std::string icon_name, const QString& accessible_name, QWidget* parent)
      : IconButton(std::move(icon_name), accessible_name, Options{}, parent) {}

  // One of the exclusive variants nav, tab, quiet, accent, danger, subtle,
  // segment, destructive (clears the seven others), or the additive
  // iconOnly. Another word is core::ValueError.
  void set_variant(std::string_view variant);

  // The role the glyph is tinted in now.
  std::string tint_role() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void tint();

  std::string icon_name_;
  Options options_;
  bool ready_ = false;
  bool tinting_ = false;
};

// A fixed-size label showing a themed glyph (regular form) at its own
// device-pixel ratio.
class IconLabel : public QLabel {
 public:
  explicit IconLabel(std::string icon_name, std::string role = "textPrimary", int size = 20, QWidget* parent = nullptr);

  void set_icon(std::string icon_name, std::string role);
  const std::string& icon_name() const noexcept { return icon_name_; }
  const std::string& role() const noexcept { return role_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void tint();

  std::string icon_name_;
  std::string role_;
  int size_;
  bool ready_ = false;
  bool tinting_ = false;
};

}  // namespace elvarin::ui
