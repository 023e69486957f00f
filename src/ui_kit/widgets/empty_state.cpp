// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/empty_state.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui_kit/icons.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

EmptyState::EmptyState(const std::string& glyph_text, const QString& title_text, const QString& hint_text,
                       QWidget* parent, const std::optional<QString>& action_text)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  if (is_icon_name(glyph_text)) {
    glyph = new IconLabel(glyph_text, "textTertiary", 40, this);
  } else {
    QLabel* text = plain_label(QString::fromStdString(glyph_text), this);
    text->setObjectName(QStringLiteral("EmptyStateGlyph"));
    text->setAlignment(Qt::AlignCenter);
    glyph = text;
  }
  column->addWidget(glyph, 0, Qt::AlignHCenter);
  column->addSpacing(4);
  title = plain_label(title_text, this);
  title->setAlignment(Qt::AlignCenter);
  title->setProperty("class", QStringLiteral("title"));
  column->addWidget(title);
  hint = plain_label(hint_text, this);
  hint->setAlignment(Qt::AlignCenter);
  hint->setProperty("class", QStringLiteral("caption"));
  hint->setWordWrap(true);
  column->addWidget(hint);
  if (action_text) {
    action = new QPushButton(*action_text, this);
    action->setProperty("accent", true);
    column->addWidget(action, 0, Qt::AlignHCenter);
  }
  column->addStretch(1);
}

void EmptyState::set_text(const QString& title_text, const QString& hint_text) {
  title->setText(title_text);
  hint->setText(hint_text);
}

}  // namespace elvarin::ui
