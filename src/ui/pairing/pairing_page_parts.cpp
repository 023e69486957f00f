// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_page_parts.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>
#include <chrono>

#include "core/copy/copy.h"

namespace elvarin::ui {

QString pairing_copy(std::string_view key) {
  const std::string_view text = core::copy_for(key);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

PairingClock steady_pairing_clock() {
  return [] {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
  };
}

SpeechDispatcherSpeech::SpeechDispatcherSpeech() = default;

SpeechDispatcherSpeech::~SpeechDispatcherSpeech() {
  if (socket_) socket_->deleteLater();
}

QString SpeechDispatcherSpeech::socket_path() {
  const QString address = qEnvironmentVariable("SPEECHD_ADDRESS");
  const QString prefix = QStringLiteral("unix_socket:");
  if (address.startsWith(prefix)) return address.mid(prefix.size());
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return {};
  return QDir(runtime).filePath(QStringLiteral("speech-dispatcher/speechd.sock"));
}

bool SpeechDispatcherSpeech::available() const {
  const QString path = socket_path();
  return !path.isEmpty() && QFileInfo(path).exists();
}

void SpeechDispatcherSpeech::speak(const QString& text) {
  if (!available() || text.isEmpty()) return;
  if (!socket_) {
    socket_ = new QLocalSocket;
    // The daemon's answers are not needed; reading keeps the buffer empty.
    QObject::connect(socket_, &QLocalSocket::readyRead, socket_, [socket = socket_.data()] { socket->readAll(); });
    QObject::connect(socket_, &QLocalSocket::errorOccurred, socket_, [socket = socket_.data()] { socket->abort(); });
  }
  if (socket_->state() == QLocalSocket::UnconnectedState) {
    socket_->connectToServer(socket_path());
    socket_->write("SET self CLIENT_NAME user:elvarin:pairing\r\n");
  }
  // One line of spelled characters; a leading dot would end the message.
  QString line = text;
  line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (line.startsWith(QLatin1Char('.'))) line.prepend(QLatin1Char('.'));
  socket_->write("SPEAK\r\n");
  socket_->write(line.toUtf8());
  socket_->write("\r\n.\r\n");
}

QString spelled_groups(const QString& value) {
  QString text = value;
  text.replace(QLatin1Char('-'), QLatin1Char(' '));
  QStringList groups;
  for (const QString& group : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    QStringList characters;
    for (const QChar character : group) characters << QString(character);
    groups << characters.join(QLatin1Char(' '));
  }
  return groups.join(QStringLiteral(", "));
}

bool four_groups_of_four(const QString& value) {
  const QStringList groups = value.split(QLatin1Char('-'));
  if (groups.size() != 4) return false;
  for (const QString& group : groups) {
    if (group.size() != 4) return false;
  }
  return true;
}

void announce(QWidget* from) {
  if (!from) return;
  QAccessibleEvent event(from, QAccessible::Alert);
  QAccessible::updateAccessibility(&event);
}

StageHeader::StageHeader(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setFocusPolicy(Qt::NoFocus);
  setContentsMargins(0, 0, 0, 10);
}

void StageHeader::set_step(int step) {
  step_ = step;
  update();
}

void StageHeader::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  const QColor color = palette().color(QPalette::WindowText);
  const int bar = (width() - 12) / 3;
  const int top = height() - 4 - 3;
  for (int index = 0; index < 3; ++index) {
    painter.setOpacity(index < step_ ? 1.0 : 0.25);
    painter.fillRect(index * (bar + 6), top, bar, 3, color);
  }
}

ChoiceButton::ChoiceButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setAutoDefault(false);
  setDefault(false);
  setMinimumHeight(32);
}

void ChoiceButton::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    if (!event->isAutoRepeat() && hasFocus() && isEnabled()) click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

QLabel* pairing_label(const QString& text, const char* property, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (property) label->setProperty(property, QStringLiteral("true"));
  return label;
}

QPushButton* pairing_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setMinimumHeight(32);
  return button;
}

QWidget* make_privacy_cover(QWidget* page) {
  auto* cover = new QWidget(page);
  cover->setObjectName(QStringLiteral("Page"));
  cover->setAutoFillBackground(true);
  cover->setAttribute(Qt::WA_StyledBackground, true);
  cover->setProperty("recoveryPrivacyCover", true);
  cover->setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(cover);
  layout->addStretch(1);
  auto* title = pairing_label(pairing_copy("pairing.privacy.title"), nullptr, cover);
  auto* body = pairing_label(pairing_copy("pairing.privacy.body"), nullptr, cover);
  title->setAlignment(Qt::AlignCenter);
  body->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  layout->addWidget(body);
  layout->addStretch(1);
  cover->hide();
  return cover;
}

QScrollArea* wrap_in_pairing_scroll(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace elvarin::ui
