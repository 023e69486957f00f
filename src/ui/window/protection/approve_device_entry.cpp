// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/approve_device_entry.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "ui/pairing/pairing_page_parts.h"

namespace elvarin::ui {

namespace np = elvarin::pairing;

ApproveDeviceEntry::ApproveDeviceEntry(QWidget& page, QPushButton& button, QWidget& panel_parent,
                                       std::function<std::string()> account, ApproveDeviceHooks hooks,
                                       bool refresh_on_show, std::function<bool()> interaction_locked)
    : QObject(&page),
      page_(&page),
      button_(&button),
      account_(std::move(account)),
      hooks_(std::move(hooks)),
      refresh_on_show_(refresh_on_show),
      interaction_locked_(std::move(interaction_locked)) {
  panel_ = new QWidget(&panel_parent);
  panel_->setObjectName(QStringLiteral("ApproveDevicePanel"));
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(0, 0, 0, 0);
  title_ = new QLabel(panel_);
  title_->setWordWrap(true);
  title_->setTextFormat(Qt::PlainText);
  title_->hide();
  body_ = new QLabel(panel_);
  body_->setWordWrap(true);
  body_->setTextFormat(Qt::PlainText);
  const QString retry = pairing_copy("pairing.approver.retry");
  retry_ = new QPushButton(retry, panel_);
  retry_->setAccessibleName(retry);
  layout->addWidget(title_);
  layout->addWidget(body_);
  layout->addWidget(retry_);
  panel_->hide();
  QWidget::setTabOrder(&button, retry_);
  connect(retry_, &QPushButton::clicked, this, [this] { request(); });
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &ApproveDeviceEntry::check_boundary);
  page.installEventFilter(this);
  update_enabled();
}

ApproveDeviceEntry::~ApproveDeviceEntry() = default;

std::string ApproveDeviceEntry::snapshot() const {
  std::string value;
  try {
    value = account_ ? account_() : std::string();
  } catch (...) {
    value = "\x1f?";
  }
  value += '\x1e';
  try {
    if (hooks_.window_boundary) value += hooks_.window_boundary();
  } catch (...) {
    value += "\x1f?";
  }
  return value;
}

bool ApproveDeviceEntry::page_closed() const { return !page_ || page_->property("closed").toBool(); }

bool ApproveDeviceEntry::locked() const {
  if (!interaction_locked_) return false;
  try {
    return interaction_locked_();
  } catch (...) {
    return true;
  }
}

void ApproveDeviceEntry::update_enabled() {
  const bool enabled = !pending_ && !locked() && !page_closed();
  if (button_) button_->setEnabled(enabled);
  retry_->setEnabled(enabled);
}

void ApproveDeviceEntry::request(bool open_on_success) {
  if (pending_ || page_closed() || locked()) {
    update_enabled();
    return;
  }
  if (!hooks_.compose) return;
  const std::uint64_t identity = ++next_identity_;
  pending_ = Token{identity, snapshot(), open_on_success};
  update_enabled();
  const auto still_pending = [this, identity] { return pending_ && pending_->identity == identity; };
  try {
    // Without a composition the window offers no readiness or approver hook.
    const bool composed = hooks_.compose();
    if (!still_pending()) return;
    if (!composed || !hooks_.readiness || !hooks_.open_approver) {
      invalidate();
      return;
    }
    // The composition may itself have moved the boundary.
    pending_ = Token{identity, snapshot(), open_on_success};
    show_checking();
    timer_.start();
    QPointer<ApproveDeviceEntry> self(this);
    hooks_.readiness([self, identity](const np::PairingReadiness& readiness) {
      if (self) self->complete(identity, readiness);
    });
  } catch (...) {
    if (still_pending()) fail(identity);
  }
}

void ApproveDeviceEntry::fail(std::uint64_t identity) {
  if (!pending_ || pending_->identity != identity) return;
  invalidate();
  explain(np::PairingEligibility::CANNOT_CONFIRM);
}

void ApproveDeviceEntry::complete(std::uint64_t identity, const np::PairingReadiness& readiness) {
  if (!pending_ || pending_->identity != identity) return;
  const Token token = *pending_;
  const bool current = token.boundary == snapshot() && !page_closed();
  pending_.reset();
  timer_.stop();
  update_enabled();
  if (!current) {
    clear_explanation();
    show_checking();
    return;
  }
  if (locked()) return;
  if (readiness.eligibility == np::PairingEligibility::ELIGIBLE) {
    clear_explanation();
    if (token.open_on_success && hooks_.open_approver) hooks_.open_approver();
    return;
  }
  explain(readiness.eligibility);
}

void ApproveDeviceEntry::refresh_passively() {
  invalidate();
  request(false);
}

void ApproveDeviceEntry::invalidate() {
  pending_.reset();
  timer_.stop();
  update_enabled();
}

void ApproveDeviceEntry::clear_explanation() {
  panel_->hide();
  panel_->setAccessibleDescription(QString());
  title_->clear();
  title_->hide();
  body_->clear();
}

void ApproveDeviceEntry::show_checking() {
  if (!refresh_on_show_ || panel_->isVisibleTo(panel_->parentWidget())) return;
  title_->clear();
  title_->hide();
  const QString checking = pairing_copy("custody.presentation.checking.body");
  body_->setText(checking);
  panel_->setAccessibleDescription(checking);
  panel_->show();
}

void ApproveDeviceEntry::check_boundary() {
  if (!pending_ || pending_->boundary == snapshot()) return;
  invalidate();
  clear_explanation();
  show_checking();
}

void ApproveDeviceEntry::explain(np::PairingEligibility eligibility) {
  QString title;
  QString body;
  switch (eligibility) {
    case np::PairingEligibility::UNAVAILABLE:
      title = pairing_copy("pairing.approver.ineligible.title");
      body = pairing_copy("pairing.approver.ineligible.body");
      break;
    case np::PairingEligibility::KEY_UPDATE_NEEDED:
      body = pairing_copy("pairing.approver.gate.key_update_needed.body");
      break;
    case np::PairingEligibility::ELIGIBLE:
    case np::PairingEligibility::CANNOT_CONFIRM:
      body = pairing_copy("pairing.approver.cannot_confirm.body");
      break;
  }
  title_->setText(title);
  title_->setVisible(!title.isEmpty());
  body_->setText(body);
  const QString description = title.isEmpty() ? body : title + QStringLiteral("\n") + body;
  if (panel_->accessibleDescription() != description) panel_->setAccessibleDescription(description);
  panel_->show();
}

bool ApproveDeviceEntry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == page_) {
    if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
      invalidate();
    } else if (event->type() == QEvent::Show) {
      if (refresh_on_show_) {
        refresh_passively();
      } else {
        invalidate();
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace elvarin::ui
