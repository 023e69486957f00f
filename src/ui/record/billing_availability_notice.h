// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace elvarin::ui {

class SectionCard;

// Shown under the Settings page's plan card when plans could not be loaded.
// It watches the plan card and hides itself once the card is shown with
// billing data; it never consumes the card's events. GUI thread only.
class BillingAvailabilityNotice : public QWidget {
 public:
  static const QString kText;

  // plan_has_billing answers for the watched card; absent counts as false.
  explicit BillingAvailabilityNotice(std::function<bool()> plan_has_billing, QWidget* parent = nullptr);

  SectionCard* card;
  QLabel* text;
  QPushButton* retry_button;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<bool()> plan_has_billing_;
};

}  // namespace elvarin::ui
