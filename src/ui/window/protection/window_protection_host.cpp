// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/window_protection_host.h"

#include <QPushButton>
#include <utility>

#include "ui/window/protection/approve_device_entry.h"

namespace elvarin::ui {

// None of the four parts may be null, because parts_ dereferences them at once. It reads the
// members, not the moved-from parameters, and relies on being declared after them.
WindowProtectionHost::WindowProtectionHost(std::unique_ptr<ProtectionGatePart> gate,
                                           std::unique_ptr<CustodyRestorePart> restore,
                                           std::unique_ptr<CustodyStatusPart> status,
                                           std::unique_ptr<PairingPart> pairing)
    : gate_(std::move(gate)),
      restore_(std::move(restore)),
      status_(std::move(status)),
      pairing_(std::move(pairing)),
      parts_{*gate_, *restore_, *status_, *pairing_} {}

// Every part receives references to all four, but they attach one at a time: while the gate
// attaches, the other three have not been attached yet.
void WindowProtectionHost::attach(MainWindow& window) {
  gate_->attach(window, parts_);
  restore_->attach(window, parts_);
  status_->attach(window, parts_);
  pairing_->attach(window, parts_);
}

// Words leave the screen on both pages that can show them, and no
// approval outlives the lock.
void WindowProtectionHost::session_locked() {
  gate_->cover_words();
  status_->session_locked();
  pairing_->session_locked();
}

// Pairing goes first: no controller of the old boundary resumes into the
// reconciliation that follows.
void WindowProtectionHost::release_custody_reconciliation() {
  pairing_->release();
  restore_->release_reconciliation();
}

QWidget* WindowProtectionHost::make_settings_approve_entry(QPushButton* button, QWidget* card,
                                                           std::function<std::string()> account) {
  // One entry at a time: a second request while the first entry lives gets null. Once that entry
  // is destroyed the pointer clears itself and a new one can be made.
  if (button == nullptr || card == nullptr || settings_entry_) return nullptr;
  settings_entry_ = pairing_->make_approve_device_entry(*card, *button, *card, std::move(account));
  return settings_entry_ ? settings_entry_->panel() : nullptr;
}

void WindowProtectionHost::request_settings_approve() {
  if (settings_entry_) settings_entry_->request();
}

void WindowProtectionHost::invalidate_settings_approve() {
  if (!settings_entry_) return;
  settings_entry_->invalidate();
  settings_entry_->clear_explanation();
}

// Every state but active covers the words, so an inactive, hidden or suspended application all
// count. The gate acts before the status part hears of the change.
void WindowProtectionHost::application_state_changed(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    gate_->cover_words();
  } else {
    gate_->uncover_words();
  }
  status_->application_state_changed(state);
}

// The answer changes nothing here: the plan repairs the key identity.
void WindowProtectionHost::dispatch_custody_restore(const std::string& account_id) {
  restore_->dispatch_custody_restore(account_id, std::nullopt, [](custody::RestorationOutcome) {});
}

// Each factory supplies its own part, so swapping an implementation needs no change here.
std::shared_ptr<WindowProtectionHost> make_window_protection_host() {
  return std::make_shared<WindowProtectionHost>(make_protection_gate_part(), make_custody_restore_part(),
                                                make_custody_status_part(), make_pairing_part());
}

}  // namespace elvarin::ui
