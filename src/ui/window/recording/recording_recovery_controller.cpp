// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/recording_recovery_controller.h"

#include <QTimer>
#include <algorithm>
#include <exception>
#include <utility>

#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "core/error.h"
#include "history_logic/recovery_entry_fields.h"
#include "meeting_logic/meta_line.h"
#include "storage/cleanup_queue.h"
#include "storage/meeting_store.h"
#include "transcription/cloud_transcriber.h"
#include "transcription/recovery_decision.h"

namespace elvarin::ui {
namespace {

// What a failure is, for the error card's details: its type, never its
// text, which may carry paths.
std::string failure_trace(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& error) {
    return std::string(error.type_token());
  } catch (const std::exception&) {
    return "exception";
  } catch (...) {
    return "unknown";
  }
}

RecoveryListing list_recordings(const std::shared_ptr<audio::RecordingJournalManager>& journals,
                                const std::shared_ptr<storage::MeetingStore>& store,
                                const window_logic::AccountBinding& binding, const std::vector<std::string>& in_use) {
  RecoveryListing listing;
  listing.binding = binding;
  if (!journals) return listing;
  std::vector<audio::RecoveryEntry> entries;
  try {
    entries = journals->entries_for_account(binding.account_id, binding.service_url);
  } catch (...) {
    listing.ok = false;
    listing.trace = failure_trace(std::current_exception());
    return listing;
  }
  listing.scan_failures = journals->last_scan_failures();
  for (audio::RecoveryEntry& entry : entries) {
    if (std::find(in_use.begin(), in_use.end(), entry.recording_id) != in_use.end()) continue;
    ListedRecording listed;
    try {
      listed.expiry = journals->expiration_epoch(journals->read_manifest(entry.recording_id));
    } catch (...) {
      listed.expiry.reset();
    }
    if (store) {
      // A store that cannot answer counts as holding nothing.
      try {
        if (const std::optional<core::Meeting> meeting = store->get(entry.meeting_id)) {
          listed.cached = true;
          listed.notes_saved = meeting->notes.has_value();
        }
      } catch (...) {
      }
    }
    listed.entry = std::move(entry);
    listing.recordings.push_back(std::move(listed));
  }
  return listing;
}

enum class EraseOutcome { kErased, kBusy, kFailed };

struct EraseResult {
  EraseOutcome outcome = EraseOutcome::kFailed;
  std::string trace;
};

// The journal first; only an erased recording's empty meeting leaves the
// store and has its server clean-up made due.
EraseResult erase_recording(const std::shared_ptr<audio::RecordingJournalManager>& journals,
                            const std::shared_ptr<storage::MeetingStore>& store,
                            const std::filesystem::path& data_folder, const core::WallClock& clock,
                            const audio::RecoveryEntry& entry) {
  EraseResult result;
  try {
    journals->discard(entry.recording_id);
  } catch (const audio::RecordingBusyError&) {
    result.outcome = EraseOutcome::kBusy;
    return result;
  } catch (...) {
    result.trace = failure_trace(std::current_exception());
    return result;
  }
  result.outcome = EraseOutcome::kErased;
  if (store) {
    try {
      const std::optional<core::Meeting> meeting = store->get(entry.meeting_id);
      if (meeting && !meeting->notes && !meeting_logic::meeting_has_transcript(*meeting))
        store->delete_meeting(entry.meeting_id);
    } catch (...) {
    }
  }
  if (!data_folder.empty()) {
    try {
      storage::AbandonedMeetingQueue(data_folder, clock)
          .expedite(entry.meeting_id, entry.account_id, entry.service_url);
    } catch (...) {
    }
  }
  return result;
}

}  // namespace

RecordingRecoveryController::RecordingRecoveryController(RecordingRecoveryHost& host, RecoveryPrompts& prompts,
                                                         RecordingRecoveryServices services, QObject* parent)
    : QObject(parent), host_(host), prompts_(prompts), services_(std::move(services)) {}

RecordingRecoveryController::~RecordingRecoveryController() {
  for (const QPointer<QThread>& thread : threads_) {
    if (thread) thread->wait();
  }
}

