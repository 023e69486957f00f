// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History view's meeting edits and the plain-edit runner every edit
// shares, server first.
#include "ui/history/history_mutations.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <QAbstractButton>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "api/client_constants.h"
#include "api/routes/content_client.h"
#include "core/copy/copy.h"
#include "history_logic/folder_mutation_refused.h"
#include "sync/folder_names.h"
#include "ui/history/history_view.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui::history {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

const QString kNothingChanged = qt(kNothingChangedBody);

}  // namespace

std::string trash_timestamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", seconds);
}

void HistoryView::run_plain_edit(PlainEdit edit) {
  api::ElvarinClient* client = require_client();
  if (client == nullptr) return;
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::UI_ACTION_TIMEOUT_SECONDS));
  std::shared_ptr<storage::MeetingStore> store = store_;
  std::shared_ptr<const window_logic::AccountFence> fence = providers_.account_fence;
  auto server = std::move(edit.server);
  auto local = std::move(edit.local);
  MutationWork work = [clone, store, fence, server, local]() -> std::any {
    std::any answer;
    try {
      answer = server(*clone);
    } catch (...) {
      try {
        clone->close();
      } catch (...) {
      }
      throw;
    }
    try {
      clone->close();
    } catch (...) {
    }
    if (answer.type() == typeid(history_logic::FolderMutationRefused)) return answer;
    PlainEditResult result;
    // Under the account-data lock, so no save of a whole row runs between
    // this change's read and its write.
    std::lock_guard lock(fence->lock());
    try {
      result.value = local ? local(*store, answer) : std::any();
      result.stored = true;
    } catch (...) {
      result.stored = false;
    }
    return result;
  };
  const QString title = edit.failure_title;
  const QString body = edit.failure_body;
  auto failed = [this, title, body](const QString&) {
    finish_mutation();
    information(title, body);
  };
  auto applied = std::move(edit.applied);
  const bool applies_without_store = edit.applies_without_store;
  auto succeeded = [this, title, failed, applied, applies_without_store](std::any result) {
    if (const auto* refused = std::any_cast<history_logic::FolderMutationRefused>(&result)) {
      finish_mutation();
      information(title, refused->authority == sealing::FieldAuthority::PROTECTED_AFFIRMED
                             ? qt(core::copy_for(title == QStringLiteral("Couldn't Create That Folder")
                                                     ? "history.folder_create.refused_protected.body"
                                                     : "history.folder_rename.refused_protected.body"))
                             : kNothingChanged);
      return;
    }
    const auto* outcome = std::any_cast<PlainEditResult>(&result);
    if (outcome == nullptr) {
      failed({});
      return;
    }
    if (!outcome->stored) {
      // The edit is on the server; the next sync brings this device along.
      if (applied && applies_without_store) applied(std::any());
      finish_mutation();
      information(qt(kSavedOnServerTitle), qt(kSavedOnServerBody));
      Q_EMIT sync_requested();
      return;
    }
    if (applied) applied(outcome->value);
    finish_mutation();
  };
  begin_mutation();
  try {
    mutation_queue_->submit(std::move(work), std::move(succeeded), failed);
  } catch (...) {
    failed({});
  }
}

core::Meeting* HistoryView::cached_meeting(const std::string& meeting_id) {
  // The edit may move the meeting out of the scope searched last.
  list_changed();
  for (core::Meeting& meeting : *meetings_) {
    if (meeting.id == meeting_id) return &meeting;
  }
  return nullptr;
}

void HistoryView::toggle_flag(const QString& meeting_id, bool flagged) {
  const std::string id = meeting_id.toStdString();
  PlainEdit edit;
  edit.failure_title = QStringLiteral("Couldn't Update the Flag");
  edit.failure_body = kNothingChanged;
  edit.server = [id, flagged](api::ElvarinClient& client) -> std::any {
    api::MeetingPatch patch;
    patch.flagged = flagged;
    api::content_routes(client).update_meeting(id, patch);
    return {};
  };
  edit.local = [id, flagged](storage::MeetingStore& store, const std::any&) -> std::any {
    store.set_flagged(id, flagged);
    return {};
  };
  edit.applied = [this, id, flagged](const std::any&) {
    if (core::Meeting* meeting = cached_meeting(id)) meeting->flagged = flagged;
    render();
  };
  edit.applies_without_store = true;
  run_plain_edit(std::move(edit));
}

void HistoryView::show_move_menu(QWidget* anchor, const QString& meeting_id) {
  delete move_menu_;
  move_menu_ = new QMenu(this);
  move_menu_->addAction(QStringLiteral("All Meetings"), this,
                        [this, meeting_id] { move_to_folder(meeting_id, std::nullopt); });
  for (const core::Folder& folder : folders_) {
    // A menu reads "&" as a mnemonic mark; doubled, it shows as written.
    const QString name =
        QString::fromStdString(sync::folder_display_name(folder.name, folder.created_at, history_timezone()))
            .replace(QLatin1Char('&'), QStringLiteral("&&"));
    const std::string folder_id = folder.id;
    move_menu_->addAction(name, this, [this, meeting_id, folder_id] { move_to_folder(meeting_id, folder_id); });
  }
  const QPoint at = anchor != nullptr ? anchor->mapToGlobal(anchor->rect().bottomLeft()) : QPoint();
  move_menu_->popup(at);
}

