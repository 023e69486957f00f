// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the content-mode read: the bridge the controller
// asks, and the authority it publishes for plaintext fields.
#include <QTimer>
#include <algorithm>
#include <mutex>

#include "sealing/sealing_repair_owner.h"
#include "ui/history/history_view.h"
#include "ui/window/account/account_cleanup_runner.h"
#include "ui/window/main_window.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sync/sync_controller.h"

namespace elvarin::ui {

class MainWindow::ContentModeBridge final : public ContentModeHost {
 public:
  explicit ContentModeBridge(MainWindow& window) : window_(window) {}

  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  std::optional<std::string> cache_owner_id() override { return window_.config_.cache_owner_id; }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return window_.client_for_worker(); }
  void sync_auth_state() override { window_.sync_auth_state(); }
  void sealing_repair_network_available() override { window_.sealing_repair_owners_->network_available(); }
  void refresh_protection_gate_later() override {
    QTimer::singleShot(0, &window_, [window = &window_] {
      if (!window->shutdown_in_progress_) window->gates_->refresh_protection_gate();
    });
  }
  void refresh_note_style_admission() override { window_.refresh_note_style_admission(); }
  void refresh_notes_generation_controls() override {
    if (window_.meeting_edits_) window_.meeting_edits_->refresh_notes_generation_controls();
  }
  void authoritative_read_settled() override {
    if (window_.history_view_) window_.history_view_->notify_authoritative_read_settled();
  }
  void authoritative_read_closed(const std::string& account_id, bool upgrade_required) override {
    if (window_.history_view_) {
      window_.history_view_->notify_authoritative_read_closed(account_id, upgrade_required);
      return;
    }
    // History is not built yet: it hears of the read when it is; the
    // upgrade notice cannot wait for that.
    auto& closed = window_.history_closed_reads_;
    const bool told = std::any_of(closed.begin(), closed.end(),
                                  [&](const auto& read) { return read.second && read.first == account_id; });
    if (upgrade_required && !told) window_.history_upgrade_required();
    closed.emplace_back(account_id, upgrade_required);
  }
  // A pass that met the latch mid-read runs again now the read is done,
  // rather than leaving the account's content hidden until the next tick.
  void content_mode_read_delivered() override {
    if (window_.sync_ && window_.sync_->take_observation_retry()) window_.start_sync();
  }

 private:
  MainWindow& window_;
};

void MainWindow::build_content_mode_refresh() {
  content_mode_bridge_ = std::make_shared<ContentModeBridge>(*this);
  ContentModeServices services;
  services.provider = content_mode_;
  services.confirmation = transport_confirmation_;
  // An account action's or clean-up's worker may hold the session's lock
  // across a keyring read: a read delivered meanwhile compares no boundary,
  // so this thread never waits for that lock, and publishes nothing; the
  // next pass reads again.
  services.session_client = [this, slot = client_slot_]() -> std::shared_ptr<api::ElvarinClient> {
    if ((sign_in_ && sign_in_->account_work_in_flight()) || (account_cleanup_ && account_cleanup_->in_flight())) {
      return nullptr;
    }
    std::lock_guard lock(slot->mutex);
    return slot->client;
  };
  content_mode_refresh_ = std::make_unique<ContentModeRefresh>(*content_mode_bridge_, std::move(services), this);
}

std::optional<sealing::FieldAuthority> MainWindow::history_transport_authority() const {
  return transport_confirmation_->published();
}

// Sign-in, session loss and the account-content scrub: no confirmation
// survives a boundary.
void MainWindow::forget_transport_authorities() { transport_confirmation_->forget(); }

}  // namespace elvarin::ui
