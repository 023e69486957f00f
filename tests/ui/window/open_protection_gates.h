// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "security/device_auth_verifier.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {

// A protection gate that is always open and does nothing: tests of other
// concerns derive from it and script the answers they need.
class OpenProtectionGates : public ProtectionGates {
 public:
  void attach(MainWindow&) override {}
  bool protection_gate_open() override { return true; }
  void refresh_protection_gate() override {}
  bool restoring_request(int) override { return false; }
  bool restore_page_moves_on() override { return false; }
  int ensure_protection_page(MainWindow&) override { return -1; }
  int custody_page() const override { return -1; }
  bool custody_status_available() const override { return false; }
  int custody_restore_page() const override { return -1; }
  void left_custody_page() override {}
  void arrived_at_custody_page() override {}
  void protection_retry() override {}
  void session_locked() override {}
  bool protection_mutations_blocked() override { return false; }
  void application_state_changed(Qt::ApplicationState) override {}
  void reset_key_status() override {}
  void release_custody_reconciliation() override {}
  void start_custody_reconcile() override {}
  bool restore_verifying() override { return false; }
  bool restore_reservation_blocks() override { return false; }
  bool sealing_refusal_latched() override { return false; }
  void show_custody_baseline_failure(const std::optional<std::string>&, std::uint64_t) override {}
  void reserve_restore_baseline(const std::optional<std::string>&, std::uint64_t) override {}
  void revoke_pairing_for_cleanup() override {}
  void open_custody_status() override {}
  void open_custody_restore() override {}
  void open_new_device_pairing() override {}
  void open_add_device() override {}
  void dispatch_custody_restore(const std::string&) override {}
  void scrub_custody_restore() override {}
  void detach() override {}
  std::optional<bool> clear_backup_ack(const std::string&, bool) override { return true; }
};

// The window's protection gate part, always open and doing nothing: tests
// that need the composed host without the first-run gate use it, or derive
// and script what they need.
class OpenGatePart : public ProtectionGatePart {
 public:
  void attach(MainWindow&, ProtectionParts&) override {}
  bool gate_open() override { return true; }
  void refresh() override {}
  int ensure_page(MainWindow&) override { return -1; }
  void retry() override {}
  bool mutations_blocked() override { return false; }
  bool sealing_refusal_latched() override { return false; }
  void reset_key_status() override {}
  void cover_words() override {}
  bool restore_gate_for(const ProtectionOwner&) override { return false; }
  bool words_reveal_ready() override { return false; }
  void paint_words_reveal_failed(bool) override {}
  void paint_words_hidden() override {}
  void reveal_authorized(std::shared_ptr<const RevealToken>) override {}
};

// An owner check that is never passed.
class RefusingOwnerVerifier final : public security::OwnerVerifier {
 public:
  security::DeviceAuthResult verify(std::int64_t, const security::CancelFlag*, security::DeviceAuthPurpose) override {
    return security::DeviceAuthResult(false);
  }
};

}  // namespace elvarin::ui
