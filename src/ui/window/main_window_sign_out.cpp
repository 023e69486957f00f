// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's sign-out and local erasure. The keyring, the store, the
// caches and the configuration file are reached from the clean-up runner's
// worker, never from this thread; the window's record is changed only here,
// and the worker works on copies of it.
#include <QString>
#include <any>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/auth_routes.h"
#include "api/session/device_credential.h"
#include "api/session/keyring_token_store.h"
#include "core/config/account_transitions.h"
#include "core/error.h"
#include "security/key_vault_error.h"
#include "security/policy_persistence_marker.h"
#include "storage/meeting_store.h"
#include "ui/history/history_view.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/settings_view.h"
#include "ui/window/account/account_action_runner.h"
#include "ui/window/account/account_cleanup_runner.h"
#include "ui/window/main_window.h"
#include "ui/window/sign_in/sign_in_controller.h"
#include "ui/window/sync/sync_controller.h"
#include "ui_kit/widgets/text.h"
#include "window_logic/account_scrub.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui {

namespace {
const QString kSigningOut = QStringLiteral("Signing out\u2026");
}  // namespace

bool MainWindow::sign_out_once() {
  std::shared_ptr<api::ElvarinClient> client = client_;
  // Named before the owner is released: the scrub erases its acknowledgement.
  const std::optional<std::string> ack_account = window_logic::backup_ack_account(
      config_, backup_ack_account_id_ ? backup_ack_account_id_ : custody_services_bound_account());
  // The window's record takes the marker only once it is on disk: events
  // handled while it is saved would otherwise close the session of a
  // sign-out that then never begins.
  set_cache_boundary_pending(true);
  try {
    // A copy saved meanwhile from the record lacks the marker: saved again.
    for (bool written = false; !written;) {
      core::AppConfig marked = config_;
      core::mark_cache_cleanup_pending(marked);
      account_cleanup_->run(kSigningOut, [save = save_later(std::move(marked)), &written] { written = save(); });
    }
  } catch (const std::exception& error) {
    set_cache_boundary_pending(core::cache_boundary_pending(config_));
    settings_prompts_->warning(
        this, QStringLiteral("Couldn't Begin Secure Sign-Out"),
        QStringLiteral("Elvarin could not persist its local cleanup safety marker. No session or "
                       "account data was changed. Try again after checking that the Elvarin "
                       "configuration folder is writable.\n\n") +
            QString::fromUtf8(error.what()));
    return false;
  }
  core::mark_cache_cleanup_pending(config_);

  bool logout_failed = false;
  if (client) {
    try {
      auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::Seconds(15.0)));
      const AccountActionResult result =
          sign_in_->account_actions().run(kSigningOut, [clone](const AccountStatusSink&) {
            api::AccountClientPipeline pipeline(*clone);
            api::AuthRoutes(pipeline).logout();
            return std::any();
          });
      logout_failed = !result.completed || result.outcome.error != nullptr;
    } catch (...) {
      logout_failed = true;
    }
  }

  // Filled on the worker; read here only after the run has ended.
  std::vector<std::exception_ptr> local_failures;
  std::vector<std::exception_ptr> erasure_failures;
  core::AppConfig erased = config_;
  bool saved = false;
  // A copy of the record saved while the worker ran came first: it lacks
  // the erasure's step, which the record takes below and saves again.
  bool overtaken = false;
  std::optional<StoredSessionRead> session_after;
  try {
    account_cleanup_->run(kSigningOut, [&, vault = vault_, store = store_, order = save_order_,
                                        place = save_order_->take_place(), sync = sync_] {
      // The sync's erasure saves the same copy.
      const ConfigSaveOrder::LentPlace lent(*order, place);
      const auto both = [&](std::exception_ptr failure) {
        local_failures.push_back(failure);
        erasure_failures.push_back(failure);
      };
      try {
        api::KeyringTokenStore tokens(vault);
        tokens.clear();
        // Read here, so the window's next look at the session is answered.
        try {
          session_after = take_session_read(tokens);
        } catch (...) {
        }
      } catch (...) {
        both(std::current_exception());
      }
      try {
        sync->wipe_local_content(erased);
      } catch (...) {
        both(std::current_exception());
        try {
          if (store) store->wipe_local_data();
        } catch (...) {
          both(std::current_exception());
        }
      }
      try {
        api::DeviceCredentialStore(vault).clear();
      } catch (...) {
        both(std::current_exception());
      }
      // The same step the window's record takes once this run ended.
      core::finalize_local_account_cleanup(erased, local_failures.empty());
      try {
        overtaken = !order->save(place, erased);
        saved = true;
        if (erasure_failures.empty() && !erased.cache_cleanup_pending) {
          try {
            security::PolicyPersistenceMarker(vault).clear();
          } catch (...) {
            local_failures.push_back(std::current_exception());
          }
        }
      } catch (...) {
        local_failures.push_back(std::current_exception());
      }
    });
  } catch (...) {
    local_failures.push_back(std::current_exception());
  }
  {
    std::lock_guard lock(fence_->lock());
    core::finalize_local_account_cleanup(config_, erasure_failures.empty());
    publish_cache_owner();
    if (!saved) core::mark_cache_cleanup_pending(config_);
    set_cache_boundary_pending(core::cache_boundary_pending(config_));
  }
  if (overtaken) {
    try {
      save_config_off_thread();
    } catch (...) {
      // On disk the clean-up is still pending: so it is here.
      std::lock_guard lock(fence_->lock());
      core::mark_cache_cleanup_pending(config_);
      set_cache_boundary_pending(true);
    }
  }
  if (!local_failures.empty()) {
    capture_credential_vault_failure();
    for (const std::exception_ptr& failure : local_failures) {
      if (credential_vault_failure_) break;
      try {
        std::rethrow_exception(failure);
      } catch (const security::KeyVaultError& error) {
        credential_vault_failure_ = std::make_shared<security::KeyVaultError>(error);
      } catch (...) {
      }
    }
  }
  install_client(nullptr);
  hold_session_read(session_after);
  sync_auth_state();
  clear_account_content();
  // The acknowledgement's erasure finishes this clean-up once it succeeds;
  // until then the clean-up stays pending and content stays closed.
  if (ack_account && gates_->clear_backup_ack(*ack_account, true) == std::optional<bool>(false)) {
    local_failures.push_back(std::make_exception_ptr(core::RuntimeError("backup acknowledgement erasure")));
  }
  // A keyring or erasure failure shows its page with its remedy now.
  refresh_access_gate();
  if (history_view_) history_view_->refresh();
  if (settings_view_) settings_view_->refresh_account();
  release_session_read();
  if (!local_failures.empty()) {
    const QString desktop = qt_text(window_logic::desktop_name());
    settings_prompts_->warning(this, QStringLiteral("Signed Out with a Cleanup Warning"),
                               QStringLiteral("Elvarin signed out and attempted every local cleanup step, but ") +
                                   desktop +
                                   QStringLiteral(" reported that one step did not finish. Meeting content will remain "
                                                  "blocked until Retry local cleanup succeeds."));
  } else {
    settings_prompts_->toast(this, logout_failed ? QStringLiteral("Signed out locally") : QStringLiteral("Signed out"));
  }
  return true;
}

void MainWindow::wipe_local_content(const QString& busy_title) {
  // The window's record carries the marker first, as the erasure's own
  // copy does; the worker never touches the record itself.
  {
    std::lock_guard lock(fence_->lock());
    core::mark_cache_cleanup_pending(config_);
    set_cache_boundary_pending(true);
  }
  account_cleanup_->run(
      busy_title, [sync = sync_, copy = config_, order = save_order_, place = save_order_->take_place()]() mutable {
        // The sync's erasure saves the copy.
        const ConfigSaveOrder::LentPlace lent(*order, place);
        sync->wipe_local_content(copy);
      });
}

}  // namespace elvarin::ui
