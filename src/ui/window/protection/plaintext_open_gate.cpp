// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/plaintext_open_gate.h"

#include <utility>

#include "sealing/content_mode_provider.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/content_mode_refresh.h"

namespace elvarin::ui {

PlaintextOpenGate::PlaintextOpenGate(std::unique_ptr<ProtectionGate> gate) : gate_(std::move(gate)) {}

void PlaintextOpenGate::attach(MainWindow& window, ProtectionParts& parts) {
  window_ = &window;
  gate_->attach(window, parts);
}

// The provider's answer alone says plaintext for an account it has never
// read, so only a floor counts.
bool PlaintextOpenGate::open_plaintext() {
  if (!window_ || gate_->sealing_refusal_latched()) return false;
  const std::optional<std::string>& owner = window_->config().cache_owner_id;
  if (!owner || owner->empty()) return false;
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

// An account that turns out plaintext leaves the gate's attempt behind (its
// timers then find no current attempt) and moves off the protection page.
void PlaintextOpenGate::refresh() {
  if (!window_) return;
  if (!open_plaintext()) {
    last_open_.reset();
    gate_->refresh();
    return;
  }
  if (std::exchange(last_open_, true) == true) return;
  gate_->clear_account_content();
  const int page = gate_->protection_page();
  if (page >= 0 && window_->current_page() == page) window_->show_page(window_->pending_page());
  window_->sync_auth_state();
}

void PlaintextOpenGate::retry() {
  if (open_plaintext()) {
    refresh();
    return;
  }
  gate_->retry();
}

void PlaintextOpenGate::key_status_settled(const std::string& account_or_empty, std::uint64_t flight) {
  if (!open_plaintext()) gate_->key_status_settled(account_or_empty, flight);
}

void PlaintextOpenGate::clear_account_content() {
  last_open_.reset();
  gate_->clear_account_content();
}

}  // namespace elvarin::ui
