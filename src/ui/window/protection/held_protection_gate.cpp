// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/held_protection_gate.h"

#include <QStackedWidget>
#include <utility>

#include "sealing/content_mode_provider.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui_kit/widgets/empty_state.h"

namespace elvarin::ui {

void HeldProtectionGate::attach(MainWindow& window, ProtectionParts&) { window_ = &window; }

// Open only on a floor a read (or the durable latch) gave: the provider's
// answer alone says plaintext for an account it has never read.
bool HeldProtectionGate::gate_open() {
  if (!window_) return false;
  const std::optional<std::string>& owner = window_->config().cache_owner_id;
  if (!owner || owner->empty()) return true;
  try {
    sealing::ContentModeProvider& provider = window_->content_mode();
    (void)provider.authoritative_read_settled(*owner);
    const sealing::TransportFacts facts = provider.transport_facts();
    return facts.keyable_account && !facts.damaged && facts.floor == sealing::ContentMode::PLAINTEXT &&
           content_mode::same_account(facts.reported_account_id, owner);
  } catch (...) {
    return false;
  }
}

int HeldProtectionGate::ensure_page(MainWindow& window) {
  if (!page_) {
    auto* page = new EmptyState("lock_closed", QStringLiteral("Checking Account Protection"),
                                QStringLiteral("Elvarin is checking how this account's meetings are protected. "
                                               "Meeting content stays closed until the check finishes."));
    page->setObjectName(QStringLiteral("Page"));
    page->setAccessibleName(QStringLiteral("Checking Account Protection"));
    page_ = page;
    page_index_ = window.stack()->addWidget(page);
  }
  return page_index_;
}

// Moves on from the held page once the account turns out plaintext.
// A change redraws the record page and account widgets, which read the gate.
void HeldProtectionGate::refresh() {
  if (!window_) return;
  const bool open = gate_open();
  if (open && page_index_ >= 0 && window_->current_page() == page_index_) window_->show_page(window_->pending_page());
  if (std::exchange(last_open_, open) != open) window_->sync_auth_state();
}

void HeldProtectionGate::retry() { refresh(); }

std::unique_ptr<ProtectionGatePart> make_protection_gate_part() { return std::make_unique<HeldProtectionGate>(); }

}  // namespace elvarin::ui
