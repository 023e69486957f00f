// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History view's folder edits: plaintext names through the folder
// routes, protected names through the sealed folder-name write with an
// explicit retry of a write whose answer was lost.
#include <QAction>
#include <algorithm>

#include "api/client_constants.h"
#include "api/routes/content_client.h"
#include "core/copy/copy.h"
#include "history_logic/content_mode_resolution.h"
#include "history_logic/folder_deletion.h"
#include "history_logic/folder_mutation_refused.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"
#include "sync/folder_names.h"
#include "ui/history/history_mutations.h"
#include "ui/history/history_scope.h"
#include "ui/history/history_view.h"
#include "ui_kit/mutation_queue.h"
#include "window_logic/folder_receipt_guard.h"

namespace elvarin::ui::history {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

QString failure_title(bool creating) {
  return creating ? QStringLiteral("Couldn't Create That Folder") : QStringLiteral("Couldn't Rename That Folder");
}

// The plaintext folder routes, with the egress guard's refusal turned into
// a value: the name never left and nothing is to be stored.
template <class Send>
std::any send_folder_name(Send send) {
  try {
    return send();
  } catch (const sealing::SealedFieldEgressRefused& refused) {
    return history_logic::FolderMutationRefused{refused.authority()};
  }
}

}  // namespace

const core::Folder* HistoryView::selected_folder() const {
  if (!is_folder_scope(scope_)) return nullptr;
  const auto found = std::find_if(folders_.begin(), folders_.end(),
                                  [this](const core::Folder& folder) { return folder.id == scope_; });
  return found == folders_.end() ? nullptr : &*found;
}

bool HistoryView::folder_uses_sealed_writes() const {
  if (resolved_transport_authority() == sealing::FieldAuthority::PROTECTED_AFFIRMED) return true;
  const std::optional<history_logic::ContentModeReply> answer =
      history_logic::call_content_mode_provider(providers_.content_mode);
  const std::optional<std::string> owner = cache_owner_id();
  return answer && owner && answer->account_id == owner &&
         (answer->mode == sealing::ContentMode::SEALING || answer->mode == sealing::ContentMode::SEALED);
}

bool HistoryView::folder_name_mutation_allowed(const QString& action, std::optional<bool> sealed) {
  if (mutation_jobs_in_flight_ > 0) return false;
  if (sealed.value_or(folder_uses_sealed_writes())) return true;
  const std::optional<sealing::FieldAuthority> authority = resolved_transport_authority();
  if (content_mode().mode == sealing::ContentMode::PLAINTEXT &&
      (!authority || authority == sealing::FieldAuthority::PLAINTEXT_AFFIRMED)) {
    return true;
  }
  information(failure_title(action == QStringLiteral("create")), qt(kNothingChangedBody));
  return false;
}

void HistoryView::create_folder() {
  if (retry_pending_folder_write()) return;
  const bool sealed = folder_uses_sealed_writes();
  if (!folder_name_mutation_allowed(QStringLiteral("create"), sealed)) return;
  ask_folder_name(QStringLiteral("New Folder"), {}, [this, sealed](const QString& typed) {
    const std::string name = typed.toStdString();
    if (sealed) {
      write_protected_folder(name, std::nullopt, std::nullopt);
      return;
    }
    PlainEdit edit;
    edit.failure_title = failure_title(true);
    edit.failure_body = qt(kNothingChangedBody);
    edit.server = [name](api::ElvarinClient& client) {
      return send_folder_name([&]() -> std::any { return api::content_routes(client).create_folder(name); });
    };
    edit.local = [](storage::MeetingStore& store, const std::any& answer) -> std::any {
      const core::Folder folder =
          sync::local_folder_from_remote(std::any_cast<const api::RemoteFolder&>(answer), std::nullopt, std::nullopt);
      store.save_folder(folder);
      return folder.id;
    };
    edit.applied = [this](const std::any& stored) {
      scope_ = std::any_cast<std::string>(stored);
      refresh();
    };
    run_plain_edit(std::move(edit));
  });
}

void HistoryView::rename_folder() {
  const core::Folder* selected = selected_folder();
  if (selected == nullptr) return;
  const core::Folder folder = *selected;
  if (retry_pending_folder_write()) return;
  const bool sealed = folder_uses_sealed_writes();
  if (!folder_name_mutation_allowed(QStringLiteral("rename"), sealed)) return;
  ask_folder_name(
      QStringLiteral("Rename Folder"), QString::fromStdString(folder.name),
      [this, sealed, folder](const QString& typed) {
        const std::string name = typed.toStdString();
        if (sealed) {
          write_protected_folder(name, folder, std::nullopt);
          return;
        }
        PlainEdit edit;
        edit.failure_title = failure_title(false);
        edit.failure_body = qt(kNothingChangedBody);
        edit.server = [name, id = folder.id](api::ElvarinClient& client) {
          return send_folder_name([&]() -> std::any { return api::content_routes(client).update_folder(id, name); });
        };
        edit.local = [folder](storage::MeetingStore& store, const std::any& answer) -> std::any {
          store.save_folder(
              sync::local_folder_from_remote(std::any_cast<const api::RemoteFolder&>(answer), folder, std::nullopt));
          return {};
        };
        edit.applied = [this](const std::any&) { refresh(); };
        run_plain_edit(std::move(edit));
      });
}