void HistoryView::move_to_folder(const QString& meeting_id, const std::optional<std::string>& folder_id) {
  const std::string id = meeting_id.toStdString();
  PlainEdit edit;
  edit.failure_title = QStringLiteral("Couldn't Move That Meeting");
  edit.failure_body = kNothingChanged;
  edit.server = [id, folder_id](api::ElvarinClient& client) -> std::any {
    api::MeetingPatch patch;
    patch.folder_id = core::Field<std::string>::from_optional(folder_id);
    api::content_routes(client).update_meeting(id, patch);
    return {};
  };
  edit.local = [id, folder_id](storage::MeetingStore& store, const std::any&) -> std::any {
    store.set_folder(id, folder_id);
    return {};
  };
  edit.applied = [this, id, folder_id](const std::any&) {
    if (core::Meeting* meeting = cached_meeting(id)) meeting->folder_id = folder_id;
    render();
  };
  edit.applies_without_store = true;
  run_plain_edit(std::move(edit));
}

void HistoryView::move_to_trash(const QString& meeting_id) {
  const std::string id = meeting_id.toStdString();
  // The time the person chose Delete, not the time the server answered.
  const std::string at =
      trash_timestamp(providers_.clock != nullptr ? providers_.clock->now() : std::chrono::system_clock::now());
  PlainEdit edit;
  edit.failure_title = QStringLiteral("Couldn't Move That Meeting to Trash");
  edit.failure_body = kNothingChanged;
  edit.server = [id](api::ElvarinClient& client) -> std::any {
    api::content_routes(client).move_meeting_to_trash(id);
    return {};
  };
  edit.local = [id, at](storage::MeetingStore& store, const std::any&) -> std::any {
    store.set_trashed(id, at);
    return {};
  };
  edit.applied = [this, id, at](const std::any&) {
    if (core::Meeting* meeting = cached_meeting(id)) meeting->trashed_at = at;
    render();
  };
  edit.applies_without_store = true;
  run_plain_edit(std::move(edit));
}

void HistoryView::restore(const QString& meeting_id) {
  const std::string id = meeting_id.toStdString();
  PlainEdit edit;
  edit.failure_title = QStringLiteral("Couldn't Restore That Meeting");
  edit.failure_body = kNothingChanged;
  edit.server = [id](api::ElvarinClient& client) -> std::any {
    api::content_routes(client).restore_meeting(id);
    return {};
  };
  edit.local = [id](storage::MeetingStore& store, const std::any&) -> std::any {
    store.set_trashed(id, std::nullopt);
    return {};
  };
  edit.applied = [this, id](const std::any&) {
    if (core::Meeting* meeting = cached_meeting(id)) meeting->trashed_at.reset();
    render();
  };
  edit.applies_without_store = true;
  run_plain_edit(std::move(edit));
}

void HistoryView::confirm_delete_permanently(const QString& meeting_id) {
  HistoryQuestion question;
  question.title = QStringLiteral("Delete Forever?");
  question.text = QStringLiteral("The transcript and notes will be gone for good - there's no undo.");
  question.affirmative = QStringLiteral("Yes");
  ask(question, [this, meeting_id] {
    const std::string id = meeting_id.toStdString();
    PlainEdit edit;
    edit.failure_title = QStringLiteral("Couldn't Delete That Meeting");
    edit.failure_body = qt(kNothingRemovedBody);
    edit.server = [id](api::ElvarinClient& client) -> std::any {
      api::content_routes(client).delete_meeting_permanently(id);
      return {};
    };
    edit.local = [id](storage::MeetingStore& store, const std::any&) -> std::any {
      store.delete_meeting(id);
      return {};
    };
    edit.applied = [this](const std::any&) { refresh(); };
    run_plain_edit(std::move(edit));
  });
}

void HistoryView::ask(const HistoryQuestion& question, std::function<void()> on_yes) {
  const QPointer<HistoryView> guarded(this);
  auto answer = [guarded, on_yes = std::move(on_yes)](bool yes) {
    if (yes && guarded != nullptr && !guarded->shutting_down_) on_yes();
  };
  if (providers_.question) {
    providers_.question(question, std::move(answer));
    return;
  }
  // Window-modal without a nested event loop: nothing half-done re-enters.
  auto* box = new QMessageBox(question.destructive ? QMessageBox::Warning : QMessageBox::Question, question.title,
                              question.text, QMessageBox::Cancel, this);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* yes = box->addButton(question.affirmative,
                                    question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  box->setDefaultButton(question.affirmative_default ? yes
                                                     : qobject_cast<QPushButton*>(box->button(QMessageBox::Cancel)));
  connect(box, &QMessageBox::finished, box, [box, yes, answer] { answer(box->clickedButton() == yes); });
  box->open();
}

void HistoryView::ask_folder_name(const QString& title, const QString& prefill,
                                  std::function<void(const QString&)> on_name) {
  const QPointer<HistoryView> guarded(this);
  auto answer = [guarded, on_name = std::move(on_name)](std::optional<QString> text) {
    if (!text || guarded == nullptr || guarded->shutting_down_) return;
    const QString name = text->trimmed();
    if (!name.isEmpty()) on_name(name);
  };
  if (providers_.folder_name) {
    providers_.folder_name(title, prefill, std::move(answer));
    return;
  }
  auto* dialog = new QInputDialog(this);
  dialog->setWindowTitle(title);
  dialog->setLabelText(QStringLiteral("Folder Name"));
  dialog->setTextValue(prefill);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QInputDialog::finished, dialog, [dialog, answer](int result) {
    answer(result == QDialog::Accepted ? std::optional<QString>(dialog->textValue()) : std::nullopt);
  });
  dialog->open();
}

}  // namespace elvarin::ui::history
