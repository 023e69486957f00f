// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/processing_steps.h"

#include <QBoxLayout>
#include <QColor>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QColor colour(Token token) {
  const std::string_view hex = current_palette()[token];
  return QColor(QString::fromLatin1(hex.data(), static_cast<int>(hex.size())));
}

QPen round_pen(const QColor& colour, double width) {
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

}  // namespace

QString step_state_text(StepState state) {
  switch (state) {
    case StepState::kPending:
      return QStringLiteral("Pending");
    case StepState::kActive:
      return QStringLiteral("In progress");
    case StepState::kDone:
      return QStringLiteral("Done");
    case StepState::kFailed:
      return QStringLiteral("Failed");
  }
  return QStringLiteral("Pending");
}

std::string_view to_token(StepState state) noexcept {
  switch (state) {
    case StepState::kPending:
      return "pending";
    case StepState::kActive:
      return "active";
    case StepState::kDone:
      return "done";
    case StepState::kFailed:
      return "failed";
  }
  return "pending";
}

StepIcon::StepIcon(ProcessingSteps* card, QWidget* parent) : QWidget(parent), card_(card) {
  setFixedSize(20, 20);
  setAccessibleName(step_state_text(state_));
}

void StepIcon::set_state(StepState state) {
  if (state == state_) return;
  state_ = state;
  setAccessibleName(step_state_text(state));
  update();
}

void StepIcon::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF square(2, 2, 16, 16);
  switch (state_) {
    case StepState::kDone: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour(Token::success));
      painter.drawEllipse(square);
      QPainterPath check;
      auto at = [&square](double x, double y) {
        return QPointF(square.left() + x * square.width(), square.top() + y * square.height());
      };
      check.moveTo(at(0.26, 0.55));
      check.lineTo(at(0.45, 0.72));
      check.lineTo(at(0.76, 0.32));
      painter.setPen(round_pen(colour(Token::onAccent), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(check);
      break;
    }
    case StepState::kActive:
      painter.setPen(round_pen(colour(Token::accent), 2.4));
      painter.setBrush(Qt::NoBrush);
      // Qt counts sixteenths of a degree counter-clockwise from three o'clock.
      painter.drawArc(square, -card_->spinner_angle() * 16, 100 * 16);
      break;
    case StepState::kFailed: {
      painter.setPen(round_pen(colour(Token::recording), 2));
      const QRectF cross = square.adjusted(4, 4, -4, -4);
      painter.drawLine(cross.topLeft(), cross.bottomRight());
      painter.drawLine(cross.topRight(), cross.bottomLeft());
      break;
    }
    case StepState::kPending:
      painter.setPen(QPen(colour(Token::border), 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(square);
      break;
  }
}

const QStringList ProcessingSteps::DEFAULT_STEPS = {
    QStringLiteral("Transcribing"), QStringLiteral("Identifying Speakers"), QStringLiteral("Writing Notes"),
    QStringLiteral("Saving (Encrypted)")};

ProcessingSteps::ProcessingSteps(const QStringList& steps, QWidget* parent) : QFrame(parent) {
  setProperty("card", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 16, 20, 16);
  column->setSpacing(10);
  QLabel* heading = plain_label(QStringLiteral("Turning Your Meeting into Notes\u2026"), this);
  heading->setProperty("class", QStringLiteral("subtitle"));
  column->addWidget(heading);
  for (const QString& text : steps.isEmpty() ? DEFAULT_STEPS : steps) {
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* icon = new StepIcon(this, this);
    QLabel* label = plain_label(text, this);
    row->addWidget(icon);
    row->addWidget(label, 1);
    column->addLayout(row);
    icons_.push_back(icon);
    labels_.push_back(label);
  }
  spin_.setInterval(kTickMs);
  QObject::connect(&spin_, &QTimer::timeout, this, [this]() { tick(); });
  refresh();
}

void ProcessingSteps::start() {
  done_.clear();
  failed_.reset();
  active_ = 0;
  spin_.start();
  refresh();
}

void ProcessingSteps::advance_to(int index) {
  index = std::clamp(index, 0, count() - 1);
  for (int i = 0; i < index; ++i) done_.insert(i);
  active_ = index;
  if (!spin_.isActive()) spin_.start();
  refresh();
}

void ProcessingSteps::complete() {
  for (int i = 0; i < count(); ++i) done_.insert(i);
  active_ = -1;
  spin_.stop();
  refresh();
}

void ProcessingSteps::fail(std::optional<int> index) {
  if (index) {
    failed_ = index;
  } else if (active_ >= 0) {
    failed_ = active_;
  } else {
    failed_.reset();
  }
  active_ = -1;
  spin_.stop();
  refresh();
}

StepState ProcessingSteps::state_of(int index) const {
  if (done_.count(index) != 0) return StepState::kDone;
  if (index == active_) return StepState::kActive;
  if (failed_ && *failed_ == index) return StepState::kFailed;
  return StepState::kPending;
}

void ProcessingSteps::tick() {
  angle_ = (angle_ + kDegreesPerTick) % 360;
  if (active_ >= 0 && active_ < count()) icons_[static_cast<std::size_t>(active_)]->update();
}

void ProcessingSteps::refresh() {
  for (int i = 0; i < count(); ++i) {
    const StepState state = state_of(i);
    icons_[static_cast<std::size_t>(i)]->set_state(state);
    QLabel* text = labels_[static_cast<std::size_t>(i)];
    const std::string_view token = to_token(state);
    text->setProperty("stepState", QString::fromLatin1(token.data(), static_cast<int>(token.size())));
    // The icon alone shows the state, and a screen reader cannot see it.
    text->setAccessibleDescription(step_state_text(state));
    repolish(text);
  }
}

}  // namespace elvarin::ui
