// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pairing/production/pairing_fence.h"
#include "pairing/readiness.h"
#include "ui/window/protection/protection_parts.h"

namespace elvarin::ui {

class PairingApproverView;
class PairingController;
class PendingPairingBanner;
struct PendingPairingPresence;
class PairingView;
struct PairingComposition;

// The window's reference for other threads: null once the part has gone.
struct PairingWindowRef {
  mutable std::mutex mutex;
  MainWindow* window = nullptr;
};

// The host boundary a composition is bound to, read from any thread: the
// account of record, the session client object and its credential
// boundary, the protection generation and whether the quit began. A
// window that has gone reads as shutting down.
elvarin::pairing::HostBoundary read_host_boundary(const PairingWindowRef& ref);

// Pairing composed in the window for the signed-in account: one
// controller with both roles (this device as the new device through the
// production ports, and as the approver over the same custody vault),
// reused while its boundary holds; the two pairing pages; readiness; the
// install hand-over that queues the one baseline sync.
//
// Thread: GUI thread, except revoke_for_cleanup and resume_after_reconcile.
class WindowPairingPart final : public PairingPart {
 public:
  WindowPairingPart();
  ~WindowPairingPart() override;

  void attach(MainWindow& window, ProtectionParts& parts) override;
  void open_new_device_pairing() override;
  void open_add_device() override;
  void revoke_for_cleanup() override;
  bool compose() override;
  void resume_after_reconcile(const std::string& account) override;
  void release() override;
  void session_locked() override;
  void detach() override;
  ApproveDeviceEntry* make_approve_device_entry(QWidget& page, QPushButton& button, QWidget& panel_parent,
                                                std::function<std::string()> account, bool refresh_on_show,
                                                std::function<bool()> interaction_locked) override;

  // The current controller, or null; its pages while they exist.
  PairingController* controller() const;
  PairingView* new_device_view() const { return new_device_view_; }
  PairingApproverView* approver_view() const { return approver_view_; }

  // The hooks the pairing surfaces call (GUI thread): the approver page,
  // readiness (the answer comes on the GUI thread, or never once the
  // boundary moved) and the new-device page.
  void open_approver(bool fresh);
  void readiness(const std::optional<std::string>& account,
                 std::function<void(const elvarin::pairing::PairingReadiness&)> done) override;
  void show_new_device(const std::optional<QString>& code = std::nullopt);
  bool retry_install() override;
  bool restore_pairing_on_screen() const override;

 private:
  PairingController* compose_controller();
  std::shared_ptr<PairingComposition> build(const std::string& account);
  void retire_or_shut_down(const std::shared_ptr<PairingComposition>& old);
  void shut_down(const std::shared_ptr<PairingComposition>& composition);
  bool composition_holds(const PairingComposition& composition) const;
  bool install(const std::shared_ptr<PairingComposition>& composition);
  void invalidated(const std::shared_ptr<PairingComposition>& composition);
  bool pages_open() const;
  bool cleanup_pending() const;
  bool device_locked() const;
  bool session_fresh(const PairingComposition& composition, const std::string& account) const;
  bool custody_unlocked(const PairingComposition& composition, const std::string& account) const;
  void show_status_page();
  void revoke_on_gui_thread();
  void window_going();
  // The pending-pairing banner over this composition's controller.
  void bind_banner(const std::shared_ptr<PairingComposition>& composition);
  // Whether a blocking restore screen of this composition's owner is the
  // window's restore screen (pairing was started from it).
  bool restore_route(const PairingComposition& composition) const;
  // Next turn: the restore screen shows the accepted install or the failed save.
  void present_on_restore(const std::shared_ptr<PairingComposition>& composition, bool accepted);

  MainWindow* window_ = nullptr;
  ProtectionParts* parts_ = nullptr;
  std::shared_ptr<PairingWindowRef> ref_ = std::make_shared<PairingWindowRef>();
  QPointer<QObject> context_;
  // The quit began or the window is going: nothing composes again.
  bool going_ = false;
  std::shared_ptr<PairingComposition> composition_;
  // Controllers retired with a receipt kept: deleted once drained.
  std::vector<QPointer<PairingController>> retired_;
  QPointer<PairingView> new_device_view_;
  QPointer<PairingApproverView> approver_view_;
  QPointer<PairingView> launch_reason_page_;
  // The banner, the discovery of waiting requests and their binding.
  std::unique_ptr<PendingPairingPresence> pending_;

 public:
  PendingPairingBanner* pending_banner() const;
};

}  // namespace elvarin::ui
