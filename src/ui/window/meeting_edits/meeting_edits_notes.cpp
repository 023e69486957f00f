// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The notes half of MeetingEditsController: the style picker and one
// regeneration at a time.
#include <QComboBox>
#include <QLabel>
#include <QTimer>
#include <functional>
#include <mutex>
#include <utility>

#include "api/client/elvarin_client.h"
#include "notes/account_bound_notes_reader.h"
#include "storage/note_style_cache.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/plain_tool_tip.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"
#include "ui/window/meeting_edits/meeting_edits_notes_worker.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

constexpr char kWritingNotes[] = "Writing Notes\u2026";
constexpr char kNotesNotGenerated[] = "Notes couldn't be generated just now";
constexpr char kNotesNotSaved[] = "Notes couldn't be saved just now";
constexpr char kNotesRegenerated[] = "Notes regenerated and synced";

}  // namespace

struct MeetingEditsController::NotesSave {
  std::optional<core::Meeting> saved;
  bool stale = false;
  std::string error;  // the store's failure, for the provenance tool tip
};

void MeetingEditsController::ensure_picker() {
  meeting::MeetingPage* page = host_.meeting_page();
  if (!picker_ && page != nullptr) picker_ = std::make_unique<meeting::NoteStylePicker>(page->style_combo());
}

void MeetingEditsController::meeting_opened() {
  meeting::MeetingPage* page = host_.meeting_page();
  ensure_picker();
  if (page == nullptr || !picker_) return;
  picker_->reset_choice();
  const core::Meeting* meeting = page->current_meeting();
  load_meeting_styles(meeting ? meeting->notes_style_id : std::nullopt);
  refresh_notes_generation_controls();
}

bool MeetingEditsController::refresh_notes_generation_controls() {
  meeting::MeetingPage* page = host_.meeting_page();
  if (page == nullptr) return false;
  NotesEligibility eligibility;
  try {
    eligibility = host_.notes_generation_eligibility();
  } catch (...) {
    eligibility = {false, std::string(kNotesUnconfirmedText)};
  }
  const bool open = page->current_meeting() != nullptr;
  const bool enabled = eligibility.eligible && open && !notes_in_flight() && !notes_saving_ && !styles_reading_ &&
                       !host_.content_blocked() && !host_.protection_mutations_blocked();
  const QString text = QString::fromStdString(eligibility.text);
  for (QWidget* control :
       {static_cast<QWidget*>(page->regenerate_button()), static_cast<QWidget*>(page->style_combo())}) {
    control->setEnabled(enabled);
    control->setToolTip(text);
  }
  page->notes_generation_notice()->setText(text);
  page->notes_generation_notice()->setVisible(!text.isEmpty() && open);
  return eligibility.eligible;
}

void MeetingEditsController::load_meeting_styles(const std::optional<std::string>& selected_id,
                                                 std::optional<std::vector<storage::NoteStyle>> styles) {
  ensure_picker();
  if (!picker_) return;
  if (!styles) {
    read_cached_styles(selected_id);
    return;
  }
  ++style_read_;
  picker_->load(selected_id, *styles);
  if (std::exchange(styles_reading_, false)) refresh_notes_generation_controls();
}

// A file read can stall behind a busy disk: the GUI thread never waits on it.
void MeetingEditsController::read_cached_styles(std::optional<std::string> selected_id) {
  const std::uint64_t read = ++style_read_;
  const std::optional<window_logic::AccountBinding> binding = services_.fence->snapshot();
  std::function<std::vector<storage::NoteStyle>()> reader = services_.read_cached_styles;
  if (!reader && !services_.data_dir.empty()) {
    reader = [folder = services_.data_dir] { return storage::NoteStyleStore(folder).list(); };
  }
  if (!reader) {
    cached_styles_read(read, binding, selected_id, {});
    return;
  }
  auto* thread = QThread::create([this, reader = std::move(reader), read, binding, selected_id] {
    std::vector<storage::NoteStyle> styles;
    try {
      styles = reader();
    } catch (...) {
      // An unreadable cache offers no styles, as an empty one does.
    }
    QMetaObject::invokeMethod(
        this,
        [this, read, binding, selected_id, styles = std::move(styles)] {
          cached_styles_read(read, binding, selected_id, styles);
        },
        Qt::QueuedConnection);
  });
  // Parented, so the window's sweep of its threads at the quit reaches it.
  thread->setParent(this);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  std::erase_if(style_threads_, [](const QPointer<QThread>& running) { return running.isNull(); });
  style_threads_.emplace_back(thread);
  styles_reading_ = true;
  refresh_notes_generation_controls();
  thread->start();
}