const core::WallClock& RecordingRecoveryController::clock() const {
  return services_.clock != nullptr ? *services_.clock : core::system_wall_clock();
}

void RecordingRecoveryController::schedule(std::chrono::milliseconds delay, std::function<void()> slot) {
  if (services_.schedule) {
    services_.schedule(delay, std::move(slot));
    return;
  }
  QTimer::singleShot(delay, this, [this, slot = std::move(slot)] {
    if (!host_.shutting_down()) slot();
  });
}

void RecordingRecoveryController::run_worker(std::function<void()> work, std::function<void()> done) {
  QThread* thread = QThread::create(std::move(work));
  thread->setParent(this);
  thread->setObjectName(QStringLiteral("recording-recovery"));
  threads_.emplace_back(thread);
  connect(thread, &QThread::finished, this, [this, thread, done = std::move(done)] {
    std::erase_if(threads_, [thread](const QPointer<QThread>& held) { return held.isNull() || held == thread; });
    thread->deleteLater();
    done();
  });
  thread->start();
}

void RecordingRecoveryController::list_then(ListingSlot slot, std::function<void()> dropped) {
  const std::optional<window_logic::AccountBinding> binding = host_.account_binding();
  if (!binding || host_.credential_vault_failure_latched() || host_.content_blocked()) {
    cache_.reset();
    ++listing_sequence_;
    accepted_sequence_ = listing_sequence_;
    host_.refresh_history_recovery();
    reconcile_error_card_actions();
    if (dropped) dropped();
    Q_EMIT listing_settled();
    return;
  }
  const std::uint64_t sequence = ++listing_sequence_;
  auto listing = std::make_shared<RecoveryListing>();
  run_worker([listing, journals = services_.journals, store = host_.meeting_store(), binding = *binding,
              in_use = host_.recording_ids_in_use()] { *listing = list_recordings(journals, store, binding, in_use); },
             [this, listing, sequence, slot = std::move(slot), dropped = std::move(dropped)] {
               const bool current = host_.account_binding() == listing->binding;
               if (sequence > accepted_sequence_) {
                 accepted_sequence_ = sequence;
                 if (current) {
                   accept_listing(*listing);
                 } else {
                   // An answer for an account that is gone must not show.
                   cache_.reset();
                   host_.refresh_history_recovery();
                   reconcile_error_card_actions();
                 }
               }
               if (current && slot) {
                 slot(*listing);
               } else if (!current && dropped) {
                 dropped();
               }
               Q_EMIT listing_settled();
             });
}

void RecordingRecoveryController::accept_listing(const RecoveryListing& listing) {
  cache_ = listing;
  host_.refresh_history_recovery();
  reconcile_error_card_actions();
}

void RecordingRecoveryController::refresh_recovery_entries() { list_then({}); }

std::vector<audio::RecoveryEntry> RecordingRecoveryController::recovery_entries() const {
  if (!cache_ || host_.credential_vault_failure_latched() || host_.content_blocked() ||
      host_.account_binding() != cache_->binding)
    return {};
  if (!cache_->ok) throw core::RuntimeError(std::string(kInspectFailed));
  std::vector<audio::RecoveryEntry> entries;
  for (const ListedRecording& listed : cache_->recordings) entries.push_back(listed.entry);
  return entries;
}

std::optional<double> RecordingRecoveryController::recording_expiry(const audio::RecoveryEntry& entry) const {
  if (!cache_) return std::nullopt;
  for (const ListedRecording& listed : cache_->recordings) {
    if (listed.entry.recording_id == entry.recording_id) return listed.expiry;
  }
  return std::nullopt;
}

std::optional<audio::RecoveryEntry> RecordingRecoveryController::cached_entry(const std::string& recording_id) const {
  try {
    for (const audio::RecoveryEntry& entry : recovery_entries()) {
      if (entry.recording_id == recording_id) return entry;
    }
  } catch (...) {
  }
  return std::nullopt;
}

// Proof.

