// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/note_style_widgets.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include "ui_kit/applied_scheme.h"
#include "ui_kit/theme.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui::note_style {
namespace {

const QString kDash = QStringLiteral(" \u2014 ");

QColor token(Token name) {
  const std::string_view hex = palette(current_scheme())[name];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

// Qt reads a tool tip that looks like markup as rich text; such a path is
// shown literally instead.
QString plain_tip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void shrinkable(QWidget* widget) {
  widget->setMinimumWidth(0);
  widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
}

}  // namespace

StatusLine::StatusLine(const QString& accessible_name, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAccessibleName(accessible_name);
  shrinkable(this);
  setVisible(false);
}

void StatusLine::set_status(const QString& text) {
  setText(text);
  setVisible(!text.isEmpty());
  QAccessibleValueChangeEvent event(this, text);
  QAccessible::updateAccessibility(&event);
}

ElidedNameLabel::ElidedNameLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  shrinkable(this);
}

void ElidedNameLabel::set_parts(const QString& name, const QString& suffix) {
  name_ = name;
  suffix_ = suffix;
  elide();
}

void ElidedNameLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedNameLabel::elide() {
  const QFontMetrics metrics(font());
  const int room =
      std::max(width() - metrics.horizontalAdvance(suffix_), metrics.horizontalAdvance(QString(u'\u2026')));
  setText(metrics.elidedText(name_, Qt::ElideRight, room) + suffix_);
}

FileRow::FileRow(std::filesystem::path path, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), display_name_(path_.filename().string()) {
  const QString full = QString::fromStdString(path_.string());
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* text = new QVBoxLayout;
  name_label = new ElidedNameLabel(this);
  name_label->setAccessibleName(full);
  name_label->setToolTip(plain_tip(full));
  status_label = new QLabel(this);
  status_label->setTextFormat(Qt::PlainText);
  status_label->setWordWrap(true);
  shrinkable(status_label);
  text->addWidget(name_label);
  text->addWidget(status_label);
  layout->addLayout(text, 1);
  remove_button = new IconButton("dismiss", QStringLiteral("Remove %1").arg(full), this);
  remove_button->set_variant("iconOnly");
  layout->addWidget(remove_button);
  setAccessibleName(full);
  connect(remove_button, &QPushButton::clicked, this, [this, full] { Q_EMIT remove_requested(full); });
  set_discriminator("");
}

void FileRow::set_discriminator(const std::string& discriminator) {
  parent_discriminator_ = discriminator;
  const QString name = QString::fromStdString(display_name_);
  const QString suffix = discriminator.empty() ? QString() : kDash + QString::fromStdString(discriminator);
  display_text_ = name + suffix;
  name_label->set_parts(name, suffix);
}

void FileRow::set_status(const std::string& state, const std::string& detail) {
  state_ = state;
  detail_ = detail;
  status_label->setText(status_text());
  QString tip = QString::fromStdString(path_.string());
  if (state_.find("truncated") != std::string::npos) tip += QStringLiteral("\nOnly part of this file was used.");
  setToolTip(plain_tip(tip));
}

QString FileRow::status_text() const {
  const QString state = QString::fromStdString(state_);
  return detail_.empty() ? state : state + kDash + QString::fromStdString(detail_);
}

QStringList local_files_of(const QList<QUrl>& urls) {
  QStringList out;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) out.push_back(url.toLocalFile());
  }
  return out;
}

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
  setAccessibleName(QStringLiteral("Drop note files or choose files"));
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  label = new QLabel(QStringLiteral("Drop your notes here"), this);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  choose_button = new QPushButton(QStringLiteral("Choose files\u2026"), this);
  choose_button->setAccessibleName(QStringLiteral("Choose note files"));
  layout->addWidget(label);
  layout->addWidget(choose_button, 0, Qt::AlignHCenter);
  connect(choose_button, &QPushButton::clicked, this, &DropZone::choose_requested);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  if (isEnabled() && event->mimeData()->hasUrls() && !local_files_of(event->mimeData()->urls()).isEmpty()) {
    event->acceptProposedAction();
    set_highlighted(true);
    return;
  }
  event->ignore();
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (highlighted_) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  set_highlighted(false);
  QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent* event) {
  set_highlighted(false);
  const QStringList files = isEnabled() ? local_files_of(event->mimeData()->urls()) : QStringList{};
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  Q_EMIT files_dropped(files);
}

void DropZone::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Q_EMIT choose_requested();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}

void DropZone::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  update();
}

void DropZone::focusOutEvent(QFocusEvent* event) {
  QFrame::focusOutEvent(event);
  update();
}

void DropZone::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(token(highlighted_ || hasFocus() ? Token::accent : Token::border));
  pen.setWidth(2);
  painter.setPen(pen);
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

void DropZone::set_highlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  update();
}

}  // namespace elvarin::ui::note_style
