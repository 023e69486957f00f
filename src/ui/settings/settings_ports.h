// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "window_logic/account_binding.h"
#include "window_logic/account_fence.h"

class QPushButton;
class QWidget;

namespace elvarin::ui::settings {

// What the approve-a-device entry reads of the account.
struct ApproveDeviceAccount {
  std::optional<std::string> cache_owner_id;
  std::optional<std::string> auth_email;
  std::uint64_t account_content_epoch = 0;
};

// What the Settings page asks of the window that hosts it. Every hook is
// the window's to answer, so a composition that forgets one does not build;
// the actions a window cannot carry out yet say so through their can_*
// answers and the page disables their buttons. GUI thread only.
class SettingsHooks {
 public:
  virtual ~SettingsHooks() = default;

  // The window's own client, built from the stored pair when needed; null
  // without one.
  virtual std::shared_ptr<api::ElvarinClient> ensure_client() = 0;
  // Forgets the window's client without closing it, so the next use builds
  // one for the new service.
  virtual void drop_client() = 0;
  virtual std::optional<window_logic::AccountBinding> snapshot_account_binding() = 0;
  // The window's account fence, for commits the page's queue thread makes
  // under its lock; null: no account-bound commit is ever current.
  virtual std::shared_ptr<window_logic::AccountFence> account_fence() = 0;
  // Called with the window's account-data lock held.
  virtual bool worker_binding_is_current(const std::string& account_id, const std::string& service_url) = 0;
  virtual bool account_boundary_busy() = 0;
  // True when an account is signed in afterwards.
  virtual bool show_login_dialog() = 0;
  virtual void start_sync(bool show_confirmation) = 0;
  virtual void set_meeting_detection_enabled(bool enabled) = 0;
  // Re-applies the window and tray icons after a theme or icon change.
  virtual void apply_app_icon_preference() = 0;
  // Whether Check for Updates can run a check on this desktop.
  virtual bool can_check_for_updates() = 0;
  virtual void start_update_check(bool manual) = 0;
  // Whether the custody status page exists to be opened.
  virtual bool can_open_custody_status() = 0;
  virtual void open_custody_status() = 0;
  // The approve-a-device entry of the protection host, made once for the
  // page's button and card with a reading that changes whenever the account
  // does. Answers the entry's explanation panel (placed in the card below
  // its last row), or null without an entry, which leaves the button
  // disabled.
  virtual QWidget* make_approve_device_entry(QPushButton* button, QWidget* card,
                                             std::function<ApproveDeviceAccount()> account) = 0;
  virtual void request_approve_device() = 0;
  // Drops a running readiness check without a result and clears the panel.
  virtual void invalidate_approve_device() = 0;
  // Turns crash reporting off for the running process.
  virtual void stop_crash_reporting() = 0;

  // The account actions the window carries out, after the page's busy gate
  // (and, for sign-out, its re-entry guard) let them through. do_sign_out
  // answers whether the sign-out procedure ran.
  virtual bool do_sign_out() = 0;
  // Called once the person confirmed the deletion of an unmanaged account.
  virtual void delete_account() = 0;
  // Called once a client exists; the window asks its own question.
  virtual void delete_all_meetings() = 0;
};

// The boxes, toasts and browser trips of the page and its dialogs, so tests
// answer them without a person. GUI thread only.
class SettingsPrompts {
 public:
  virtual ~SettingsPrompts() = default;

  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // Shown as plain text: the text may carry server wording.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // A destructive question; true only for the confirming button.
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& confirm_label,
                       const QString& cancel_label) = 0;
  virtual void toast(QWidget* parent, const QString& text) = 0;
  // Opens a link in the system browser; false when it refused.
  virtual bool open_url(const QUrl& url) = 0;
};

// Message boxes, toasts and QDesktopServices as the person meets them.
std::unique_ptr<SettingsPrompts> make_widget_prompts();

// The refusal of an account action (`action`: "Signing Out", ...) while
// account work runs, wherever the action was asked for.
void show_finish_current_work(SettingsPrompts& prompts, QWidget* parent, const QString& action);

// A repeating or one-shot timer that tests fire by hand.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};

// Makes the page's and dialogs' timers. GUI thread.
class TickerFactory {
 public:
  virtual ~TickerFactory() = default;
  virtual std::unique_ptr<Ticker> make(std::chrono::milliseconds interval, bool single_shot,
                                       std::function<void()> fire) = 0;
};

// QTimer-backed tickers.
TickerFactory& qt_tickers();

}  // namespace elvarin::ui::settings
