// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_deletion_controller.h"

#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/config/account_transitions.h"
#include "ui/window/account/account_deletion_host.h"
#include "ui_kit/widgets/text.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui {

bool AccountDeletionController::server_refused(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const api::StaleSessionRefusal&) {
    // The session ended while the request was out (a read elsewhere saw the
    // account gone): the answer was dropped, not a refusal.
    return false;
  } catch (const api::ElvarinAPIError& error) {
    return error.status() >= 400 && error.status() < 500;
  } catch (...) {
    return false;
  }
}

AccountDeletionController::Server AccountDeletionController::request_deletion() {
  AccountActionResult result;
  try {
    std::optional<AccountActionResult> sent =
        host_.request_account_deletion(QStringLiteral("Deleting the Account\u2026"));
    if (!sent) return Server::kNotSent;
    result = std::move(*sent);
  } catch (...) {
    return Server::kUnconfirmed;
  }
  if (!result.completed) return Server::kUnconfirmed;
  if (!result.outcome.error) return Server::kConfirmed;
  return server_refused(result.outcome.error) ? Server::kRefused : Server::kUnconfirmed;
}

void AccountDeletionController::keep_account(bool previous_pending) {
  core::AppConfig& config = host_.config();
  config.cache_cleanup_pending = previous_pending;
  config.cache_owner_email = previous_owner_email_;
  try {
    // The window's own record: a copy saved first already holds it.
    (void)host_.save_config(config);
    host_.set_cache_boundary_pending(core::cache_boundary_pending(config));
  } catch (...) {
    // The saved marker stands: content stays hidden until a clean-up runs.
    core::mark_cache_cleanup_pending(config);
    host_.set_cache_boundary_pending(true);
  }
  host_.sync_auth_state();
  host_.refresh_views();
}

void AccountDeletionController::delete_account() {
  core::AppConfig& config = host_.config();
  const bool previous_pending = config.cache_cleanup_pending;
  previous_owner_email_ = config.cache_owner_email;
  // The window's record takes the marker only once it is on disk: events
  // served while it is saved would otherwise close the session whose
  // deletion then never begins.
  host_.set_cache_boundary_pending(true);
  try {
    // A copy saved meanwhile from the record lacks the marker: saved again.
    for (;;) {
      core::AppConfig marked = config;
      core::mark_cache_cleanup_pending(marked);
      if (host_.save_config(marked)) break;
    }
  } catch (const std::exception& error) {
    host_.set_cache_boundary_pending(core::cache_boundary_pending(config));
    host_.warning(QStringLiteral("Couldn't Begin Secure Account Deletion"),
                  QStringLiteral("Elvarin could not persist its local cleanup safety marker, so no deletion request "
                                 "was sent. Try again after checking that the Elvarin configuration folder is "
                                 "writable.\n\n") +
                      QString::fromUtf8(error.what()));
    return;
  }
  core::mark_cache_cleanup_pending(config);

  const Server server = request_deletion();
  if (server == Server::kNotSent) {
    keep_account(previous_pending);
    return;
  }
  if (server == Server::kRefused) {
    keep_account(previous_pending);
    host_.warning(QStringLiteral("Couldn't Delete Your Account"),
                  QStringLiteral("The server refused to delete the account, so nothing on this device was changed. "
                                 "Try again later."));
    return;
  }

  // The erasure works on a copy of the record: the window's own changes
  // here once the worker is done, as a sign-out's does.
  core::AppConfig erased = config;
  const std::function<bool(const core::AppConfig&)> save_erased = host_.save_in_place();
  std::vector<std::exception_ptr> failures;
  bool erased_all = false;
  bool saved = false;
  // A copy of the record saved while the erasure ran came first: it lacks
  // the erasure's step, which the record takes below and saves again.
  bool overtaken = false;
  try {
    host_.run_erasure(QStringLiteral("Deleting the Account\u2026"), [&] {
      const auto step = [&failures](const auto& body) {
        try {
          body();
          return true;
        } catch (...) {
          failures.push_back(std::current_exception());
          return false;
        }
      };
      if (!step([&] { host_.wipe_local_content(erased); })) step([this] { host_.wipe_store(); });
      // Again on their own: a full erasure that stopped early may have left them.
      step([&] { host_.erase_note_style_cache(erased); });
      step([&] { host_.empty_vocabulary_cache(erased); });
      step([this] { host_.clear_device_credential(); });
      step([this] { host_.clear_tokens(); });
      erased_all = failures.empty();
      // The same step the window's record takes once this run ended.
      core::finalize_local_account_cleanup(erased, erased_all);
      try {
        overtaken = !save_erased(erased);
        saved = true;
      } catch (...) {
        failures.push_back(std::current_exception());
        return;
      }
      if (erased_all) step([this] { host_.clear_policy_marker(); });
    });
  } catch (...) {
    failures.push_back(std::current_exception());
  }
  {
    std::lock_guard lock(host_.account_data_lock());
    core::finalize_local_account_cleanup(config, erased_all);
    if (!saved) config.cache_cleanup_pending = true;
    host_.publish_record();
    host_.set_cache_boundary_pending(core::cache_boundary_pending(config));
  }
  if (overtaken) {
    try {
      (void)host_.save_config(config);
    } catch (...) {
      // On disk the clean-up is still pending: so it is here.
      std::lock_guard lock(host_.account_data_lock());
      config.cache_cleanup_pending = true;
      host_.publish_record();
      host_.set_cache_boundary_pending(true);
    }
  }

  host_.drop_client();
  host_.sync_auth_state();
  // Nothing the deleted account showed stays on screen.
  host_.clear_account_content();
  host_.refresh_views();

  if (!failures.empty()) {
    host_.warning(QStringLiteral("Account Cleanup Required"),
                  (server == Server::kConfirmed
                       ? QStringLiteral("The server confirmed account deletion. ")
                       : QStringLiteral("Elvarin could not confirm whether the server deletion completed. ")) +
                      QStringLiteral("Elvarin attempted every local erasure step, but ") +
                      qt_text(window_logic::desktop_name()) +
                      QStringLiteral(" reported a cleanup error. Meeting content remains blocked until Retry local "
                                     "cleanup succeeds."));
  } else if (server == Server::kUnconfirmed) {
    host_.warning(QStringLiteral("Local Data Removed; Deletion Unconfirmed"),
                  QStringLiteral("Elvarin securely removed this device's account data, but could not confirm the "
                                 "server's response. Sign in again later to check whether the account still exists "
                                 "and retry deletion if needed."));
  } else {
    host_.toast(QStringLiteral("Account deleted"));
  }
}

}  // namespace elvarin::ui
