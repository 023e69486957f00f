// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <functional>
#include <mutex>
#include <optional>

#include "core/config/app_config.h"
#include "ui/window/account/account_action_runner.h"

namespace elvarin::ui {

// What an account deletion needs of the window. Each erasing member throws
// when its step did not finish. GUI thread, except the erasure's steps.
class AccountDeletionHost {
 public:
  virtual ~AccountDeletionHost() = default;

  virtual core::AppConfig& config() = 0;
  // Saves `record` as the whole configuration, off this thread while it
  // keeps serving events; throws what the write raised, or without saving
  // while another clean-up is in flight. False, saving nothing, when a copy
  // of the record taken meanwhile was saved first: that copy lacks what
  // `record` adds, so the caller saves again from the record.
  virtual bool save_config(const core::AppConfig& record) = 0;
  // A save whose place among the record's saves is taken now, for the
  // erasure's record derived from a copy taken now; any thread. Answers as
  // save_config does.
  virtual std::function<bool(const core::AppConfig&)> save_in_place() = 0;
  virtual void set_cache_boundary_pending(bool pending) = 0;
  virtual std::recursive_mutex& account_data_lock() = 0;
  // The server's deletion of the session's account, on a worker behind the
  // progress dialog titled `title`; none when nothing was sent (no session,
  // or another account action still running).
  virtual std::optional<AccountActionResult> request_account_deletion(const QString& title) = 0;

  // Runs `steps` to their end on a worker while this thread keeps serving
  // events, behind a busy dialog titled `title` once they take a while;
  // rethrows what they raised, or throws without running them while
  // another clean-up is in flight.
  virtual void run_erasure(const QString& title, std::function<void()> steps) = 0;

  // The erasure's steps, called inside run_erasure on its worker. `record`
  // is the erasure's copy of the configuration: the window's own record is
  // changed on the GUI thread only.
  //
  // Every local account cache and the recording journals, all steps tried.
  virtual void wipe_local_content(core::AppConfig& record) = 0;
  // The meeting store alone, when the full erasure failed.
  virtual void wipe_store() = 0;
  virtual void erase_note_style_cache(const core::AppConfig& record) = 0;
  virtual void empty_vocabulary_cache(const core::AppConfig& record) = 0;
  virtual void clear_device_credential() = 0;
  virtual void clear_tokens() = 0;
  virtual void clear_policy_marker() = 0;

  // Other threads' view of the cache owner follows the window's record.
  virtual void publish_record() = 0;

  // Closes the window's client and forgets it.
  virtual void drop_client() = 0;
  virtual void sync_auth_state() = 0;
  // The account-boundary scrub of every surface.
  virtual void clear_account_content() = 0;
  // History's list and the Settings page's Account card.
  virtual void refresh_views() = 0;

  virtual void warning(const QString& title, const QString& text) = 0;
  virtual void toast(const QString& text) = 0;
};

}  // namespace elvarin::ui
