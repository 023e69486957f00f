// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <optional>

#include "ui/window/main_window.h"

namespace elvarin::ui {

// The protection gate of a desktop that cannot yet check a protected
// account here: signed out or a plaintext account of record is open; any
// other account (a protected one, or one whose mode is not read yet) stays
// held on a page that says its protection is being checked, and nothing
// may change. GUI thread.
class HeldProtectionGate final : public ProtectionGates {
 public:
  void attach(MainWindow& window) override;
  bool protection_gate_open() override;
  void refresh_protection_gate() override;
  bool restoring_request(int) override { return false; }
  int ensure_protection_page(MainWindow& window) override;
  int custody_page() const override { return -1; }
  int custody_restore_page() const override { return -1; }
  void left_custody_page() override {}
  void arrived_at_custody_page() override {}
  void protection_retry() override;
  void session_locked() override {}
  bool protection_mutations_blocked() override { return !protection_gate_open(); }
  void application_state_changed(Qt::ApplicationState) override {}
  void reset_key_status() override {}
  void release_custody_reconciliation() override {}
  void start_custody_reconcile() override {}
  bool restore_verifying() override { return false; }
  bool restore_reservation_blocks() override { return false; }
  bool sealing_refusal_latched() override { return false; }
  void show_custody_baseline_failure(const std::optional<std::string>&, std::uint64_t) override {}
  void revoke_pairing_for_cleanup() override {}

  // The page's index, or -1 before it is built.
  int protection_page() const noexcept { return page_index_; }

 private:
  QPointer<MainWindow> window_;
  QPointer<QWidget> page_;
  int page_index_ = -1;
  std::optional<bool> last_open_;
};

}  // namespace elvarin::ui
