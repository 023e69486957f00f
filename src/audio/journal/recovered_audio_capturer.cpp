// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recovered_audio_capturer.h"

#include "audio/journal/recording_journal_manager.h"
#include "audio/journal/recording_journal_session.h"
#include "core/error.h"

namespace elvarin::audio {
namespace {

// Two facades put a stopped capture's surface over a recording journal. Both take their channels
// from a session and turn stop into a seal, while start and restart throw. One is handed its
// session; the other keeps a manager and an entry and gets the session through journal(), so
// whichever of mic, loopback or stop runs first pays for the opening.
constexpr const char* kCannotCapture = "A recovered recording cannot capture new audio.";
constexpr const char* kCannotResume = "A recovered recording cannot be resumed.";

}  // namespace

RecoveredAudioCapturer::RecoveredAudioCapturer(std::shared_ptr<RecordingJournalSession> journal)
    : journal_(std::move(journal)) {}

std::shared_ptr<EncryptedRecordingBuffer> RecoveredAudioCapturer::mic() { return journal_->mic(); }
std::shared_ptr<EncryptedRecordingBuffer> RecoveredAudioCapturer::loopback() { return journal_->loopback(); }
std::string RecoveredAudioCapturer::source_kind() const { return journal_->source_kind(); }
std::string RecoveredAudioCapturer::recording_id() const { return journal_->recording_id(); }
bool RecoveredAudioCapturer::is_recoverable() const { return journal_->is_recoverable(); }
void RecoveredAudioCapturer::start() { throw core::RuntimeError(kCannotCapture); }
void RecoveredAudioCapturer::stop() { journal_->seal(); }
void RecoveredAudioCapturer::restart() { throw core::RuntimeError(kCannotResume); }

DeferredRecoveredAudioCapturer::DeferredRecoveredAudioCapturer(std::shared_ptr<RecordingJournalManager> manager,
                                                               RecoveryEntry entry)
    : manager_(std::move(manager)), entry_(std::move(entry)) {}

std::shared_ptr<RecordingJournalSession> DeferredRecoveredAudioCapturer::journal() {
  // Held across the whole opening, so a second thread waits here and then gets the same session
  // instead of opening the journal twice.
  std::lock_guard lock(mutex_);
  // Assigned only once recover_session has returned: if it throws, journal_ stays null and the
  // next call starts over.
  if (!journal_) journal_ = manager_->recover_session(entry_.recording_id, entry_.account_id, entry_.service_url);
  return journal_;
}

std::shared_ptr<EncryptedRecordingBuffer> DeferredRecoveredAudioCapturer::mic() { return journal()->mic(); }
std::shared_ptr<EncryptedRecordingBuffer> DeferredRecoveredAudioCapturer::loopback() { return journal()->loopback(); }
// Asks the manager by id and does not go through journal(), so it neither waits for an opening in
// progress nor starts one.
bool DeferredRecoveredAudioCapturer::is_recoverable() const { return manager_->folder_is_real(entry_.recording_id); }
void DeferredRecoveredAudioCapturer::start() { throw core::RuntimeError(kCannotCapture); }
void DeferredRecoveredAudioCapturer::stop() { journal()->seal(); }
void DeferredRecoveredAudioCapturer::restart() { throw core::RuntimeError(kCannotResume); }

}  // namespace elvarin::audio
