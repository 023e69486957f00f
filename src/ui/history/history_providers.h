// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/journal/recovery_entry.h"
#include "core/clock.h"
#include "history_logic/content_mode_resolution.h"
#include "sealing_vocabulary/field_kind.h"
#include "sync/sealed_folder_write.h"
#include "window_logic/account_binding.h"
#include "window_logic/account_fence.h"
#include "window_logic/folder_receipt_guard.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui::history {

// What a History result is checked against: the account binding it started
// under. Absent while decrypted content must stay closed.
using AcceptanceContext = std::optional<window_logic::AccountBinding>;

// A question box: the affirmative button's label, whether it is the
// default, and whether it is destructive (a warning box).
struct HistoryQuestion {
  QString title;
  QString text;
  QString affirmative;
  bool affirmative_default = false;
  bool destructive = false;
};

// Everything the History view asks the window. Every member but
// `account_fence` may be empty,
// and an empty or throwing member answers closed: no client, read-only, no
// context (nothing loads), no recovery section, sealed, unresolved, no cache
// owner, no receipt saver, the cloud pass gated. Only the zone and the clock
// fall back to the process's own. All are called on the GUI thread except
// where noted.
struct HistoryProviders {
  // The window's account-data lock. Every local store change of an edit is
  // made while holding it, as the window's title, rename and notes saves
  // are, so a whole-row save elsewhere never writes back what an edit
  // changed, nor a meeting an edit deleted. Required: the view refuses to
  // be built without it.
  std::shared_ptr<const window_logic::AccountFence> account_fence;
  // The GUI-owned client of the signed-in session, or null; the view never
  // hands it to another thread (mutations clone it).
  std::function<api::ElvarinClient*()> client;
  // True while meetings and folders must not change.
  std::function<bool()> read_only;
  std::function<AcceptanceContext()> acceptance_context;
  // The kept recordings of the current account, in the order to show.
  std::function<std::vector<audio::RecoveryEntry>()> recovery_entries;
  // One entry's expiry in Unix seconds, or absent.
  std::function<std::optional<double>(const audio::RecoveryEntry&)> recovery_expiry;
  // A cached read: no file lock, no network.
  history_logic::ContentModeReplyProvider content_mode;
  // A cached authority: no blocking, no network, no file lock.
  std::function<sealing::FieldAuthority()> transport_authority;
  std::function<std::optional<std::string>()> cache_owner;
  // Called on a server-search worker thread after a content-sealed refusal.
  std::function<void(const std::string& account_id)> sealed_observer;
  // True once that account's authoritative content-mode read has settled.
  std::function<bool(const std::string& account_id)> cloud_pass_gate;
  // A receipt saver for a worker's client clone under the account fence.
  std::function<window_logic::FolderReceiptWriter(std::shared_ptr<const window_logic::CredentialBoundarySource> client,
                                                  const std::string& account_id)>
      folder_receipt_guard;

  // Not passed by the window: the zone of the date headings (null or empty
  // is the process's zone, read afresh each time) and the wall clock.
  std::function<const core::TimeZone*()> local_timezone;
  const core::WallClock* clock = nullptr;
  // The information box; empty shows a real QMessageBox. Tests answer it.
  std::function<void(const QString& title, const QString& text)> information;
  // A question to the person; `answer` gets whether the affirmative button
  // was chosen. Empty shows a window-modal QMessageBox without a nested
  // event loop. Tests answer it, at once or later.
  std::function<void(const HistoryQuestion& question, std::function<void(bool)> answer)> question;
  // The folder-name dialog; `answer` gets the text as typed, or none on
  // Cancel. Empty shows a window-modal QInputDialog.
  std::function<void(const QString& title, const QString& text, std::function<void(std::optional<QString>)> answer)>
      folder_name;
  // The sealed writer of protected folder names for a worker's clone;
  // empty uses the production writer.
  sync::FolderWriterFactory folder_writer;
  // Starts a custody restore of the account with no recovery phrase; its
  // outcome is not the view's concern. Empty: no repair is offered.
  std::function<void(const std::string& account_id)> dispatch_custody_restore;
};

}  // namespace elvarin::ui::history
