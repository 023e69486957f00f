// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <memory>

#include "ui/window/main_window.h"
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {

// The window's protection host: the gates' answers and the protection
// host's parts of sign-in, sync and the desktop's events, each taken from
// the part that owns it. GUI thread unless a member says otherwise.
class WindowProtectionHost final : public ProtectionGates {
 public:
  // Takes ownership of all four parts, which then live as long as the host.
  WindowProtectionHost(std::unique_ptr<ProtectionGatePart> gate, std::unique_ptr<CustodyRestorePart> restore,
                       std::unique_ptr<CustodyStatusPart> status, std::unique_ptr<PairingPart> pairing);

  // Hands the window and the shared set of parts to each part in turn.
  void attach(MainWindow& window) override;
  bool protection_gate_open() override { return gate_->gate_open(); }
  void refresh_protection_gate() override { gate_->refresh(); }
  bool restoring_request(int page) override { return restore_->restoring_request(page); }
  bool restore_page_moves_on() override { return restore_->take_moving_on(); }
  int ensure_protection_page(MainWindow& window) override { return gate_->ensure_page(window); }
  // Can be -1, as UnbuiltCustodyStatus answers, when there is no such page.
  int custody_page() const override { return status_->status_page(); }
  bool custody_status_available() const override { return true; }
  // Likewise -1 when the restore part has no page of its own.
  int custody_restore_page() const override { return restore_->restore_page(); }
  void left_custody_page() override { status_->left_page(); }
  void arrived_at_custody_page() override { status_->arrived_at_page(); }
  void protection_retry() override { gate_->retry(); }
  void session_locked() override;
  bool protection_mutations_blocked() override { return gate_->mutations_blocked(); }
  void application_state_changed(Qt::ApplicationState state) override;
  void reset_key_status() override { gate_->reset_key_status(); }
  void release_custody_reconciliation() override;
  void start_custody_reconcile() override { restore_->start_reconcile(); }
  bool restore_verifying() override { return restore_->restore_verifying(); }
  bool restore_reservation_blocks() override { return restore_->reservation_blocks(); }
  bool sealing_refusal_latched() override { return gate_->sealing_refusal_latched(); }
  // Account and generation travel together, so the restore part can tell one sign-in of an account
  // from a later one.
  void show_custody_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) override {
    restore_->show_baseline_failure(owner, generation);
  }
  void reserve_restore_baseline(const std::optional<std::string>& owner, std::uint64_t generation) override {
    restore_->reserve_baseline(owner, generation);
  }
  void revoke_pairing_for_cleanup() override { pairing_->revoke_for_cleanup(); }
  void open_custody_status() override { status_->open_custody_status(); }
  void open_custody_restore() override { restore_->open_custody_restore(); }
  void open_new_device_pairing() override { pairing_->open_new_device_pairing(); }
  bool restore_pairing_on_screen() const override { return pairing_->restore_pairing_on_screen(); }
  void open_add_device() override { pairing_->open_add_device(); }
  // Starts a restore and discards its outcome, so a caller learns nothing about success from this
  // call.
  void dispatch_custody_restore(const std::string& account_id) override;
  void scrub_custody_restore() override { restore_->scrub_for_account_boundary(); }
  // The optional is passed through unchanged: an empty answer is distinct from false, and callers
  // have to handle it separately.
  std::optional<bool> clear_backup_ack(const std::string& account_id, bool for_sign_out) override {
    return status_->clear_backup_ack(account_id, for_sign_out);
  }
  // Returns the new entry's panel, or null when the button or card is missing, an entry already
  // exists or the pairing part makes none.
  QWidget* make_settings_approve_entry(QPushButton* button, QWidget* card,
                                       std::function<std::string()> account) override;
  // Does nothing while no settings entry exists, as does the invalidation below.
  void request_settings_approve() override;
  void invalidate_settings_approve() override;
  // ProtectionGate returns early when client and owner are unchanged, so repeating the call is
  // cheap. It has to be repeated after an owner change for reports to carry the new generation.
  void bind_client(api::ElvarinClient& client) override { gate_->bind_client(client); }
  void protection_key_status_settled(const std::string& account_or_empty, std::uint64_t flight) override {
    gate_->key_status_settled(account_or_empty, flight);
  }
  void clear_protection_content() override { gate_->clear_account_content(); }
  // Protection work stops first, then the restore flights are waited for.
  void detach() override {
    gate_->detach();
    pairing_->detach();
    restore_->detach();
  }

  // The references inside stay valid only while this host lives; a caller must not keep them
  // longer.
  ProtectionParts& parts() noexcept { return parts_; }

 private:
  // The four owners have to stay declared above parts_. Members are initialised in declaration
  // order, and parts_ binds references to what these pointers hold.
  std::unique_ptr<ProtectionGatePart> gate_;
  std::unique_ptr<CustodyRestorePart> restore_;
  std::unique_ptr<CustodyStatusPart> status_;
  std::unique_ptr<PairingPart> pairing_;
  ProtectionParts parts_;
  // Watches the entry without owning it. When Qt destroys the entry this becomes null, and later
  // settings calls turn into no-ops instead of reaching a dead object.
  QPointer<ApproveDeviceEntry> settings_entry_;
};

// The host over each part's own composition.
std::shared_ptr<WindowProtectionHost> make_window_protection_host();

}  // namespace elvarin::ui
