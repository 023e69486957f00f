// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/processing_controller.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>

#include "ui/record/record_page.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

constexpr const char* kSecondStartRefused =
    "A pipeline is already in flight for this meeting id; the new start was refused rather than evicting it.";
constexpr const char* kUnmatchedFailure =
    "Processing failure could not be matched to an in-flight meeting; no entry was retired.";

std::optional<std::string> recording_id_of(const ProcessingEntry& entry) {
  if (entry.recording_id) return entry.recording_id;
  if (entry.journal) return entry.journal->recording_id();
  if (entry.captured) return entry.captured->recording_id();
  return std::nullopt;
}

bool billing_refusal(std::string_view kind) { return kind == "allowance" || kind == "legacy_quota"; }

// The signature of a failure that carries none: the error type named on
// the last line of its details, without a status.
FailureSignature signature_from_details(const QString& message, const QString& details) {
  const QString trimmed = details.trimmed();
  const QString line = trimmed.isEmpty() ? message : trimmed.split(QLatin1Char('\n')).last();
  return FailureSignature{line.section(QLatin1Char(':'), 0, 0).toStdString(), std::nullopt};
}

}  // namespace

ProcessingController::ProcessingController(ProcessingHost& host, ProcessingOptions options, QObject* parent)
    : QObject(parent), host_(host), options_(std::move(options)) {
  qRegisterMetaType<core::Meeting>();
}

ProcessingController::~ProcessingController() {
  retry_permitted_->store(false);
  for (const QPointer<QThread>& thread : threads()) {
    if (!thread) continue;
    thread->requestInterruption();
    // The terminal signal's quit is queued to this (blocked) thread: ask now,
    // and the thread's loop ends as soon as its worker returns.
    thread->quit();
    thread->wait();
  }
  // Their deferred deletions would need an event loop that may not run again.
  for (auto* map : {&entries_, &discarded_}) {
    for (auto& [id, entry] : *map) {
      if (entry.worker && entry.worker->thread() == QThread::currentThread()) delete entry.worker.data();
    }
  }
}

std::recursive_mutex& ProcessingController::lock() {
  std::recursive_mutex* window_lock = host_.account_data_lock();
  return window_lock != nullptr ? *window_lock : own_lock_;
}

void ProcessingController::later(int ms, std::function<void()> slot) {
  if (options_.single_shot) {
    options_.single_shot(ms, std::move(slot));
  } else {
    QTimer::singleShot(ms, this, std::move(slot));
  }
}

std::string ProcessingController::now_iso() const {
  if (options_.now_iso) return options_.now_iso();
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::set<std::string> ProcessingController::active_meeting_ids() const {
  std::set<std::string> ids;
  for (const auto& [id, entry] : entries_) ids.insert(id);
  return ids;
}

std::vector<QPointer<QThread>> ProcessingController::threads() const {
  std::vector<QPointer<QThread>> out;
  for (const auto* map : {&entries_, &discarded_}) {
    for (const auto& [id, entry] : *map) {
      if (entry.thread) out.push_back(entry.thread);
    }
  }
  if (thread_ && std::find(out.begin(), out.end(), thread_) == out.end()) out.push_back(thread_);
  return out;
}

bool ProcessingController::steps_bound() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const auto& item) { return item.second.steps_bound; });
}

void ProcessingController::unbind_steps() {
  for (auto& [id, entry] : entries_) entry.steps_bound = false;
}

void ProcessingController::refresh_active() {
  host_.refresh_meeting_status();
  host_.set_active_meeting_ids(active_meeting_ids());
}

void ProcessingController::keep_for_recovery(const audio::CapturedAudio& captured) {
  pipeline::preserve_capturer_audio(captured);
  host_.drop_active_recording_journal();
}

