// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFrame>
#include <optional>
#include <string>
#include <string_view>

class QScrollArea;
class QVBoxLayout;

namespace elvarin::ui {

// The card the recovery and pairing screens group their content in. The
// stylesheet draws it from its "recoveryCard" property; the optional status
// icon is painted, never a child widget, so it takes no focus and is never
// announced. GUI thread only.
class RecoveryCard : public QFrame {
 public:
  explicit RecoveryCard(QWidget* parent = nullptr, std::optional<std::string> icon_name = std::nullopt,
                        std::string tone = "neutral");

  // Callers add their labels and buttons here.
  QVBoxLayout* body_layout() const noexcept { return body_; }

  // A name outside the icon set is core::ValueError "Unknown recovery
  // icon", a tone outside neutral, success, warning and question
  // "Unknown recovery tone"; either leaves the card unchanged.
  void setIcon(std::optional<std::string> icon_name, std::string tone = "neutral");

  const std::optional<std::string>& icon_name() const noexcept { return icon_name_; }
  const std::string& tone() const noexcept { return tone_; }
  // The colour the icon is painted in now, "#RRGGBB".
  std::string icon_color() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* body_;
  std::optional<std::string> icon_name_;
  std::string tone_ = "neutral";
};

// Applies the recovery screens' scroll settings: no frame, resizable
// content, no horizontal bar, a transparent viewport named
// "recoveryScrollViewport".
void configure_recovery_scroll(QScrollArea* area);

// A frameless vertical scroll area, child of `parent`, holding `content`.
QScrollArea* wrap_in_scroll(QWidget* content, QWidget* parent);

}  // namespace elvarin::ui