RecoveryProofSource RecoveryProofSource::of(std::shared_ptr<const transcription::CloudTranscriber> transcriber,
                                            std::string account_id, std::string service_url) {
  RecoveryProofSource source;
  if (transcriber) {
    source.meeting_id = transcriber->meeting_id();
    source.final_transcript_proof = [transcriber] { return transcriber->final_transcript_proof(); };
  }
  source.transcriber = std::move(transcriber);
  source.account_id = std::move(account_id);
  source.service_url = std::move(service_url);
  return source;
}

void RecordingRecoveryController::remember_recovery_proof(const std::string& meeting_id, RecoveryProofSource source) {
  proof_sources_[meeting_id] = std::move(source);
}

bool RecordingRecoveryController::recovery_has_final_proof(const audio::RecoveryEntry& entry,
                                                           const std::optional<RecoveryProofSource>& source) const {
  const RecoveryProofSource* proof = source ? &*source : nullptr;
  if (proof == nullptr) {
    const auto found = proof_sources_.find(entry.meeting_id);
    if (found == proof_sources_.end()) return false;
    proof = &found->second;
  }
  return proof->final_transcript_proof && proof->meeting_id == entry.meeting_id &&
         proof->account_id == entry.account_id && proof->service_url == entry.service_url &&
         proof->final_transcript_proof();
}

void RecordingRecoveryController::log_recovery_action(const audio::RecoveryEntry& entry, std::string_view trigger,
                                                      std::string_view action, std::string_view reason) const {
  const transcription::CloudTranscriber* transcriber = nullptr;
  if (const auto found = proof_sources_.find(entry.meeting_id); found != proof_sources_.end()) {
    const auto& candidate = found->second.transcriber;
    if (candidate && candidate->meeting_id() == entry.meeting_id) transcriber = candidate.get();
  }
  bool cache_hit = false;
  if (cache_) {
    for (const ListedRecording& listed : cache_->recordings) {
      if (listed.entry.recording_id == entry.recording_id) cache_hit = listed.cached;
    }
  }
  transcription::log_recovery_decision(transcriber, trigger, cache_hit, action, reason);
}

void RecordingRecoveryController::forget_recovery_marks(const std::string& recording_id) {
  deferred_ids_.erase(recording_id);
  prompted_ids_.erase(recording_id);
}

// Readers.

bool RecordingRecoveryController::quiesce_recording_readers(const audio::RecoveryEntry& entry) {
  const auto deadline = std::chrono::steady_clock::now() + kReaderJoinBudget;
  if (!host_.stop_live_caption_readers(deadline)) return false;
  if (!services_.journals) return true;
  std::vector<std::pair<std::shared_ptr<audio::RecordingJournalSession>, audio::DiscardToken>> taken;
  bool joined = true;
  try {
    for (const auto& session : services_.journals->peer_sessions(entry.recording_id)) {
      const std::chrono::duration<double> remaining = deadline - std::chrono::steady_clock::now();
      if (remaining.count() <= 0.0) {
        joined = false;
        break;
      }
      taken.emplace_back(session, session->cancel_and_wait_for_readers(audio::Seconds(remaining.count())));
    }
  } catch (...) {
    joined = false;
  }
  for (auto& [session, token] : taken) {
    try {
      session->release_reader_cancellation(token);
    } catch (...) {
    }
  }
  return joined;
}

void RecordingRecoveryController::retain_busy_recording(const audio::RecoveryEntry& entry, std::string reason) {
  forget_recovery_marks(entry.recording_id);
  set_retry_recording_id(entry.recording_id);
  host_.show_capture_recovery_status();
  log_recovery_action(entry, "processing_failure", "retain", "readers_busy");
  refresh_recovery_entries();
  schedule(kBusyRetryDelay,
           [this, reason = std::move(reason), id = entry.recording_id] { offer_recording_recovery(reason, id); });
}

// Re-validation.