void HistoryView::delete_folder() {
  const core::Folder* selected = selected_folder();
  if (selected == nullptr) return;
  const std::string id = selected->id;
  const auto active = static_cast<std::int64_t>(std::count_if(
      meetings_->begin(), meetings_->end(), [&](const auto& m) { return m.folder_id == id && !m.trashed_at; }));
  HistoryQuestion question;
  question.title = QStringLiteral("Delete This Folder?");
  question.text = qt(history_logic::folder_deletion_confirmation(
      sync::folder_display_name(selected->name, selected->created_at, history_timezone()), active));
  question.affirmative = QStringLiteral("Delete Folder");
  question.destructive = true;
  ask(question, [this, id, active] {
    PlainEdit edit;
    edit.failure_title = QStringLiteral("Couldn't Delete That Folder");
    edit.failure_body = qt(kNothingChangedBody);
    edit.server = [id](api::ElvarinClient& client) -> std::any {
      api::content_routes(client).delete_folder(id);
      return {};
    };
    edit.local = [id](storage::MeetingStore& store, const std::any&) -> std::any {
      store.delete_folder(id);
      return {};
    };
    edit.applied = [this, active](const std::any&) {
      scope_.clear();
      refresh();
      Q_EMIT notice(qt(history_logic::folder_deletion_success(active)));
    };
    run_plain_edit(std::move(edit));
  });
}

void HistoryView::write_protected_folder(const std::string& name, const std::optional<core::Folder>& folder,
                                         std::optional<sync::PendingFolderWrite> retry) {
  api::ElvarinClient* client = require_client();
  if (client == nullptr) return;
  const std::optional<std::string> account_id = content_mode().account_id;
  const std::uint64_t generation = folder_write_generation_;
  const bool creating = !folder.has_value();
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::UI_ACTION_TIMEOUT_SECONDS));
  const window_logic::FolderReceiptWriter writer = folder_receipt_writer(
      std::make_shared<window_logic::ClientCredentials<api::ElvarinClient>>(clone), account_id.value_or(""));
  sync::FolderWriteRequest request;
  request.account_id = account_id.value_or("");
  request.name = name;
  request.folder = folder;
  request.retry = std::move(retry);
  request.clock = providers_.clock;
  request.writer_factory = providers_.folder_writer;
  if (writer) {
    request.receipt_persister = [writer, clone](const core::Folder& stored, std::optional<std::uint64_t> boundary) {
      writer(stored, boundary.value_or(clone->credential_boundary()));
    };
  }
  std::shared_ptr<storage::MeetingStore> store = store_;
  MutationWork work = [clone, store, request]() -> std::any {
    sync::FolderWriteOutcome outcome;
    try {
      outcome = sync::write_folder_name(*clone, *store, request);
    } catch (...) {
      outcome = sync::FolderWriteOutcome{"failed", std::nullopt, false, std::nullopt};
    }
    try {
      clone->close();
    } catch (...) {
    }
    return outcome;
  };
  begin_mutation();
  auto deliver = [this, account_id, generation, creating](sync::FolderWriteOutcome outcome) {
    apply_folder_write_outcome(std::move(outcome), account_id, generation, creating);
  };
  auto failed = [deliver](const QString&) { deliver(sync::FolderWriteOutcome{"failed", std::nullopt, false, {}}); };
  try {
    mutation_queue_->submit(
        std::move(work),
        [deliver, failed](std::any result) {
          if (auto* outcome = std::any_cast<sync::FolderWriteOutcome>(&result)) {
            deliver(std::move(*outcome));
          } else {
            failed({});
          }
        },
        failed);
  } catch (...) {
    failed({});
  }
}

void HistoryView::apply_folder_write_outcome(sync::FolderWriteOutcome outcome,
                                             const std::optional<std::string>& account_id, std::uint64_t generation,
                                             bool creating) {
  finish_mutation();
  if (account_id != cache_owner_id() || generation != folder_write_generation_ || shutting_down_ || !access_allowed_) {
    pending_folder_write_.reset();
    return;
  }
  pending_folder_write_ = std::move(outcome.retry);
  if (outcome.refresh_identity && account_id) schedule_folder_identity_repair(*account_id);
  const std::string& status = outcome.status;
  if (status == "transport_pending") {
    retry_pending_folder_write();
    return;
  }
  if (status == "committed" || status == "conflict" || status == "superseded") {
    if (creating && outcome.folder_id) scope_ = *outcome.folder_id;
    refresh();
    if (status == "committed") return;
  }
  const QString title = status == "saved_not_cached" ? QStringLiteral("Folder Saved") : failure_title(creating);
  const std::optional<std::string> key = outcome.copy_key();
  information(title, key ? qt(core::copy_for(*key)) : qt(kNothingChangedBody));
}

bool HistoryView::retry_pending_folder_write() {
  if (!pending_folder_write_) return false;
  if (pending_folder_write_->prepared.account_id() != cache_owner_id()) {
    pending_folder_write_.reset();
    return false;
  }
  if (mutation_jobs_in_flight_ > 0) return true;
  HistoryQuestion question;
  question.title = QStringLiteral("Folder Save Not Confirmed");
  question.text = QStringLiteral(
      "Elvarin couldn't confirm whether your folder was saved. Retry to check and finish the same save without "
      "creating another folder.");
  question.affirmative = QStringLiteral("Retry");
  question.affirmative_default = true;
  const std::uint64_t generation = folder_write_generation_;
  ask(question, [this, generation] {
    // Cancel keeps the write; a reset meanwhile forgot it.
    if (!pending_folder_write_ || generation != folder_write_generation_ || mutation_jobs_in_flight_ > 0) return;
    const sync::PendingFolderWrite pending = *pending_folder_write_;
    write_protected_folder(pending.name, pending.folder, pending);
  });
  return true;
}

void HistoryView::schedule_folder_identity_repair(const std::string& account_id) {
  if (account_id != cache_owner_id() || !providers_.dispatch_custody_restore) return;
  try {
    providers_.dispatch_custody_restore(account_id);
  } catch (...) {
    // The repair is a courtesy; its outcome is not this pane's.
  }
}

}  // namespace elvarin::ui::history
