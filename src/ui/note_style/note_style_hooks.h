// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "ui/note_style/note_style_admission.h"

class QWidget;

namespace elvarin::ui::note_style {

struct AccountBinding {
  std::string account_id;
  std::string service_url;
  bool operator==(const AccountBinding&) const = default;
};

// What the window gives the create-note-style page. Every absent member
// answers the closed value beside it, so a page without a window writes
// nothing. GUI thread unless marked.
struct CreateNoteStyleHooks {
  // The window's signed-in client (never a clone); absent or null: none.
  std::function<api::ElvarinClient*()> ensure_client;
  // The window's re-entrant account-data lock; null: the page's own.
  std::recursive_mutex* account_data_lock = nullptr;
  // The current (account id, service URL); absent or none: capture fails.
  std::function<std::optional<AccountBinding>()> snapshot_account_binding;
  // Called with the lock held; absent: no binding is current.
  std::function<bool(const AccountBinding&)> worker_binding_is_current;
  // Any thread (the workers read them): the signed-in account id (absent:
  // none) and the protection generation (absent: 0).
  std::function<std::optional<std::string>()> cache_owner_id;
  std::function<std::int64_t()> protection_generation;
  // Whether account-content writes are blocked; absent or throwing: blocked.
  std::function<bool()> read_only_provider;
  // Whether the account is protected (the key status says sealed); absent
  // or throwing: protected, so the disclosure shows when in doubt.
  std::function<bool()> protected_provider;
  // Re-derives admission into the holder; absent: the page derives it.
  std::function<void()> admission_refresh;
  // The shared holder; absent: the page owns a private one.
  std::shared_ptr<NoteStyleAdmission> admission;
};

// Questions to the person and passing notices, answered by tests.
struct CreateNoteStylePorts {
  // The multiple-file chooser; none when dismissed. Absent: the system's.
  std::function<std::optional<QStringList>(QWidget* parent, const QString& title, const QString& filter)> choose_files;
  // A short notice; absent: the kit's toast over the window.
  std::function<void(QWidget* parent, const QString& text)> toast;
};

}  // namespace elvarin::ui::note_style