const ProcessingEntry* ProcessingController::begin_processing(audio::CapturedAudio captured) {
  const std::optional<window_logic::AccountBinding> binding = host_.snapshot_account_binding();
  const std::optional<std::string> meeting_id = host_.current_meeting_id();
  if (!binding || !meeting_id || meeting_id->empty()) {
    keep_for_recovery(captured);
    host_.clear_live_content();
    host_.sync_auth_state();
    host_.refresh_access_gate();
    return nullptr;
  }
  if (entries_.contains(*meeting_id)) {
    qWarning("%s", kSecondStartRefused);
    keep_for_recovery(captured);
    return nullptr;
  }

  ProcessingEntry entry;
  entry.meeting_id = *meeting_id;
  entry.account_id = binding->account_id;
  entry.service_url = binding->service_url;
  entry.journal = host_.active_recording_journal();
  if (!entry.journal) entry.journal = captured.journal();
  entry.recording_id = entry.journal ? entry.journal->recording_id() : captured.recording_id();
  entry.captured = std::move(captured);
  entry.started_at = host_.started_at().value_or(now_iso());
  entry.steps_bound = true;
  for (auto& [id, other] : entries_) other.steps_bound = false;
  ProcessingEntry& stored = entries_.emplace(*meeting_id, std::move(entry)).first->second;
  host_.drop_active_recording_journal();

  try {
    refresh_active();
    host_.set_status(QString());
    if (RecordPage* page = host_.record_page()) {
      page->steps()->show();
      page->steps()->start();
    }
    start_worker(stored);
  } catch (const std::exception& failure) {
    const QString details = QString::fromStdString(failure_details(failure));
    Removed removed{std::move(stored), false};
    entries_.erase(*meeting_id);
    if (removed.entry.worker) delete removed.entry.worker.data();
    if (removed.entry.thread) removed.entry.thread->deleteLater();
    thread_.clear();
    worker_.clear();
    fail_entry(std::move(removed), QString::fromUtf8(kStartFailedMessage.data(), kStartFailedMessage.size()), details);
    return nullptr;
  }
  host_.set_capture_stop_outcome(std::string("processing"));
  return &stored;
}

void ProcessingController::start_worker(ProcessingEntry& entry) {
  pipeline::AccountDataLock* account_lock = host_.pipeline_account_lock();
  if (account_lock == nullptr) throw core::RuntimeError("The window's account-data lock is not available.");
  PipelineWorkerArgs args{*entry.captured,
                          host_.configuration(),
                          host_.store(),
                          entry.started_at,
                          host_.pipeline_client(),
                          entry.meeting_id,
                          host_.participant_notification_confirmed(),
                          account_lock,
                          host_.content_reads()};
  PipelineWorker* worker = options_.make_worker ? options_.make_worker(std::move(args))
                                                : new PipelineWorker(std::move(args), options_.seams);
  entry.worker = worker;
  worker->set_meeting_id(entry.meeting_id);
  worker->set_retry_permitted([permitted = retry_permitted_] { return permitted->load(); });

  auto* thread = new QThread(this);
  entry.thread = thread;
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &PipelineWorker::run);
  handoff_worker_on_completion(worker, &PipelineWorker::finished, &PipelineWorker::failed);
  const std::string id = entry.meeting_id;
  connect(worker, &PipelineWorker::step, this, [this, id](int index) { on_processing_step(id, index); });
  connect(worker, &PipelineWorker::finished, this, [this, id](const core::Meeting& meeting, const QString& warning) {
    on_processing_finished(id, meeting, warning);
  });
  connect(worker, &PipelineWorker::failed, this,
          [this, id](const QString& message, const QString& details) { on_processing_failed(message, details, id); });
  connect(worker, &PipelineWorker::finished, thread, &QThread::quit);
  connect(worker, &PipelineWorker::failed, thread, &QThread::quit);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this, thread = QPointer<QThread>(thread)] { clear_thread_refs(thread); });
  thread_ = thread;
  worker_ = worker;
  thread->start();
}

std::optional<ProcessingController::Removed> ProcessingController::take_entry(const std::string& meeting_id) {
  if (auto found = entries_.find(meeting_id); found != entries_.end()) {
    Removed removed{std::move(found->second), false};
    entries_.erase(found);
    discarded_.erase(meeting_id);
    return removed;
  }
  if (auto parked = discarded_.find(meeting_id); parked != discarded_.end()) {
    Removed removed{std::move(parked->second), true};
    discarded_.erase(parked);
    return removed;
  }
  return std::nullopt;
}

bool ProcessingController::binding_current(const ProcessingEntry& entry) {
  return entry.account_id && entry.service_url &&
         host_.worker_binding_is_current(*entry.account_id, *entry.service_url);
}

void ProcessingController::on_processing_step(const std::string& meeting_id, int index) {
  auto found = entries_.find(meeting_id);
  if (found == entries_.end()) return;
  found->second.step = index;
  if (!found->second.steps_bound) return;
  if (RecordPage* page = host_.record_page()) page->steps()->advance_to(index);
}