void RecordingRecoveryController::action_entry(const audio::RecoveryEntry& entry,
                                               std::function<void(const ListedRecording&)> slot,
                                               std::function<void()> absent) {
  auto none = [absent] {
    if (absent) absent();
  };
  if (host_.shutting_down()) return none();
  if (host_.recording_active()) {
    host_.show_toast(std::string(kStopBeforeRecovering), kStopBeforeRecoveringMs);
    return none();
  }
  if (host_.account_boundary_busy()) return none();
  list_then(
      [this, id = entry.recording_id, slot = std::move(slot), none](const RecoveryListing& listing) {
        if (!listing.ok || host_.shutting_down()) return none();
        for (const ListedRecording& listed : listing.recordings) {
          if (listed.entry.recording_id != id) continue;
          if (services_.journals && services_.journals->recording_is_busy(id)) return none();
          return slot(listed);
        }
        none();
      },
      none);
}

// Offers.

bool RecordingRecoveryController::offer_admitted() {
  return host_.protection_gate_writable() && !host_.credential_vault_failure_latched() && !host_.shutting_down() &&
         !prompt_open_ && !offer_listing_ && !host_.recording_active() && !host_.account_boundary_busy() &&
         !host_.content_blocked() && host_.account_binding().has_value();
}

void RecordingRecoveryController::offer_recording_recovery(std::string reason,
                                                           std::optional<std::string> recording_id) {
  if (!offer_admitted()) {
    // Other account work (the start-up sync pass, above all) ends on its
    // own and triggers nothing when it does: the offer waits for it rather
    // than being lost until the next recording stops.
    if (host_.account_boundary_busy() && busy_offer_retries_ < kBusyOfferRetries && !host_.shutting_down()) {
      ++busy_offer_retries_;
      schedule(kBusyRetryDelay, [this, reason, recording_id] { offer_recording_recovery(reason, recording_id); });
    }
    return;
  }
  busy_offer_retries_ = 0;
  offer_listing_ = true;
  list_then(
      [this, reason, recording_id](const RecoveryListing& listing) {
        offer_listing_ = false;
        offer_listed(reason, recording_id, listing);
      },
      [this] { offer_listing_ = false; });
}

void RecordingRecoveryController::offer_listed(const std::string& reason,
                                               const std::optional<std::string>& recording_id,
                                               const RecoveryListing& listing) {
  if (!offer_admitted()) return;
  if (!listing.ok) {
    show_error(std::string(kInspectFailed), listing.trace, std::nullopt);
    return;
  }
  const ListedRecording* candidate = nullptr;
  for (const ListedRecording& listed : listing.recordings) {
    const std::string& id = listed.entry.recording_id;
    if (deferred_ids_.contains(id) || prompted_ids_.contains(id)) continue;
    if (recording_id && id != *recording_id) continue;
    candidate = &listed;
    break;
  }
  if (candidate == nullptr) {
    if (listing.scan_failures > 0)
      show_error(std::string(kAuthenticationFailed), authentication_failure_details(services_.credential_store_name),
                 std::nullopt);
    return;
  }
  const audio::RecoveryEntry entry = candidate->entry;
  if (services_.journals && services_.journals->recording_is_busy(entry.recording_id)) {
    schedule(kBusyRetryDelay, [this, reason, recording_id] { offer_recording_recovery(reason, recording_id); });
    return;
  }
  const bool proof = recovery_has_final_proof(entry);
  const std::string offered = resolved_offer_reason(reason, proof);
  const bool pending = offered == "cleanup_pending" || offered == "final_pending";
  log_recovery_action(entry, "auto_offer", "retain", pending ? offered : (proof ? "final_confirmed" : "proof_absent"));

  history_logic::RecoveryEntryFields fields;
  try {
    fields = history_logic::recovery_entry_fields(entry, candidate->expiry, clock());
  } catch (...) {
    show_error(std::string(kExpiryFailed), failure_trace(std::current_exception()), std::nullopt);
    return;
  }
  const RecoveryOfferKind kind = recovery_offer_kind(offered);
  prompted_ids_.insert(entry.recording_id);
  prompt_open_ = true;
  RecoveryOfferAnswer answer = RecoveryOfferAnswer::kKeep;
  try {
    answer = prompts_.offer(recovery_offer(kind, fields, proof));
  } catch (...) {
    answer = RecoveryOfferAnswer::kKeep;
  }
  prompt_open_ = false;
  if (host_.shutting_down()) return;

  const bool discard = answer == RecoveryOfferAnswer::kDiscard ||
                       (answer == RecoveryOfferAnswer::kAccept && kind == RecoveryOfferKind::kCleanupPending);
  if (discard) {
    discard_recording(entry, offered);
  } else if (answer == RecoveryOfferAnswer::kAccept) {
    recover_recording(entry, offered);
  } else {
    log_recovery_action(entry, "auto_offer", "retain", "user_kept");
    deferred_ids_.insert(entry.recording_id);
    refresh_recovery_entries();
    schedule(std::chrono::milliseconds(0), [this] { offer_recording_recovery(); });
  }
}

