// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/recovery_card.h"

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "core/error.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/icons.h"
#include "ui_kit/theme.h"

namespace elvarin::ui {
namespace {

constexpr int kIconSize = 20;
constexpr int kIconMargin = 32;
constexpr std::array<std::string_view, 4> kTones{"neutral", "success", "warning", "question"};

bool high_contrast(const QWidget* widget) {
  for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    const QVariant value = at->property("highContrast");
    if (!value.isValid()) continue;
    if (value.typeId() == QMetaType::Bool && value.toBool()) return true;
    if (value.typeId() == QMetaType::QString && value.toString() == QLatin1String("true")) return true;
  }
  return false;
}

}  // namespace

RecoveryCard::RecoveryCard(QWidget* parent, std::optional<std::string> icon_name, std::string tone)
    : QFrame(parent), body_(new QVBoxLayout(this)) {
  setProperty("recoveryCard", QStringLiteral("true"));
  body_->setSpacing(8);
  body_->setContentsMargins(0, 0, 0, 0);
  setIcon(std::move(icon_name), std::move(tone));
}

void RecoveryCard::setIcon(std::optional<std::string> icon_name, std::string tone) {
  if (icon_name && !is_icon_name(*icon_name)) throw core::ValueError("Unknown recovery icon");
  if (std::find(kTones.begin(), kTones.end(), tone) == kTones.end()) throw core::ValueError("Unknown recovery tone");
  icon_name_ = std::move(icon_name);
  tone_ = std::move(tone);
  body_->setContentsMargins(icon_name_ ? kIconMargin : 0, 0, 0, 0);
  update();
}

std::string RecoveryCard::icon_color() const {
  if (high_contrast(this)) return QApplication::palette().color(QPalette::WindowText).name().toStdString();
  const Palette& colours = current_palette();
  if (tone_ == "success") return std::string(colours[Token::successText]);
  if (tone_ == "warning") return std::string(colours[Token::warningText]);
  return std::string(colours[Token::textPrimary]);
}

void RecoveryCard::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  if (!icon_name_) return;
  QPainter painter(this);
  painter.drawPixmap(contentsRect().topLeft(),
                     pixmap(*icon_name_, icon_color(), kIconSize, false, devicePixelRatioF()));
}

void configure_recovery_scroll(QScrollArea* area) {
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->viewport()->setAutoFillBackground(false);
  area->viewport()->setObjectName(QStringLiteral("recoveryScrollViewport"));
  area->viewport()->setStyleSheet(QStringLiteral("QWidget#recoveryScrollViewport { background: transparent; }"));
}

QScrollArea* wrap_in_scroll(QWidget* content, QWidget* parent) {
  auto* area = new QScrollArea(parent);
  configure_recovery_scroll(area);
  area->setWidget(content);
  return area;
}

}  // namespace elvarin::ui
