// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of Settings' Delete Account.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "security/policy_persistence_marker.h"
#include "storage/meeting_store.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "ui/history/history_view.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/account/account_cleanup_runner.h"
#include "ui/window/account/account_deletion_controller.h"
#include "ui/window/account/account_deletion_host.h"
#include "ui/window/main_window.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sync/sync_controller.h"

namespace elvarin::ui {

class MainWindow::AccountDeletionBridge final : public AccountDeletionHost {
 public:
  explicit AccountDeletionBridge(MainWindow& window) : window_(window) {}

  core::AppConfig& config() override { return window_.config_; }
  // A write and fsync can take long: they run on the clean-up's worker.
  bool save_config(const core::AppConfig& record) override {
    window_.cache_owner_view_->publish(record.cache_owner_id);
    bool written = false;
    window_.account_cleanup_->run(QStringLiteral("Deleting the Account\u2026"),
                                  [save = window_.save_later(record), &written] { written = save(); });
    return written;
  }
  std::function<bool(const core::AppConfig&)> save_in_place() override {
    erasure_place_ = window_.save_order_->take_place();
    return [order = window_.save_order_, place = erasure_place_](const core::AppConfig& record) {
      return order->save(place, record);
    };
  }
  void set_cache_boundary_pending(bool pending) override { window_.set_cache_boundary_pending(pending); }
  std::recursive_mutex& account_data_lock() override { return window_.account_data_lock(); }
  std::optional<AccountActionResult> request_account_deletion(const QString& title) override {
    if (!window_.client_ || window_.sign_in_->account_actions().in_flight()) return std::nullopt;
    // A clone for the worker, with the deletion's own time-out; the worker
    // closes it, since it may outlive a cancelled dialog.
    auto clone = std::make_shared<api::ElvarinClient>(window_.client_->clone_for_thread(api::Seconds(120.0)));
    return window_.sign_in_->account_actions().run(title, [clone](const AccountStatusSink&) {
      const auto close = [&clone] {
        try {
          clone->close();
        } catch (...) {
        }
      };
      try {
        api::AccountClientPipeline pipeline(*clone);
        api::AccountRoutes(pipeline).delete_account();
      } catch (...) {
        close();
        throw;
      }
      close();
      return std::any();
    });
  }
  void run_erasure(const QString& title, std::function<void()> steps) override {
    window_.account_cleanup_->run(title, std::move(steps));
  }
  // The steps below run on the clean-up's worker: they reach only what the
  // window holds for its whole life and the erasure's own record.
  // The sync's erasure saves the erasure's record at its place.
  void wipe_local_content(core::AppConfig& record) override {
    const ConfigSaveOrder::LentPlace lent(*window_.save_order_, erasure_place_);
    window_.sync_->wipe_local_content(record);
  }
  void wipe_store() override {
    if (window_.store_) window_.store_->wipe_local_data();
  }
  void erase_note_style_cache(const core::AppConfig& record) override {
    storage::NoteStyleStore(record.data_dir).replace_all(std::span<const storage::NoteStyle>());
  }
  void empty_vocabulary_cache(const core::AppConfig& record) override {
    storage::VocabularyStore(record.data_dir).replace_all(std::span<const std::string>());
  }
  void clear_device_credential() override { api::DeviceCredentialStore(window_.vault_).clear(); }
  void clear_tokens() override {
    api::KeyringTokenStore tokens(window_.vault_);
    tokens.clear();
    // Read here, so the window's next look at the session is answered.
    try {
      session_after_ = take_session_read(tokens);
    } catch (...) {
    }
  }
  void clear_policy_marker() override { security::PolicyPersistenceMarker(window_.vault_).clear(); }
  void publish_record() override { window_.publish_cache_owner(); }
  void drop_client() override { window_.install_client(nullptr); }
  // After an erasure, the read its worker took stands until the views are
  // refreshed.
  void sync_auth_state() override {
    window_.hold_session_read(std::exchange(session_after_, std::nullopt));
    window_.sync_auth_state();
  }
  // The scrub ends with the gate repainted: an unfinished erasure shows
  // its own page and remedy.
  void clear_account_content() override {
    window_.clear_account_content();
    window_.refresh_access_gate();
  }
  void refresh_views() override {
    if (window_.history_view_) window_.history_view_->refresh();
    if (window_.settings_view_) window_.settings_view_->refresh_account();
    window_.release_session_read();
  }
  void warning(const QString& title, const QString& text) override {
    window_.settings_prompts_->warning(&window_, title, text);
  }
  void toast(const QString& text) override { window_.settings_prompts_->toast(&window_, text); }

 private:
  MainWindow& window_;
  // Written on the erasure's worker, read here once the run has ended.
  std::optional<StoredSessionRead> session_after_;
  // The erasure's record's place: taken before its worker starts.
  std::uint64_t erasure_place_ = 0;
};

void MainWindow::delete_account() {
  if (account_change_active_) return;
  if (!account_deletion_) {
    account_deletion_bridge_ = std::make_shared<AccountDeletionBridge>(*this);
    account_deletion_ = std::make_shared<AccountDeletionController>(*account_deletion_bridge_);
  }
  // Sync passes wait while the request's nested loop runs.
  account_change_active_ = true;
  try {
    account_deletion_->delete_account();
  } catch (...) {
    account_change_active_ = false;
    throw;
  }
  account_change_active_ = false;
  if (std::exchange(sync_deferred_, false)) start_sync(false);
}

}  // namespace elvarin::ui