// Retry.

void RecordingRecoveryController::recover_recording(const audio::RecoveryEntry& entry, std::string reason) {
  action_entry(entry, [this, reason = std::move(reason)](const ListedRecording& listed) {
    const audio::RecoveryEntry& current = listed.entry;
    if (!quiesce_recording_readers(current)) {
      retain_busy_recording(current, reason);
      return;
    }
    log_recovery_action(current, "retry", "retry", "recovery_requested");
    set_retry_recording_id(std::nullopt);
    proof_sources_.erase(current.meeting_id);
    deferred_ids_.insert(current.recording_id);
    // The journal is opened and authenticated on the pipeline's thread.
    host_.begin_recovered_processing(
        current, std::make_shared<audio::DeferredRecoveredAudioCapturer>(services_.journals, current));
    refresh_recovery_entries();
  });
}

// Discard.

void RecordingRecoveryController::discard_recording(const audio::RecoveryEntry& entry, std::string reason,
                                                    std::function<void(bool)> done) {
  auto finish = [this, done = std::move(done)](bool erased) {
    if (done) done(erased);
    Q_EMIT discard_finished(erased);
  };
  action_entry(
      entry, [this, reason, finish](const ListedRecording& listed) { confirm_discard(listed, reason, finish); },
      [finish] { finish(false); });
}

void RecordingRecoveryController::confirm_discard(const ListedRecording& listed, const std::string& reason,
                                                  std::function<void(bool)> done) {
  const audio::RecoveryEntry entry = listed.entry;
  const std::optional<window_logic::AccountBinding> binding = host_.account_binding();
  const std::uint64_t card = host_.error_card_identity();
  const std::shared_ptr<storage::MeetingStore> store = host_.meeting_store();
  const bool proof = recovery_has_final_proof(entry);
  if (reason == "cleanup_pending" && !proof) {
    prompted_ids_.erase(entry.recording_id);
    offer_recording_recovery("final_pending", entry.recording_id);
    done(false);
    return;
  }
  std::optional<history_logic::RecoveryEntryFields> fields;
  try {
    fields = history_logic::recovery_entry_fields(entry, std::nullopt, clock());
  } catch (...) {
    fields.reset();
  }
  bool confirmed = false;
  try {
    confirmed = prompts_.confirm_discard(discard_confirmation(proof, listed.notes_saved, fields));
  } catch (...) {
    confirmed = false;
  }
  if (!confirmed || host_.account_binding() != binding || host_.meeting_store() != store) {
    done(false);
    return;
  }
  action_entry(
      entry,
      [this, reason, proof, card, done](const ListedRecording& again) {
        if (!quiesce_recording_readers(again.entry)) {
          retain_after_busy_discard(again.entry, reason, card);
          done(false);
          return;
        }
        erase_confirmed(again.entry, reason, proof, card, done);
      },
      [done] { done(false); });
}