void MeetingEditsController::cached_styles_read(std::uint64_t read,
                                                const std::optional<window_logic::AccountBinding>& binding,
                                                const std::optional<std::string>& selected_id,
                                                const std::vector<storage::NoteStyle>& styles) {
  // A later fill, another meeting or the account-boundary scrub came first.
  if (read != style_read_) return;
  styles_reading_ = false;
  ensure_picker();
  {
    std::lock_guard lock(services_.fence->lock());
    // Another account's styles never fill this account's picker.
    const bool current =
        !binding || services_.fence->worker_binding_is_current(binding->account_id, binding->service_url);
    if (current && picker_) picker_->load(selected_id, styles);
  }
  refresh_notes_generation_controls();
}

void MeetingEditsController::on_meeting_style_activated(int) {
  ensure_picker();
  if (picker_) picker_->picked();
}

void MeetingEditsController::on_note_style_saved(const std::string& style_id) {
  const bool asked = host_.refresh_styles_from_server(
      style_id, [this](bool ok, std::optional<std::string> id, std::vector<storage::NoteStyle> styles) {
        on_note_styles_refreshed(ok, std::move(id), std::move(styles));
      });
  // Without the settings view's refresh the device cache is what we have.
  if (asked || host_.content_blocked() || !services_.fence->snapshot()) return;
  meeting::MeetingPage* page = host_.meeting_page();
  if (page == nullptr || page->current_meeting() == nullptr) return;
  load_meeting_styles(page->current_meeting()->notes_style_id);
}

void MeetingEditsController::on_note_styles_refreshed(bool ok, std::optional<std::string>,
                                                      std::vector<storage::NoteStyle> styles) {
  if (!ok) return;
  const std::optional<window_logic::AccountBinding> binding = services_.fence->snapshot();
  if (!binding) return;
  // The refresh answers inside the settings view's hold of the account-data
  // lock: the picker reloads one turn later.
  QTimer::singleShot(0, this, [this, binding = *binding, styles = std::move(styles)]() mutable {
    std::lock_guard lock(services_.fence->lock());
    if (!services_.fence->worker_binding_is_current(binding.account_id, binding.service_url)) return;
    if (host_.content_blocked()) return;
    meeting::MeetingPage* page = host_.meeting_page();
    if (page == nullptr || page->current_meeting() == nullptr) return;
    load_meeting_styles(page->current_meeting()->notes_style_id, std::move(styles));
  });
}

void MeetingEditsController::regenerate_notes() {
  if (host_.protection_mutations_blocked()) return;
  meeting::MeetingPage* page = host_.meeting_page();
  if (page == nullptr || page->current_meeting() == nullptr || notes_in_flight() || notes_saving_) return;
  const std::optional<window_logic::AccountBinding> binding = services_.fence->snapshot();
  if (host_.content_blocked() || !refresh_notes_generation_controls()) {
    refresh_notes_generation_controls();
    return;
  }
  std::shared_ptr<api::ElvarinClient> clone = host_.client_for_worker();
  if (!binding || !clone) return;
  ensure_picker();
  const std::optional<std::string> style_id = picker_ ? picker_->current_style_id() : std::nullopt;
  const core::Meeting captured = *page->current_meeting();

  auto* thread = new QThread(this);
  NotesWorker::ReaderFactory reader = [factory = services_.notes_reader,
                                       account_id = binding->account_id](api::ElvarinClient& client) {
    if (factory) return factory(client, account_id);
    sync::ContentReadsOptions options;
    options.account_id = account_id;
    return notes::account_bound_notes_reader(client, std::move(options));
  };
  auto* worker = new NotesWorker(std::move(clone), captured.id, style_id, std::move(reader), services_.notes_options);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &NotesWorker::run);
  handoff_worker_on_completion(worker, &NotesWorker::finished, &NotesWorker::failed);

  page->regenerate_button()->setEnabled(false);
  page->regenerate_button()->setText(QString::fromUtf8(kWritingNotes));
  notes_binding_ = binding;

  auto* bridge = new GuiCallbackBridge(
      this,
      [this, captured, binding = *binding](const std::any& envelope) {
        apply_notes_result_if_current(captured, envelope, binding);
      },
      [this, captured, binding = *binding](const QString& message) {
        apply_notes_failure(captured, message, binding);
      });
  connect(worker, &NotesWorker::finished, bridge, &GuiCallbackBridge::succeeded_object, Qt::QueuedConnection);
  connect(worker, &NotesWorker::failed, bridge, &GuiCallbackBridge::failed_str, Qt::QueuedConnection);
  connect(worker, &NotesWorker::finished, thread, &QThread::quit);
  connect(worker, &NotesWorker::failed, thread, &QThread::quit);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this] { clear_notes_refs(); });
  notes_thread_ = thread;
  notes_worker_ = worker;
  thread->start();
}

