// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/window_protection_host.h"

#include <utility>

namespace elvarin::ui {

WindowProtectionHost::WindowProtectionHost(std::unique_ptr<ProtectionGatePart> gate,
                                           std::unique_ptr<CustodyRestorePart> restore,
                                           std::unique_ptr<CustodyStatusPart> status,
                                           std::unique_ptr<PairingPart> pairing)
    : gate_(std::move(gate)),
      restore_(std::move(restore)),
      status_(std::move(status)),
      pairing_(std::move(pairing)),
      parts_{*gate_, *restore_, *status_, *pairing_} {}

void WindowProtectionHost::attach(MainWindow& window) {
  gate_->attach(window, parts_);
  restore_->attach(window, parts_);
  status_->attach(window, parts_);
  pairing_->attach(window, parts_);
}

// Words leave the screen on both pages that can show them.
void WindowProtectionHost::session_locked() {
  gate_->cover_words();
  status_->session_locked();
}

void WindowProtectionHost::application_state_changed(Qt::ApplicationState state) {
  if (state != Qt::ApplicationActive) {
    gate_->cover_words();
  } else {
    gate_->uncover_words();
  }
  status_->application_state_changed(state);
}

std::shared_ptr<WindowProtectionHost> make_window_protection_host() {
  return std::make_shared<WindowProtectionHost>(make_protection_gate_part(), make_custody_restore_part(),
                                                make_custody_status_part(), make_pairing_part());
}

}  // namespace elvarin::ui
