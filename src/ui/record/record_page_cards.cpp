// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The record page's error and billing-limit cards.
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "ui/record/billing_availability_notice.h"
#include "ui/record/diagnostics.h"
#include "ui/record/record_page.h"
#include "ui_kit/contrast_watch.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QFrame* recovery_card(QWidget* parent, int spacing) {
  auto* card = new QFrame(parent);
  card->setProperty("card", true);
  card->setProperty("recoveryCard", true);
  card->setMaximumWidth(RecordPage::kCardMaxWidth);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 16, 20, 16);
  if (spacing >= 0) column->setSpacing(spacing);
  return card;
}

QPushButton* card_button(const QString& text, const QString& accessible_name, const char* variant, QWidget* card) {
  auto* button = new QPushButton(text, card);
  button->setAccessibleName(accessible_name);
  button->setProperty(variant, true);
  static_cast<QBoxLayout*>(card->layout())->addWidget(button, 0, Qt::AlignLeft);
  return button;
}

void call(const std::function<void()>& hook) {
  if (hook) hook();
}

template <typename W>
void hide_if_present(const QPointer<W>& widget) {
  if (widget) widget->hide();
}

template <typename W>
void clear_if_present(const QPointer<W>& widget) {
  if (widget) widget->setText({});
}

}  // namespace

void RecordPage::build_billing_card(QWidget* page) {
  billing_limit_card_ = recovery_card(page, -1);
  auto* column = static_cast<QVBoxLayout*>(billing_limit_card_->layout());
  // The server writes these texts.
  billing_limit_title_ = plain_label({}, billing_limit_card_);
  billing_limit_title_->setProperty("class", QStringLiteral("headline"));
  column->addWidget(billing_limit_title_);
  billing_limit_label_ = plain_label({}, billing_limit_card_);
  billing_limit_label_->setWordWrap(true);
  column->addWidget(billing_limit_label_);
  billing_plan_btn_ = new QPushButton(QStringLiteral("View Plans"), billing_limit_card_);
  billing_plan_btn_->hide();
  QObject::connect(billing_plan_btn_, &QPushButton::clicked, this, [this] { billing_open_plan(); });
  column->addWidget(billing_plan_btn_, 0, Qt::AlignLeft);
  billing_limit_card_->hide();
  // Below the page's lower stretch, outside the centred column.
  if (auto* outer = qobject_cast<QBoxLayout*>(page->layout())) {
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(billing_limit_card_);
    row->addStretch();
    outer->addLayout(row);
  }
}

QFrame* RecordPage::build_error_card(QWidget* page) {
  build_billing_card(page);

  error_card_ = recovery_card(page, 8);
  auto* column = static_cast<QVBoxLayout*>(error_card_->layout());
  auto* message_row = new QHBoxLayout();
  message_row->addWidget(new IconLabel("error_circle", "recording", 20, error_card_), 0, Qt::AlignTop);
  error_label_ = plain_label({}, error_card_);
  error_label_->setWordWrap(true);
  message_row->addWidget(error_label_, 1);
  column->addLayout(message_row);

  error_retry_btn_ = card_button(QStringLiteral("Retry"), QStringLiteral("Retry recording"), "quiet", error_card_);
  error_discard_btn_ = card_button(QStringLiteral("Discard Recording\u2026"), QStringLiteral("Discard recording"),
                                   "destructive", error_card_);
  error_dismiss_btn_ =
      card_button(QStringLiteral("Dismiss"), QStringLiteral("Dismiss processing error"), "quiet", error_card_);
  error_details_btn_ =
      card_button(QStringLiteral("Show Details"), QStringLiteral("Show error details"), "quiet", error_card_);
  error_details_btn_->setAccessibleDescription(QStringLiteral("Collapsed"));
  error_retry_btn_->hide();
  error_discard_btn_->hide();
  error_dismiss_btn_->hide();
  QObject::connect(error_retry_btn_, &QPushButton::clicked, this, [this] { call(hooks_.retry_failed_recording); });
  QObject::connect(error_discard_btn_, &QPushButton::clicked, this,
                   [this] { call(hooks_.discard_error_card_recording); });
  QObject::connect(error_dismiss_btn_, &QPushButton::clicked, this, [this] { call(hooks_.dismiss_error_card); });
  QObject::connect(error_details_btn_, &QPushButton::clicked, this, [this] { toggle_error_details(); });

  error_details_ = new Diagnostics(error_card_);
  column->addWidget(error_details_);

  QWidget::setTabOrder(error_retry_btn_, error_discard_btn_);
  QWidget::setTabOrder(error_discard_btn_, error_dismiss_btn_);
  QWidget::setTabOrder(error_dismiss_btn_, error_details_btn_);
  QWidget::setTabOrder(error_details_btn_, error_details_);
  error_card_->hide();

  page->setProperty("recoveryRoot", true);
  error_contrast_watch_ = watch_contrast(page);
  return error_card_;
}

void RecordPage::show_error(const QString& message, const QString& details,
                            std::optional<std::string> retry_recording_id) {
  error_card_identity_ = ++next_error_identity_;
  retry_recording_id_ = std::move(retry_recording_id);
  if (error_label_) error_label_->setText(message);
  if (error_details_) {
    error_details_->setText(details.trimmed());
    error_details_->hide();
  }
  set_details_expanded(false);
  if (error_card_) error_card_->show();
}

void RecordPage::toggle_error_details() {
  if (!error_details_) return;
  const bool expand = error_details_->isHidden();
  error_details_->setVisible(expand);
  set_details_expanded(expand);
}

void RecordPage::set_details_expanded(bool expanded) {
  if (!error_details_btn_) return;
  error_details_btn_->setText(expanded ? QStringLiteral("Hide Details") : QStringLiteral("Show Details"));
  error_details_btn_->setAccessibleName(expanded ? QStringLiteral("Hide error details")
                                                 : QStringLiteral("Show error details"));
  error_details_btn_->setAccessibleDescription(expanded ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
}

void RecordPage::scrub_error_card() {
  retry_recording_id_.reset();
  error_card_identity_.reset();
  clear_plan_reveal();
  if (billing_limit_card_) billing_limit_card_->hide();
  clear_if_present(billing_limit_title_);
  clear_if_present(billing_limit_label_);
  hide_if_present(billing_plan_btn_);
  clear_if_present(error_label_);
  if (error_details_) {
    error_details_->setText({});
    error_details_->hide();
  }
  hide_if_present(error_card_);
  hide_if_present(error_retry_btn_);
  hide_if_present(error_discard_btn_);
  hide_if_present(error_dismiss_btn_);
}

void RecordPage::clear_plan_reveal() {
  if (billing_plan_unavailable_) billing_plan_unavailable_->hide();
  if (QTimer* timer = billing_plan_reveal_timer_) {
    timer->stop();
    timer->deleteLater();
  }
  billing_plan_reveal_timer_.clear();
}

}  // namespace elvarin::ui
