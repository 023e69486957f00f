// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The page's runs: admission, capture, the three stages and their results.
#include <QCheckBox>
#include <QCloseEvent>
#include <QHideEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QVBoxLayout>

#include "api/client_constants.h"
#include "ask/note_sample_run.h"
#include "core/copy/copy.h"
#include "ui/note_style/create_note_style_view.h"
#include "ui/note_style/note_style_files.h"
#include "ui/note_style/note_style_widgets.h"
#include "ui/note_style/note_style_workers.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui::note_style {
namespace {

constexpr auto kSignIn = "Sign in to create a note style.";

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString read_only_copy() { return q(core::copy_for("note_style.read_only.body")); }

// The window's read-only answer, closed when it gives none.
bool read_only(const std::function<bool()>& provider) {
  if (!provider) return true;
  return protection_read_only(provider);
}

std::unique_ptr<api::ElvarinClient> clone_of(api::ElvarinClient* client, api::Seconds timeout) {
  if (client == nullptr) return nullptr;
  try {
    return std::make_unique<api::ElvarinClient>(client->clone_for_thread(timeout));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

CreateNoteStyleView::RetainScope::RetainScope(CreateNoteStyleView& view) : view_(&view) { ++view.retain_draft_; }
CreateNoteStyleView::RetainScope::~RetainScope() {
  if (view_) --view_->retain_draft_;
}

bool CreateNoteStyleView::has_running_threads() const {
  for (const QPointer<QThread>& thread : live_threads_) {
    if (thread && !thread->isFinished()) return true;
  }
  return false;
}

api::ElvarinClient* CreateNoteStyleView::host_client() const {
  if (!hooks_.ensure_client) return nullptr;
  try {
    return hooks_.ensure_client();
  } catch (...) {
    return nullptr;
  }
}

// --- admission ---

bool CreateNoteStyleView::refresh_admission() {
  const AdmissionOwner owner = live_owner(hooks_.cache_owner_id, hooks_.protection_generation);
  if (hooks_.admission_refresh) {
    try {
      hooks_.admission_refresh();
    } catch (...) {
      admission_->update(false, owner);
      return false;
    }
  }
  const bool blocked = read_only(hooks_.read_only_provider);
  if (!hooks_.admission_refresh && !hooks_.admission) admission_->update(!blocked, owner);
  return !blocked && admission_->snapshot().writable;
}

bool CreateNoteStyleView::admit_entry() {
  if (refresh_admission()) return true;
  error_line->set_status(read_only_copy());
  return false;
}

bool CreateNoteStyleView::admit_dispatch(const NoteStyleRun& run) {
  const bool refreshed = refresh_admission();
  const AdmissionSnapshot now = admission_->snapshot();
  const bool admitted = refreshed && now.writable && now.epoch == run.admission_epoch &&
                        live_owner(hooks_.cache_owner_id, hooks_.protection_generation) == run.admission &&
                        !run.revoked->load();
  if (!admitted) refuse_admission(run);
  return admitted;
}

void CreateNoteStyleView::refuse_admission(const NoteStyleRun& run) {
  run.revoked->store(true);
  save_in_flight_ = false;
  save_detached_ = false;
  save_blocked_ = false;
  finish_operation(true);
  error_line->set_status(read_only_copy());
}

void CreateNoteStyleView::admission_changed() {
  refresh_disclosure();
  const bool blocked = read_only(hooks_.read_only_provider) || !admission_->snapshot().writable;
  if (blocked) {
    if (operation_ && stage_ != "generate" && stage_ != "save") revoke_current();
    if (isVisible()) error_line->set_status(read_only_copy());
  } else if (error_line->text() == read_only_copy()) {
    error_line->set_status({});
  }
  update_create_button();
  save_button->setEnabled(!blocked && !running_ && !save_blocked_);
}

void CreateNoteStyleView::revoke_current() {
  if (operation_) operation_->revoked->store(true);
}

// --- capture and stages ---

std::shared_ptr<const NoteStyleRun> CreateNoteStyleView::capture_operation(api::ElvarinClient* client) {
  std::lock_guard lock(account_lock());
  std::optional<AccountBinding> binding;
  if (hooks_.snapshot_account_binding) {
    try {
      binding = hooks_.snapshot_account_binding();
    } catch (...) {
      binding.reset();
    }
  }
  if (!binding) return nullptr;  // signed out or a boundary pending
  auto run = std::make_shared<NoteStyleRun>();
  try {
    run->credential_boundary = client->credential_boundary();
  } catch (...) {
    return nullptr;
  }
  ++operation_id_;
  revoke_current();
  const AdmissionSnapshot snapshot = admission_->snapshot();
  run->operation_id = operation_id_;
  run->epoch = account_content_epoch_;
  run->binding = binding;
  for (FileRow* row : rows_) {
    if (is_supported_file(row->path())) run->paths.push_back(row->path());
  }
  run->description = description_edit->toPlainText().toStdString();
  run->client = client;
  run->admission = snapshot.owner;
  run->admission_epoch = snapshot.epoch;
  if (admission_enabled_) {
    run->admitted = make_admission_check(run->revoked, admission_, snapshot.epoch, snapshot.owner,
                                         hooks_.cache_owner_id, hooks_.protection_generation);
  }
  return run;
}

template <class Worker>
void CreateNoteStyleView::start_stage(const std::string& stage, Worker* worker,
                                      const std::shared_ptr<const NoteStyleRun>& run) {
  stage_ = stage;
  const std::int64_t id = run->operation_id;
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &Worker::run);
  handoff_worker_on_completion(worker, &Worker::finished, &Worker::failed, &Worker::cancelled);
  connect(worker, &Worker::finished, thread, &QThread::quit);
  connect(worker, &Worker::failed, thread, &QThread::quit);
  connect(worker, &Worker::cancelled, thread, &QThread::quit);
  // The page as context: a result after the page is gone goes nowhere.
  if constexpr (std::is_same_v<Worker, NoteSampleWorker>) {
    connect(
        worker, &NoteSampleWorker::progress, this,
        [this, id](int, int, const QString& name) {
          dispatch_callback(id, [this, name] { set_rows_status(name.toStdString(), "Reading\u2026", ""); });
        },
        Qt::QueuedConnection);
    connect(
        worker, &NoteSampleWorker::file_failed, this,
        [this, id](const QString& name, const QString& detail) {
          dispatch_callback(
              id, [this, name, detail] { set_rows_status(name.toStdString(), "Skipped", detail.toStdString()); });
        },
        Qt::QueuedConnection);
    connect(
        worker, &NoteSampleWorker::finished, this,
        [this, id](const ask::AssembledSamples& samples) {
          dispatch_callback(id, [this, samples] { on_extraction_finished(samples); });
        },
        Qt::QueuedConnection);
    connect(
        worker, &NoteSampleWorker::failed, this,
        [this, id](const QString&, bool) {
          dispatch_callback(id, [this] { on_failed(q(ask::kSamplesNotPrepared), false); });
        },
        Qt::QueuedConnection);
  } else if constexpr (std::is_same_v<Worker, GenerationWorker>) {
    connect(
        worker, &GenerationWorker::finished, this,
        [this, id](const ask::StyleDraftResult& draft) {
          dispatch_callback(id, [this, draft] { on_drafting_finished(draft); });
        },
        Qt::QueuedConnection);
    connect(
        worker, &GenerationWorker::failed, this,
        [this, id](const QString& message, bool retryable) {
          dispatch_callback(id, [this, message, retryable] { on_failed(message, retryable); });
        },
        Qt::QueuedConnection);
  } else {
    connect(
        worker, &SaveWorker::finished, this,
        [this, id](const api::NoteStyle& style) { dispatch_callback(id, [this, style] { on_save_finished(style); }); },
        Qt::QueuedConnection);
    connect(
        worker, &SaveWorker::failed, this,
        [this, id, worker](const QString& message, bool retryable) {
          // Queued after the worker's hand-off; it is deleted only after the thread ends.
          const bool unknown = worker->outcome_unknown();
          dispatch_callback(id, [this, message, retryable, unknown] { on_save_failed(message, retryable, unknown); });
        },
        Qt::QueuedConnection);
  }
  connect(
      worker, &Worker::cancelled, this, [this, id] { dispatch_callback(id, [this] { on_cancelled(); }); },
      Qt::QueuedConnection);
  connect(
      thread, &QThread::finished, this, [this, id, thread] { stage_thread_done(id, thread); }, Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  if (stage == "extract") extract_thread_ = thread;
  if (stage == "generate") generate_thread_ = thread;
  if (stage == "save") save_thread_ = thread;
  live_threads_.emplace_back(thread);
  thread->start();
}

void CreateNoteStyleView::stage_thread_done(std::int64_t operation_id, QThread* thread) {
  std::erase_if(live_threads_, [thread](const QPointer<QThread>& live) { return !live || live == thread; });
  if (operation_id != operation_id_) return;
  if (extract_thread_ == thread) extract_thread_ = nullptr;
  if (generate_thread_ == thread) generate_thread_ = nullptr;
  if (save_thread_ == thread) save_thread_ = nullptr;
}

void CreateNoteStyleView::dispatch_callback(std::int64_t operation_id, const std::function<void()>& handler) {
  std::lock_guard lock(account_lock());
  if (!operation_ || operation_id != operation_id_ || operation_->epoch != account_content_epoch_) return;
  if (operation_->binding) {
    bool current = false;
    if (hooks_.worker_binding_is_current) {
      try {
        current = hooks_.worker_binding_is_current(*operation_->binding);
      } catch (...) {
        current = false;
      }
    }
    if (!current) return;
  }
  handler();
}

// --- create ---

void CreateNoteStyleView::create_style() {
  if (running_ || extract_thread_ || generate_thread_) return;
  if (!admit_entry()) return;
  if (rows_.empty() && description_edit->toPlainText().trimmed().isEmpty()) return;
  api::ElvarinClient* client = host_client();
  auto run = client != nullptr ? capture_operation(client) : nullptr;
  if (!run) {
    error_line->set_status(QString::fromUtf8(kSignIn));
    return;
  }
  operation_ = run;
  cancel_event_ = run->cancel_event;
  retry_payload_.reset();
  notice_line->set_status({});
  error_line->set_status({});
  clear_draft();
  for (FileRow* row : rows_) {
    const auto [state, detail] = initial_file_status(row->path());
    row->set_status(state, detail);
  }
  progress_line->set_status(QStringLiteral("Reading your files\u2026"));
  stage_ = "extract";
  set_running(true);
  start_stage("extract", new NoteSampleWorker(run->paths, run->cancel_event), run);
}

void CreateNoteStyleView::on_extraction_finished(const ask::AssembledSamples& samples) {
  if (cancel_event_ && cancel_event_->load()) {
    on_cancelled();
    return;
  }
  const auto run = operation_;
  if (!admit_dispatch(*run)) return;
  apply_sample_statuses(samples);
  samples_ = std::make_shared<const ask::AssembledSamples>(samples);
  start_drafting(samples_);
}

void CreateNoteStyleView::start_drafting(const std::shared_ptr<const ask::AssembledSamples>& samples) {
  progress_line->set_status(QStringLiteral("Drafting the style\u2026"));
  stage_ = "generate";
  set_running(true);
  const auto run = operation_;
  start_stage("generate", new GenerationWorker(clone_of(run->client, api::DEFAULT_TIMEOUT), run, samples), run);
}

void CreateNoteStyleView::on_drafting_finished(const ask::StyleDraftResult& draft) {
  if (cancel_event_ && cancel_event_->load()) {
    on_cancelled();
    return;
  }
  draft_ = draft;
  submitted_description_ = operation_->description;
  finish_operation(true);
  render_draft();
}

void CreateNoteStyleView::on_failed(const QString& message, bool retryable) {
  if (cancel_event_ && cancel_event_->load()) {
    on_cancelled();
    return;
  }
  std::optional<RetryOffer> offer;
  if (retryable) offer = RetryOffer{stage_, operation_, samples_};
  finish_operation(true);
  retry_payload_ = offer;
  retry_button->setVisible(retry_payload_.has_value());
  error_line->set_status(message);
}

void CreateNoteStyleView::on_cancelled() {
  finish_operation(true);
  toast(QStringLiteral("Cancelled"));
}

void CreateNoteStyleView::finish_operation(bool repaint) {
  samples_.reset();
  operation_.reset();
  cancel_event_.reset();
  extract_thread_ = nullptr;
  generate_thread_ = nullptr;
  save_thread_ = nullptr;
  retry_payload_.reset();
  stage_.clear();
  running_ = false;
  if (repaint) {
    retry_button->setVisible(false);
    progress_line->set_status({});
    set_running(false);
  }
}

void CreateNoteStyleView::cancel_run() {
  if (!running_ || save_in_flight_ || !cancel_event_) return;
  cancel_event_->store(true);
}

// --- retry ---

void CreateNoteStyleView::retry_failed() {
  if (running_ || !retry_payload_) return;
  if (!admit_entry()) return;
  if (retry_payload_->stage == "save") {
    save_style();
    return;
  }
  std::lock_guard lock(account_lock());
  const RetryOffer offer = *retry_payload_;
  if (!offer.run || offer.run->epoch != account_content_epoch_) {
    retry_payload_.reset();
    return;
  }
  if (offer.run->binding) {
    bool current = false;
    if (hooks_.worker_binding_is_current) {
      try {
        current = hooks_.worker_binding_is_current(*offer.run->binding);
      } catch (...) {
        current = false;
      }
    }
    if (!current) {
      retry_payload_.reset();
      return;
    }
  }
  auto captured = capture_operation(offer.run->client);
  if (!captured) return;
  auto run = std::make_shared<NoteStyleRun>(*captured);
  // The retry repeats the failed run, not what the page holds now.
  run->paths = offer.run->paths;
  run->description = offer.run->description;
  operation_ = run;
  cancel_event_ = run->cancel_event;
  retry_payload_.reset();
  retry_button->setVisible(false);
  error_line->set_status({});
  if (offer.stage == "generate" && offer.samples) {
    samples_ = offer.samples;
    running_ = true;
    on_extraction_finished(*offer.samples);
    return;
  }
  progress_line->set_status(QStringLiteral("Reading your files\u2026"));
  stage_ = "extract";
  set_running(true);
  start_stage("extract", new NoteSampleWorker(run->paths, run->cancel_event), run);
}

// --- save ---

void CreateNoteStyleView::save_style() {
  if (running_ || !draft_ || save_blocked_) return;
  if (!admit_entry()) return;
  const QString name = name_edit->text().trimmed();
  const QString instructions = instructions_edit->toPlainText();
  if (name.isEmpty() || instructions.trimmed().isEmpty()) {
    toast(QStringLiteral("Add a name and instructions before saving"));
    return;
  }
  api::ElvarinClient* client = host_client();
  auto run = client != nullptr ? capture_operation(client) : nullptr;
  if (!run) {
    error_line->set_status(QString::fromUtf8(kSignIn));
    return;
  }
  operation_ = run;
  cancel_event_ = run->cancel_event;
  if (!admit_dispatch(*run)) return;
  save_in_flight_ = true;
  save_detached_ = false;
  pending_change_.reset();
  discard_question->setVisible(false);
  retry_payload_.reset();
  retry_button->setVisible(false);
  error_line->set_status({});
  stage_ = "save";
  progress_line->set_status(QStringLiteral("Saving the style\u2026"));
  set_running(true);
  start_stage("save",
              new SaveWorker(clone_of(client, api::UI_ACTION_TIMEOUT_SECONDS), run, name.toStdString(),
                             instructions.toStdString(), default_box->isChecked()),
              run);
}

void CreateNoteStyleView::on_save_finished(const api::NoteStyle& style) {
  save_in_flight_ = false;
  if (save_detached_) {
    draft_.reset();
    finish_operation(false);
    deferred_save_ = DeferredSave{};
  } else {
    reset_page();
    toast(QStringLiteral("Note style saved"));
  }
  Q_EMIT style_saved(QString::fromStdString(style.id));
}

void CreateNoteStyleView::on_save_failed(const QString& message, bool retryable, bool outcome_unknown) {
  save_in_flight_ = false;
  save_blocked_ = outcome_unknown;
  finish_operation(!save_detached_);
  if (save_detached_) {
    deferred_save_ = DeferredSave{message, outcome_unknown, retryable};
    return;
  }
  error_line->set_status(message);
  save_button->setEnabled(!save_blocked_ && writing_admitted());
  if (retryable && !outcome_unknown) {
    retry_payload_ = RetryOffer{"save", nullptr, nullptr};
    retry_button->setVisible(true);
  }
}

// --- leaving, returning, reset, scrub ---

void CreateNoteStyleView::leave_page() {
  if (retain_draft_ > 0) return;
  instructions_cleared_on_leave_ = true;
  name_edit->clear();
  instructions_edit->clear();
  instructions_edit->document()->clearUndoRedoStacks();
  update_editor_state();
  pending_change_.reset();
  discard_question->setVisible(false);
  draft_baseline_.reset();
  submitted_description_.clear();
  retry_payload_.reset();
  retry_button->setVisible(false);
  samples_.reset();
  if (save_in_flight_) {
    save_detached_ = true;
    return;
  }
  if (cancel_event_) cancel_event_->store(true);
  ++operation_id_;
  finish_operation(true);
}

void CreateNoteStyleView::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  save_detached_ = false;
  if (instructions_cleared_on_leave_ && draft_) {
    name_edit->setText(QString::fromStdString(draft_->name));
    instructions_edit->setPlainText(QString::fromStdString(draft_->instructions));
    instructions_cleared_on_leave_ = false;
    update_editor_state();
  }
  show_deferred_save();
  refresh_admission();
  admission_changed();
}

void CreateNoteStyleView::show_deferred_save() {
  if (!deferred_save_) return;
  const DeferredSave result = *deferred_save_;
  deferred_save_.reset();
  if (result.message.isEmpty()) {
    reset_page();
    return;
  }
  set_running(false);
  save_blocked_ = result.outcome_unknown;
  save_button->setEnabled(!result.outcome_unknown && writing_admitted());
  error_line->set_status(result.message);
  if (result.retryable && !result.outcome_unknown) {
    retry_payload_ = RetryOffer{"save", nullptr, nullptr};
    retry_button->setVisible(true);
  }
}

void CreateNoteStyleView::hideEvent(QHideEvent* event) {
  QScrollArea::hideEvent(event);
  if (!event->spontaneous()) leave_page();
}

void CreateNoteStyleView::closeEvent(QCloseEvent* event) {
  leave_page();
  QScrollArea::closeEvent(event);
}

void CreateNoteStyleView::reset_page() {
  if (save_in_flight_) return;
  deferred_save_.reset();
  save_blocked_ = false;
  leave_page();
  clear_draft();
  for (FileRow* row : rows_) {
    file_layout_->removeWidget(row);
    row->hide();
    row->deleteLater();
  }
  rows_.clear();
  file_list->setVisible(false);
  description_edit->clear();
  description_toggle->setChecked(false);
  error_line->set_status({});
  notice_line->set_status({});
  limit_notice->set_status({});
  apply_tab_order();
  update_create_button();
}

void CreateNoteStyleView::clear_account_content() {
  revoke_current();
  ++account_content_epoch_;
  save_in_flight_ = false;
  save_detached_ = false;
  reset_page();
}

}  // namespace elvarin::ui::note_style
