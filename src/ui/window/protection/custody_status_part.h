// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/protection/custody_status_view.h"
#include "ui/window/protection/backup_ack_erasure.h"
#include "ui/window/protection/protection_parts.h"
#include "ui/window/protection/words_reveal.h"

class QThread;

namespace elvarin::security {
class CancelFlag;
class DeviceAuthResult;
}  // namespace elvarin::security

namespace elvarin::ui {

class CustodySealingActions;

// Runs the status screen's blocking calls, one thread each, parented to
// the page so the accepted quit's sweep of window threads reaches them.
// GUI thread.
class StatusJobs {
 public:
  void set_parent(QObject* parent) { parent_ = parent; }
  void run(std::function<void()> job);
  // Waits for each job's thread at most `bound`.
  void join(std::chrono::milliseconds bound);
  bool idle();

 private:
  QPointer<QObject> parent_;
  std::vector<QPointer<QThread>> threads_;
};

// Settings' "Recovery words" page: built on its first open, the custody
// status screen on it wired to the window's services, the owner
// verification that shows words again, every event that takes words off
// screen, and the backup acknowledgement erasure. GUI thread.
class CustodyStatusPage final : public CustodyStatusPart {
 public:
  CustodyStatusPage();
  ~CustodyStatusPage() override;

  void attach(MainWindow& window, ProtectionParts& parts) override;
  void open_custody_status() override;
  int status_page() const override { return page_index_; }
  void left_page() override;
  void arrived_at_page() override;
  void session_locked() override;
  void application_state_changed(Qt::ApplicationState state) override;
  void resume_words_verification() override;
  std::optional<bool> clear_backup_ack(const std::string& account_id, bool for_sign_out) override;
  bool accept_first_run_token(const std::shared_ptr<const RevealToken>& token,
                              const std::string& page_account) override;

  CustodyStatusView* view() const noexcept { return view_; }
  std::uint64_t words_exposure() const noexcept { return exposure_; }
  bool verification_running() const noexcept { return hello_thread_ != nullptr; }
  BackupAckErasure& backup_ack_erasure() noexcept { return erasure_; }
  // Presents a token to the status screen: true when the screen runs its
  // reveal. Every call empties the token slot.
  bool dispatch_settings_reveal(const std::shared_ptr<const RevealToken>& token);

 private:
  void build_page();
  CustodyStatusPorts ports();
  void hide_words(CustodyStatusView::HiddenReason reason, bool clear);
  void start_words_hello(std::uint64_t exposure, RevealTarget target);
  void words_hello_finished(const std::optional<security::DeviceAuthResult>& result, const RevealRequest& request);
  void cancel_settings_verification();
  void words_shutdown();
  void access_blocked();
  CustodyStatusView::HiddenReason last_reason() const;
  RevealContext reveal_context() const;
  void paint_reveal_failed(RevealTarget target, CustodyStatusView::RevealFailure kind);
  void paint_hidden(RevealTarget target);

  QPointer<MainWindow> window_;
  ProtectionParts* parts_ = nullptr;
  // The context of every connection to the window: none outlives this part.
  QObject anchor_;
  QPointer<QWidget> page_;
  QPointer<CustodyStatusView> view_;
  int page_index_ = -1;
  std::unique_ptr<CustodySealingActions> services_;
  StatusJobs jobs_;

  // Words on screen: the exposure only grows; a reveal requested at one
  // value is void at any other.
  std::uint64_t exposure_ = 0;
  std::optional<CustodyStatusView::HiddenReason> hidden_reason_;
  RevealTokens tokens_;
  std::optional<RevealRequest> request_;
  QPointer<QThread> hello_thread_;
  std::shared_ptr<security::CancelFlag> hello_cancel_;
  bool words_shutdown_ = false;

  BackupAckErasure erasure_;
};

}  // namespace elvarin::ui