void MeetingEditsController::apply_notes_result_if_current(const core::Meeting& captured, const std::any& envelope,
                                                           const window_logic::AccountBinding& binding) {
  meeting::MeetingPage* page = host_.meeting_page();
  std::lock_guard lock(services_.fence->lock());
  if (!services_.fence->worker_binding_is_current(binding.account_id, binding.service_url)) return;
  const auto relabel = [&] {
    if (page != nullptr) page->label_regenerate_button(captured.notes.has_value());
  };
  if (!refresh_notes_generation_controls()) {
    relabel();
    return;
  }
  const auto* notes = std::any_cast<api::NotesEnvelope>(&envelope);
  MutationQueue* queue = host_.mutation_queue();
  if (notes == nullptr || queue == nullptr) {
    relabel();
    host_.show_toast(kNotesNotGenerated);
    return;
  }
  // Saved onto the meeting as the store holds it when the notes arrive, so
  // a title, renames or a sync update made meanwhile stay. Through the
  // edit queue, after any edit submitted before.
  MutationWork work = [services = services_, binding, id = captured.id, envelope = *notes]() -> std::any {
    NotesSave result;
    std::lock_guard lock(services.fence->lock());
    if (!services.fence || !services.fence->worker_binding_is_current(binding.account_id, binding.service_url)) {
      result.stale = true;
      return result;
    }
    try {
      std::optional<core::Meeting> stored = services.store->get(id);
      if (!stored) {
        result.error = "The meeting is no longer on this device.";
        return result;
      }
      stored->notes = envelope.notes;
      stored->notes_model = envelope.model;
      stored->notes_style_id = envelope.style_id;
      stored->notes_generated_at = envelope.generated_at;
      services.store->save(*stored);
      result.saved = std::move(stored);
    } catch (const std::exception& failure) {
      result.error = failure.what();
    } catch (...) {
      result.error = "The meeting could not be saved.";
    }
    return result;
  };
  try {
    queue->submit(
        std::move(work),
        [this, binding, captured](std::any value) {
          apply_saved_notes(binding, captured, std::any_cast<const NotesSave&>(value));
        },
        [this, binding, captured](const QString& message) {
          NotesSave failed;
          failed.error = message.toStdString();
          apply_saved_notes(binding, captured, failed);
        });
  } catch (...) {
    relabel();
    host_.show_toast(kNotesNotSaved);
    return;
  }
  notes_saving_ = true;
  refresh_notes_generation_controls();
}

void MeetingEditsController::apply_saved_notes(const window_logic::AccountBinding& binding,
                                               const core::Meeting& captured, const NotesSave& result) {
  meeting::MeetingPage* page = host_.meeting_page();
  notes_saving_ = false;
  std::lock_guard lock(services_.fence->lock());
  if (result.stale || !services_.fence->worker_binding_is_current(binding.account_id, binding.service_url)) return;
  refresh_notes_generation_controls();
  if (!result.saved) {
    if (page != nullptr) {
      page->label_regenerate_button(captured.notes.has_value());
      page->set_provenance_tool_tip(QString::fromStdString(result.error));
    }
    host_.show_toast(kNotesNotSaved);
    return;
  }
  if (host_.content_blocked()) return;
  if (page == nullptr || !page->show_new_notes(*result.saved)) {
    host_.refresh_history();
    return;
  }
  ensure_picker();
  if (picker_) picker_->reset_choice();
  load_meeting_styles(page->current_meeting()->notes_style_id);
  host_.refresh_history();
  host_.show_toast(kNotesRegenerated);
}

void MeetingEditsController::apply_notes_failure(const core::Meeting& captured, const QString& message,
                                                 const window_logic::AccountBinding& binding) {
  std::lock_guard lock(services_.fence->lock());
  if (!services_.fence->worker_binding_is_current(binding.account_id, binding.service_url)) return;
  if (meeting::MeetingPage* page = host_.meeting_page()) {
    page->label_regenerate_button(captured.notes.has_value());
    page->set_provenance_tool_tip(message);
  }
  host_.show_toast(kNotesNotGenerated);
  host_.sync_auth_state();
}

void MeetingEditsController::clear_account_content() {
  ensure_picker();
  if (!picker_) return;
  picker_->reset_choice();
  load_meeting_styles(std::nullopt, std::vector<storage::NoteStyle>());
}

void MeetingEditsController::clear_notes_refs() {
  const std::optional<window_logic::AccountBinding> binding = std::move(notes_binding_);
  notes_binding_.reset();
  notes_thread_.clear();
  notes_worker_.clear();
  if (!binding) return;
  std::lock_guard lock(services_.fence->lock());
  if (services_.fence->worker_binding_is_current(binding->account_id, binding->service_url)) {
    refresh_notes_generation_controls();
  }
}

}  // namespace elvarin::ui
