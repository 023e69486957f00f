// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/access_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui {

AccessPage::AccessPage(std::function<void()> unlock, std::function<void()> sign_out, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("Page"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(64, 48, 64, 48);
  outer->addStretch(1);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  auto* card = new QFrame(this);
  card->setProperty("card", true);
  card->setMaximumWidth(480);
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(28, 28, 28, 28);
  body->setSpacing(16);

  body->addWidget(new IconLabel("lock_closed", "textSecondary", 40, card), 0, Qt::AlignHCenter);
  access_title = plain_label(QStringLiteral("Elvarin Is Locked"), card);
  access_title->setProperty("class", "subtitle");
  access_title->setAlignment(Qt::AlignHCenter);
  body->addWidget(access_title);
  access_message = plain_label({}, card);
  access_message->setProperty("class", "caption");
  access_message->setAlignment(Qt::AlignHCenter);
  access_message->setWordWrap(true);
  access_message->setMaximumWidth(560);
  body->addWidget(access_message, 0, Qt::AlignHCenter);
  access_action = new QPushButton(QStringLiteral("Unlock with ") + qt_text(window_logic::device_auth_label()), card);
  access_action->setProperty("accent", true);
  connect(access_action, &QPushButton::clicked, this, [unlock = std::move(unlock)] {
    if (unlock) unlock();
  });
  body->addWidget(access_action, 0, Qt::AlignHCenter);
  access_sign_out = new QPushButton(QStringLiteral("Sign Out and Erase Local Cache"), card);
  access_sign_out->setProperty("quiet", true);
  connect(access_sign_out, &QPushButton::clicked, this, [sign_out = std::move(sign_out)] {
    if (sign_out) sign_out();
  });
  body->addWidget(access_sign_out, 0, Qt::AlignHCenter);

  row->addWidget(card);
  row->addStretch(1);
  outer->addLayout(row);
  outer->addStretch(1);
}

}  // namespace elvarin::ui