void ProcessingController::on_processing_finished(const std::string& meeting_id, const core::Meeting& meeting,
                                                  const QString& warning) {
  std::optional<Removed> removed = take_entry(meeting_id);
  if (!removed) return;
  ProcessingEntry& entry = removed->entry;
  bool journal_kept = false;
  if (entry.worker) {
    entry.proof_source = entry.worker->proof_source();
    journal_kept = entry.worker->journal_recoverable();
  }
  if (!removed->discarded && !host_.recording()) host_.set_capture_stop_outcome(std::string("finished"));
  refresh_active();

  if (const std::optional<std::string> recording_id = recording_id_of(entry)) {
    RecoveryLedger& ledger = host_.recovery_ledger() ? *host_.recovery_ledger() : own_ledger_;
    ledger.undefer(*recording_id);
    ledger.forget_failures(*recording_id);
    host_.refresh_recovery_entries();
    if (journal_kept) {
      ledger.forget_offer(*recording_id);
      const ProofSource proof = entry.proof_source.value_or(ProofSource{});
      const bool proven = proof.final_transcript_proof && proof.proof_meeting_id == entry.meeting_id &&
                          proof.expected_account_id == entry.account_id;
      const std::string reason = proven ? "cleanup_pending" : "final_pending";
      later(kRecoveryOfferDelayMs, [this, id = *recording_id, reason] { host_.offer_recovery(id, reason); });
    }
  }
  if (removed->discarded) return;

  {
    std::lock_guard held(lock());
    if (!binding_current(entry)) {
      discard_processing_result(entry.meeting_id);
      return;
    }
    if (host_.content_blocked()) {
      discard_processing_result();
      return;
    }
    host_.sync_auth_state();
    if (!host_.recording()) {
      if (entry.steps_bound) {
        if (RecordPage* page = host_.record_page()) page->steps()->complete();
      }
      host_.set_status(QString());
    }
  }
  later(kOpenDelayMs, [this, entry, meeting, warning] { settle_open(entry.meeting_id, entry, meeting, warning); });
}

void ProcessingController::settle_open(const std::string& meeting_id, const ProcessingEntry& entry,
                                       const core::Meeting& meeting, const QString& warning) {
  std::lock_guard held(lock());
  if (!binding_current(entry)) {
    discard_processing_result(meeting_id);
    return;
  }
  if (host_.content_blocked()) {
    discard_processing_result();
    return;
  }
  // A pipeline started since then owns the card.
  const bool card_ours = entry.steps_bound && std::none_of(entries_.begin(), entries_.end(),
                                                           [](const auto& item) { return item.second.steps_bound; });
  if (card_ours) {
    if (RecordPage* page = host_.record_page()) page->steps()->hide();
  }
  if (host_.recording() || host_.current_meeting_id() != meeting_id) return;
  host_.close_live_transcript_dialog();
  host_.open_meeting(meeting);
  if (warning.isEmpty()) {
    host_.show_toast(std::string(kSavedToast), kDefaultToastMs);
  } else {
    host_.show_toast(warning.toStdString(), kWarningToastMs);
  }
}

void ProcessingController::on_processing_failed(const QString& message, const QString& details,
                                                const std::optional<std::string>& entry_id) {
  // Only the entry the signal was connected for is retired, never the one
  // pipeline that happens to be in flight.
  std::optional<Removed> removed = entry_id ? take_entry(*entry_id) : std::nullopt;
  if (!removed) {
    qWarning("%s", kUnmatchedFailure);
    return;
  }
  fail_entry(std::move(*removed), message, details);
}

