// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/turn_row.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/meeting/plain_tool_tip.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::meeting {
namespace {

constexpr char kMatchState[] = "matchState";

}  // namespace

TurnRow::TurnRow(const QString& speaker, const QString& timestamp, const QString& text, QWidget* parent)
    : QWidget(parent), speaker_(speaker) {
  setObjectName(QStringLiteral("TurnRow"));
  setAttribute(Qt::WA_StyledBackground, true);
  setAttribute(Qt::WA_Hover, true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kMargin, 8, kMargin, 8);
  row->setSpacing(kSpacing);
  avatar = new SpeakerAvatar(speaker, kAvatarSize, this);
  row->addWidget(avatar, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  speaker_button = new QPushButton(this);
  speaker_button->setProperty("speakerName", true);
  speaker_button->setCursor(Qt::PointingHandCursor);
  show_speaker();
  connect(speaker_button, &QPushButton::clicked, this, [this]() { Q_EMIT rename_requested(speaker_); });
  header->addWidget(speaker_button);
  time_label = plain_label(timestamp, this);
  time_label->setProperty("class", QStringLiteral("subtext"));
  header->addWidget(time_label);
  header->addStretch(1);
  column->addLayout(header);

  text_label = plain_label(text, this);
  text_label->setWordWrap(true);
  column->addWidget(text_label);
  row->addLayout(column, 1);
  setProperty(kMatchState, QStringLiteral("none"));
}

void TurnRow::show_speaker() {
  // A single "&" would be read as a mnemonic marker and vanish.
  QString shown = speaker_;
  shown.replace(QStringLiteral("&"), QStringLiteral("&&"));
  speaker_button->setText(shown);
  speaker_button->setToolTip(plain_tool_tip(QStringLiteral("Rename %1").arg(speaker_)));
  speaker_button->setAccessibleName(QStringLiteral("Rename speaker %1").arg(speaker_));
}

void TurnRow::set_speaker(const QString& speaker) {
  if (speaker == speaker_) return;
  speaker_ = speaker;
  avatar->set_label(speaker);
  show_speaker();
}

bool TurnRow::event(QEvent* event) {
  // A selectable label lays its text out as a whole document, several times
  // over for the column's height: made selectable only when the pointer
  // first comes near, a long transcript shows in a fraction of the time.
  if (event->type() == QEvent::Enter) make_selectable();
  return QWidget::event(event);
}

void TurnRow::make_selectable() {
  if (text_label->textInteractionFlags() != Qt::TextSelectableByMouse) {
    text_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
}

void TurnRow::set_match_state(const QString& state) {
  if (property(kMatchState).toString() == state) return;
  setProperty(kMatchState, state);
  repolish(this);
}

QString TurnRow::match_state() const { return property(kMatchState).toString(); }

}  // namespace elvarin::ui::meeting
