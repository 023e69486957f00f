// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/record/billing_availability_notice.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include "ui_kit/contrast_watch.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {

const QString BillingAvailabilityNotice::kText = QStringLiteral("Plans aren't available right now. Try again.");

BillingAvailabilityNotice::BillingAvailabilityNotice(std::function<bool()> plan_has_billing, QWidget* parent)
    : QWidget(parent), plan_has_billing_(std::move(plan_has_billing)) {
  setProperty("recoveryRoot", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  card = new SectionCard(QStringLiteral("Plan & Usage"), std::nullopt, std::nullopt, this);
  card->setProperty("recoveryCard", true);
  text = plain_label(kText, card);
  text->setWordWrap(true);
  card->body->addWidget(text);
  retry_button = new QPushButton(QStringLiteral("Try again"), card);
  retry_button->setAccessibleName(QStringLiteral("Try loading plans again"));
  retry_button->setFocusPolicy(Qt::StrongFocus);
  card->body->addWidget(retry_button, 0, Qt::AlignLeft);
  column->addWidget(card);
  watch_contrast(this);
}

bool BillingAvailabilityNotice::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && plan_has_billing_ && plan_has_billing_()) hide();
  return QWidget::eventFilter(watched, event);
}

}  // namespace elvarin::ui