void ProcessingController::fail_entry(Removed removed, const QString& message_in, const QString& details) {
  ProcessingEntry& entry = removed.entry;
  const bool surfacing = !removed.discarded && !host_.recording();
  std::string kind = "other";
  std::optional<FailureSignature> signature;
  bool recoverable = false;
  QString message = message_in;
  if (entry.worker) {
    entry.proof_source = entry.worker->proof_source();
    kind = entry.worker->failure_kind();
    signature = entry.worker->failure_signature();
    recoverable = entry.journal != nullptr && entry.worker->journal_recoverable();
  } else if (entry.captured) {
    recoverable = entry.journal != nullptr && capture_journal_recoverable(*entry.captured);
  }
  RecordPage* page = host_.record_page();
  if (surfacing && page) page->set_retry_recording_id(std::nullopt);
  refresh_active();

  const bool billing = billing_refusal(kind);
  if (billing && entry.worker) message = QString::fromStdString(entry.worker->failure_message());
  if (surfacing) {
    host_.set_capture_stop_outcome(std::string(recoverable ? "recovery" : "failed"));
    host_.set_status(recoverable ? QString::fromUtf8(kRecordingKeptStatus.data(), kRecordingKeptStatus.size())
                                 : message);
  }

  const std::optional<std::string> recording_id = recording_id_of(entry);
  RecoveryLedger& ledger = host_.recovery_ledger() ? *host_.recovery_ledger() : own_ledger_;
  bool offer = false;
  std::optional<std::string> retry_target;
  if (recoverable && recording_id) {
    const FailureSignature counted = signature.value_or(signature_from_details(message, details));
    const bool offered_before = ledger.was_offered(*recording_id);
    const bool first = ledger.count_failure(*recording_id, counted) == 1;
    offer = !billing && !offered_before && first;
    if (offer) {
      ledger.undefer(*recording_id);
    } else {
      ledger.defer(*recording_id);
    }
    if (surfacing && !billing) retry_target = recording_id;
  }
  if (recording_id) {
    host_.log_recovery_action("processing_failure", "retain", "attempt_failed", entry.meeting_id, *recording_id);
  }

  if (surfacing) {
    host_.hide_billing_limit_card();
    if (page) {
      if (entry.steps_bound) {
        page->steps()->fail();
        page->steps()->hide();
      }
    }
    QString shown = message;
    if (recoverable && !billing) shown += QString::fromUtf8(kRecoverableSuffix.data(), kRecoverableSuffix.size());
    show_error(shown, details, retry_target);
    host_.render_live_transcript_dialog();
  } else if (!removed.discarded) {
    host_.show_toast(std::string(kNotSurfacedToast), kWarningToastMs);
  }

  host_.sync_auth_state();
  host_.refresh_recovery_entries();
  if (offer) {
    later(kRecoveryOfferDelayMs, [this, id = *recording_id] { host_.offer_recovery(id, "processing_failure"); });
  }
}

void ProcessingController::clear_thread_refs(QThread* finished_thread) {
  if (finished_thread == nullptr || finished_thread != thread_) return;
  thread_.clear();
  worker_.clear();
}

void ProcessingController::discard_processing_result(const std::optional<std::string>& meeting_id) {
  RecordPage* page = host_.record_page();
  if (meeting_id) {
    const bool bound =
        std::any_of(entries_.begin(), entries_.end(), [](const auto& item) { return item.second.steps_bound; });
    if (!bound && page) page->steps()->hide();
  } else {
    park_unbound_entries();
  }
  if (!meeting_id || host_.shown_meeting_id() == meeting_id) host_.forget_current_meeting();
  if (meeting_id && (host_.recording() || host_.live_pass_for_other_meeting(*meeting_id))) {
    host_.sync_auth_state();
    return;
  }
  host_.clear_live_content();
  host_.show_record_page();
  host_.sync_auth_state();
}

void ProcessingController::park_unbound_entries() {
  RecordPage* page = host_.record_page();
  if (page) page->steps()->hide();
  {
    std::lock_guard held(lock());
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (binding_current(it->second)) {
        ++it;
        continue;
      }
      it->second.steps_bound = false;
      discarded_.insert_or_assign(it->first, std::move(it->second));
      it = entries_.erase(it);
    }
  }
  if (page) page->scrub_error_card();
  refresh_active();
}

void ProcessingController::show_error(const QString& message, const QString& details,
                                      std::optional<std::string> retry_recording_id) {
  if (RecordPage* page = host_.record_page()) page->show_error(message, details, std::move(retry_recording_id));
  host_.reconcile_error_card_actions();
}

void ProcessingController::toggle_error_details() {
  if (RecordPage* page = host_.record_page()) page->toggle_error_details();
}

void ProcessingController::retry_failed_recording() {
  RecordPage* page = host_.record_page();
  if (page == nullptr || !page->retry_recording_id()) return;
  const std::string recording_id = *page->retry_recording_id();
  page->scrub_error_card();
  if (!host_.retry_recording(recording_id)) {
    show_error(QString::fromUtf8(kStartFailedMessage.data(), kStartFailedMessage.size()), QString(), recording_id);
  }
}

void ProcessingController::discard_error_card_recording() {
  RecordPage* page = host_.record_page();
  if (page == nullptr || !page->retry_recording_id()) return;
  const std::string recording_id = *page->retry_recording_id();
  if (!host_.discard_recording(recording_id)) return;
  RecoveryLedger& ledger = host_.recovery_ledger() ? *host_.recovery_ledger() : own_ledger_;
  ledger.undefer(recording_id);
  ledger.forget_failures(recording_id);
  host_.set_capture_stop_outcome(std::nullopt);
  host_.set_status(QString());
  page->scrub_error_card();
  host_.refresh_recovery_entries();
}

}  // namespace elvarin::ui
