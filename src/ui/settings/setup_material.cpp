// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/setup_material.h"

#include <QPainter>

#include "api/two_factor/two_factor_controller.h"

namespace elvarin::ui::settings {
namespace {

constexpr int kQrSquare = 276;
constexpr int kQrInset = 40;
constexpr int kQrArea = 196;

}  // namespace

QString grouped_setup_key(const QString& key) {
  QString grouped;
  for (qsizetype i = 0; i < key.size(); i += 4) {
    if (!grouped.isEmpty()) grouped += QLatin1Char(' ');
    grouped += key.mid(i, 4);
  }
  return grouped;
}

SetupQrArea::SetupQrArea(std::shared_ptr<const api::TwoFactorController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setAccessibleName(QStringLiteral("Authenticator QR code"));
  setFixedHeight(kQrSquare);
  setMinimumWidth(kQrSquare);
}

void SetupQrArea::paintEvent(QPaintEvent*) {
  const std::optional<api::QrCode> code = controller_->qr_code();
  if (!code || code->size() <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QRect square((width() - kQrSquare) / 2, 0, kQrSquare, kQrSquare);
  painter.fillRect(square, Qt::white);
  // Whole pixels per module keep the code sharp; the rest is margin.
  const int module = std::max(1, kQrArea / code->size());
  const int drawn = module * code->size();
  const QPoint origin = square.topLeft() + QPoint(kQrInset + (kQrArea - drawn) / 2, kQrInset + (kQrArea - drawn) / 2);
  for (int row = 0; row < code->size(); ++row) {
    for (int column = 0; column < code->size(); ++column) {
      if (code->dark(row, column)) {
        painter.fillRect(origin.x() + column * module, origin.y() + row * module, module, module, Qt::black);
      }
    }
  }
}

SetupKeyArea::SetupKeyArea(std::shared_ptr<const api::TwoFactorController> controller, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)) {
  setAccessibleName(QStringLiteral("Setup key"));
  setFixedHeight(58);
  setMinimumWidth(276);
}

void SetupKeyArea::paintEvent(QPaintEvent*) {
  const std::optional<security::SecureBytes> secret = controller_->secret();
  if (!secret) return;
  // Lives only for this paint.
  const QString key =
      QString::fromLatin1(reinterpret_cast<const char*>(secret->data()), static_cast<qsizetype>(secret->size()));
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, grouped_setup_key(key));
}

}  // namespace elvarin::ui::settings
