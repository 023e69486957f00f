// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "custody/restoration_vocabulary.h"
#include "sealing/blocking_page.h"
#include "security/secure_bytes.h"
class QPushButton;
class QWidget;
namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::pairing {
struct PairingReadiness;
}

namespace elvarin::ui {

class ApproveDeviceEntry;
class CustodyRestoreView;
class MainWindow;
struct ProtectionParts;
struct RevealToken;

// One protection attempt: the account of record and the window's
// protection generation when it began.
struct ProtectionOwner {
  std::string account;
  std::uint64_t generation = 0;
  bool operator==(const ProtectionOwner&) const = default;
};

// The protection gate, first-run protection, its actions and the sealing
// refusals. GUI thread.
class ProtectionGatePart {
 public:
  virtual ~ProtectionGatePart() = default;
  virtual void attach(MainWindow& window, ProtectionParts& parts) = 0;
  virtual bool gate_open() = 0;
  virtual void refresh() = 0;
  // The protection page, built into the stack on first use; -1 when none can be.
  virtual int ensure_page(MainWindow& window) = 0;
  virtual void retry() = 0;
  virtual bool mutations_blocked() = 0;
  virtual bool sealing_refusal_latched() = 0;
  // A sign-in: the key-status reader forgets the account and re-arms.
  virtual void reset_key_status() = 0;
  // Takes the first-run page's words off screen, and back on.
  virtual void cover_words() = 0;
  // Whether the protection model names this owner's account with its gate
  // at restore from words (the restore screen then blocks).
  virtual bool restore_gate_for(const ProtectionOwner& owner) = 0;
  // The first-run page's side of an owner-verified reveal: whether its
  // words view can take one now (built, open, not busy), its two paints
  // that show nothing, and the protection action that consumes a token
  // (through CustodyStatusPart::accept_first_run_token).
  virtual bool words_reveal_ready() = 0;
  virtual void paint_words_reveal_failed(bool managed_gate) = 0;
  virtual void paint_words_hidden() = 0;
  virtual void reveal_authorized(std::shared_ptr<const RevealToken> token) = 0;
  virtual void uncover_words() {}
  // The window hands out its session client: the sealing refusal hooks go
  // on it for the current attempt.
  virtual void bind_client(api::ElvarinClient& client) { (void)client; }
  // The key-status settle point's last receiver; empty text: no account.
  virtual void key_status_settled(const std::string& account_or_empty, std::uint64_t flight) {
    (void)account_or_empty;
    (void)flight;
  }
  // The account-boundary scrub: the page, the notice and the attempt go.
  virtual void clear_account_content() {}
  // The window is going: running work stops before its services do.
  virtual void detach() {}
};

// Custody start-up reconciliation, the restore page, restore dispatch and
// the restore screen's entry. GUI thread.
class CustodyRestorePart {
 public:
  virtual ~CustodyRestorePart() = default;
  virtual void attach(MainWindow& window, ProtectionParts& parts) = 0;
  // Puts the restore-from-words screen on the restore page and shows it.
  virtual void open_custody_restore() = 0;
  // The restore page's index, or -1 while it does not exist.
  virtual int restore_page() const = 0;
  virtual bool restoring_request(int page) = 0;
  // True once per owner whose completed restore's page is current when
  // nothing holds content any more.
  virtual bool take_moving_on() = 0;
  virtual void start_reconcile() = 0;
  virtual void release_reconciliation() = 0;
  virtual bool restore_verifying() = 0;
  virtual bool reservation_blocks() = 0;
  virtual void show_baseline_failure(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // A baseline retry reserves the pass when a restore completed for it.
  virtual void reserve_baseline(const std::optional<std::string>& owner, std::uint64_t generation) = 0;
  // What the protection actions route on.
  virtual bool restore_completed_for(const ProtectionOwner& owner) = 0;
  virtual bool restore_baseline_pending(const ProtectionOwner& owner) = 0;
  virtual bool restore_page_owned_by(const ProtectionOwner& owner) = 0;
  // One restoration step on the restore worker: `phrase` none plans (the
  // open path), the typed words restore (the submit path). `done` is called
  // exactly once, on the GUI thread.
  using RestoreDone = std::function<void(custody::RestorationOutcome)>;
  virtual void dispatch_custody_restore(const std::string& of_record, std::optional<security::SecureBytes> phrase,
                                        RestoreDone done) = 0;
  // The account-content scrub: the restore view, owner, evidence and every
  // follow-up go.
  virtual void scrub_for_account_boundary() = 0;
  // The last blocking outcome, for the protection gate.
  virtual std::optional<sealing::RestorationEvidence> restoration_evidence() const = 0;
  // The window is going: the workers that read it are waited for.
  virtual void detach() = 0;
  // The restore screen pairing hands an install to, while one is shown;
  // null otherwise.
  virtual CustodyRestoreView* restore_view() const = 0;
  // A pairing install the window accepted for `owner` completes the
  // restore at once: the held gate may open and the one baseline sync may
  // run.
  virtual void complete_from_pairing(const ProtectionOwner& owner) = 0;
  // Then the screen shows its loading state; a failed save of the install
  // shows its failure and offers the retry (PairingPart::retry_install).
  virtual void pairing_install_accepted(const ProtectionOwner& owner) = 0;
  virtual void pairing_install_failed(const ProtectionOwner& owner) = 0;
};

// Settings' custody status page, the recovery words reveal and the backup
// acknowledgement erasure. GUI thread.
class CustodyStatusPart {
 public:
  virtual ~CustodyStatusPart() = default;
  virtual void attach(MainWindow& window, ProtectionParts& parts) = 0;
  // Builds the page on first open and shows it.
  virtual void open_custody_status() = 0;
  // The page's index, or -1 while it does not exist.
  virtual int status_page() const = 0;
  virtual void left_page() = 0;
  virtual void arrived_at_page() = 0;
  virtual void session_locked() = 0;
  virtual void application_state_changed(Qt::ApplicationState state) = 0;
  // The protection banner's "Show my words again": owner verification at
  // the current words exposure.
  virtual void resume_words_verification() = 0;
  // Erases the account's backup acknowledgement on a worker: true when
  // nothing is left to erase, none while queued or running, false when the
  // erasure could not start.
  virtual std::optional<bool> clear_backup_ack(const std::string& account_id, bool for_sign_out) = 0;
  // The first-run page presents its token: true only for the token just
  // issued, once, while the account, generation and exposure it was issued
  // for still hold and the page's own account is that account.
  virtual bool accept_first_run_token(const std::shared_ptr<const RevealToken>& token,
                                      const std::string& page_account) = 0;
};

// Pairing composed for the signed-in account, its pages and entries.
class PairingPart {
 public:
  virtual ~PairingPart() = default;
  virtual void attach(MainWindow& window, ProtectionParts& parts) = 0;
  // The restore screen's switch to pairing (new device).
  virtual void open_new_device_pairing() = 0;
  // "Add a device" / "Approve a new device" (approver).
  virtual void open_add_device() = 0;
  // Revokes the account's pairing state before an erasure; any thread.
  virtual void revoke_for_cleanup() = 0;
  // Composes pairing for the signed-in account (custody reconciliation
  // calls it before every reconcile); false when none can be composed.
  virtual bool compose() = 0;
  // After a ready custody reconciliation of the account: resumes its
  // pairing work. The reconciliation thread; errors stay inside.
  virtual void resume_after_reconcile(const std::string& account) = 0;
  // The account boundary: the controller is shut down and dropped.
  virtual void release() = 0;
  // The restore screen's retry of an install whose save failed; true when
  // the window accepted it now.
  virtual bool retry_install() = 0;
  // The new-device page of a pairing started from the blocking restore
  // screen is the current page and has not ended.
  virtual bool restore_pairing_on_screen() const = 0;
  // The desktop session locked: outstanding approvals are void.
  virtual void session_locked() = 0;
  // The window is going: the controllers' workers stop, and are waited
  // for within a bound, before the window's children (the controllers) go.
  virtual void detach() = 0;
  // Pairing readiness of `account` (none: the account of record). The
  // answer comes on the GUI thread, or never once the pairing boundary
  // moved; without composed pairing it never comes.
  virtual void readiness(const std::optional<std::string>& account,
                         std::function<void(const elvarin::pairing::PairingReadiness&)> done) = 0;
  // An approve-a-device entry for a page's button, its explanation panel
  // placed in `panel_parent`. `account` changes whenever the account does.
  virtual ApproveDeviceEntry* make_approve_device_entry(QWidget& page, QPushButton& button, QWidget& panel_parent,
                                                        std::function<std::string()> account,
                                                        bool refresh_on_show = false,
                                                        std::function<bool()> interaction_locked = {}) = 0;
};

// The parts of one window's protection host; each may reach the others.
struct ProtectionParts {
  ProtectionGatePart& gate;
  CustodyRestorePart& restore;
  CustodyStatusPart& status;
  PairingPart& pairing;
};

// Each part's composition, one per source file, so a part is replaced
// where it is built.
std::unique_ptr<ProtectionGatePart> make_protection_gate_part();
std::unique_ptr<CustodyRestorePart> make_custody_restore_part();
std::unique_ptr<CustodyStatusPart> make_custody_status_part();
std::unique_ptr<PairingPart> make_pairing_part();

}  // namespace elvarin::ui
