// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// View Plans: revealing the account's plan on the Settings page.
#include <QAccessible>
#include <QBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include "ui/record/billing_availability_notice.h"
#include "ui/record/record_page.h"

namespace elvarin::ui {
namespace {

constexpr int kLoadingPollMs = 50;

template <typename T>
T answer(const std::function<T()>& hook, T absent) {
  return hook ? hook() : absent;
}

// The box layout (at any depth under `layout`) that holds `widget`, and its
// index there.
std::pair<QBoxLayout*, int> box_holding(QLayout* layout, QWidget* widget) {
  if (layout == nullptr) return {nullptr, -1};
  if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
    const int index = box->indexOf(widget);
    if (index >= 0) return {box, index};
  }
  for (int i = 0; i < layout->count(); ++i) {
    auto found = box_holding(layout->itemAt(i)->layout(), widget);
    if (found.first != nullptr) return found;
  }
  return {nullptr, -1};
}

}  // namespace

// What View Plans saw when it was pressed; the reveal only acts while all
// of it still holds.
struct RecordPage::RevealCapture {
  QPointer<QWidget> view;
  QPointer<QWidget> card;
  std::optional<settings_logic::CardBinding> plan_binding;
  std::optional<window_logic::AccountBinding> window_binding;
  QPointer<QTimer> timer;
};

void RecordPage::billing_open_plan() {
  if (billing_plan_unavailable_) {
    billing_plan_unavailable_->hide();
    billing_plan_unavailable_->deleteLater();
    billing_plan_unavailable_.clear();
  }
  clear_plan_reveal();

  RevealCapture capture;
  capture.view = answer<QWidget*>(hooks_.settings_view, nullptr);
  capture.card = answer<QWidget*>(hooks_.plan_card, nullptr);
  capture.plan_binding = answer(hooks_.plan_binding, std::optional<settings_logic::CardBinding>{});
  capture.window_binding = answer(hooks_.window_binding, std::optional<window_logic::AccountBinding>{});
  if (hooks_.show_settings_page) hooks_.show_settings_page();
  // The timer lives with the settings view, so a replaced view takes it along.
  if (!capture.view) return;

  auto* timer = new QTimer(capture.view);
  timer->setSingleShot(true);
  capture.timer = timer;
  billing_plan_reveal_timer_ = timer;
  QObject::connect(timer, &QTimer::timeout, this, [this, capture] { reveal_tick(capture); });
  timer->start(0);
}

bool RecordPage::reveal_still_bound(const RevealCapture& capture) const {
  return capture.view && capture.card && answer<QWidget*>(hooks_.settings_view, nullptr) == capture.view &&
         answer<QWidget*>(hooks_.plan_card, nullptr) == capture.card &&
         answer(hooks_.window_binding, std::optional<window_logic::AccountBinding>{}) == capture.window_binding &&
         answer(hooks_.plan_binding, std::optional<settings_logic::CardBinding>{}) == capture.plan_binding;
}

void RecordPage::reveal_tick(const RevealCapture& capture) {
  if (!reveal_still_bound(capture) || !capture.view->isVisible()) return finish_reveal(capture.timer);
  if (answer(hooks_.plan_loading, false)) {
    if (capture.timer) capture.timer->start(kLoadingPollMs);
    return;
  }
  if (!capture.plan_binding) return finish_reveal(capture.timer);

  QWidget* target = capture.card;
  QWidget* focus = capture.card;
  if (!answer(hooks_.plan_has_billing, false)) {
    show_availability_notice(capture);
    if (!billing_plan_unavailable_) return finish_reveal(capture.timer);
    target = billing_plan_unavailable_;
    focus = billing_plan_unavailable_->retry_button;
  }
  for (QWidget* ancestor = target; ancestor != nullptr; ancestor = ancestor->parentWidget()) {
    if (ancestor->layout() != nullptr) ancestor->layout()->activate();
  }
  if (QScrollArea* scroll = answer<QScrollArea*>(hooks_.settings_scroll, nullptr)) scroll->ensureWidgetVisible(target);
  focus->setFocus(Qt::OtherFocusReason);
  finish_reveal(capture.timer);
}

void RecordPage::show_availability_notice(const RevealCapture& capture) {
  QWidget* card = capture.card;
  QWidget* holder = card->parentWidget();
  const auto [box, index] = box_holding(holder != nullptr ? holder->layout() : nullptr, card);
  if (box == nullptr) return;
  auto* notice = new BillingAvailabilityNotice(hooks_.plan_has_billing, holder);
  box->insertWidget(index + 1, notice);
  card->installEventFilter(notice);
  billing_plan_unavailable_ = notice;
  QPointer<BillingAvailabilityNotice> guarded = notice;
  QObject::connect(notice->retry_button, &QPushButton::clicked, this, [this, capture, guarded] {
    if (reveal_still_bound(capture)) {
      if (hooks_.refresh_plan) hooks_.refresh_plan();
      billing_open_plan();
    } else if (guarded) {
      guarded->hide();
    }
  });
  notice->show();
  QAccessibleEvent alert(notice->text, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void RecordPage::finish_reveal(QTimer* timer) {
  if (timer == nullptr) return;
  timer->stop();
  timer->deleteLater();
  if (billing_plan_reveal_timer_ == timer) billing_plan_reveal_timer_.clear();
}

}  // namespace elvarin::ui