void RecordingRecoveryController::erase_confirmed(const audio::RecoveryEntry& entry, const std::string& reason,
                                                  bool proof, std::uint64_t card, std::function<void(bool)> done) {
  if (!services_.journals) {
    done(false);
    return;
  }
  auto result = std::make_shared<EraseResult>();
  run_worker([result, journals = services_.journals, store = host_.meeting_store(), folder = services_.data_folder,
              clock = &clock(), entry] { *result = erase_recording(journals, store, folder, *clock, entry); },
             [this, result, entry, reason, proof, card, done] {
               switch (result->outcome) {
                 case EraseOutcome::kBusy:
                   retain_after_busy_discard(entry, reason, card);
                   done(false);
                   return;
                 case EraseOutcome::kFailed:
                   if (host_.error_card_identity() == card)
                     show_error(std::string(kDiscardFailed), result->trace, entry.recording_id);
                   done(false);
                   return;
                 case EraseOutcome::kErased:
                   break;
               }
               log_recovery_action(entry, "explicit_discard", "discard",
                                   proof ? "user_confirmed" : "user_override_no_proof");
               refresh_recovery_entries();
               schedule(std::chrono::milliseconds(0), [this] { offer_recording_recovery(); });
               schedule(std::chrono::milliseconds(0), [this] { host_.start_sync(); });
               done(true);
             });
}

void RecordingRecoveryController::retain_after_busy_discard(const audio::RecoveryEntry& entry,
                                                            const std::string& reason, std::uint64_t card) {
  if (host_.error_card_identity() == card) {
    if (reason != "processing_failure") {
      retain_busy_recording(entry, reason);
      return;
    }
    // From the error card: the caption and outcome it shows stay as they are.
    forget_recovery_marks(entry.recording_id);
    set_retry_recording_id(entry.recording_id);
    log_recovery_action(entry, "processing_failure", "retain", "readers_busy");
    refresh_recovery_entries();
  } else {
    // A discard the person asked for carries that as its trigger, so the
    // line passes the log's vocabulary whatever the offer's reason was.
    log_recovery_action(entry, reason == "processing_failure" ? "processing_failure" : "explicit_discard", "retain",
                        "readers_busy");
  }
  schedule(kBusyRetryDelay, [this, reason, id = entry.recording_id] { offer_recording_recovery(reason, id); });
}

// The error card.

void RecordingRecoveryController::set_retry_recording_id(std::optional<std::string> id) {
  host_.retry_target_changed(id);
  reconcile_error_card_actions();
}

void RecordingRecoveryController::show_error(const std::string& message, const std::string& details,
                                             const std::optional<std::string>& retry_recording_id) {
  host_.show_error_card(message, details, retry_recording_id);
  reconcile_error_card_actions();
}

void RecordingRecoveryController::reconcile_error_card_actions() {
  const std::optional<std::string> target = host_.retry_target();
  host_.set_error_card_actions(target && cached_entry(*target).has_value());
}

void RecordingRecoveryController::retry_failed_recording() {
  const std::optional<std::string> target = host_.retry_target();
  if (!target) return;
  if (const std::optional<audio::RecoveryEntry> entry = cached_entry(*target))
    recover_recording(*entry, "processing_failure");
}

void RecordingRecoveryController::discard_error_card_recording() {
  const std::optional<std::string> current = host_.retry_target();
  if (!current) return;
  const std::uint64_t card = host_.error_card_identity();
  const std::string target = *current;
  const std::optional<window_logic::AccountBinding> binding = host_.account_binding();
  const std::optional<audio::RecoveryEntry> entry = cached_entry(target);
  if (!entry) return;
  discard_recording(*entry, "processing_failure", [this, card, target, binding](bool erased) {
    if (!erased || host_.account_binding() != binding || host_.error_card_identity() != card ||
        host_.retry_target() != target)
      return;
    set_retry_recording_id(std::nullopt);
    host_.dismiss_error_card();
    host_.show_recording_discarded();
  });
}

// Retention.

void RecordingRecoveryController::purge_recording_recovery() {
  if (host_.credential_vault_failure_latched() || !services_.journals || purge_running_) return;
  purge_running_ = true;
  run_worker(
      [journals = services_.journals, days = host_.transcript_retention_days()] {
        try {
          (void)journals->set_transcript_retention_days(days);
        } catch (...) {
        }
      },
      [this] {
        purge_running_ = false;
        refresh_recovery_entries();
      });
}

}  // namespace elvarin::ui
