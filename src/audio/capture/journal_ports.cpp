// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/journal_ports.h"

#include <utility>

#include "audio/journal/recording_journal_session.h"
#include "audio/journal/recovered_audio_capturer.h"
#include "core/error.h"

namespace elvarin::audio {

// Adapts a journal session and a deferred recovered recording to the capturer's interfaces by
// forwarding calls to the shared object each adapter holds. Null is refused at construction, so
// the forwarding methods dereference without a check.
SessionCaptureJournal::SessionCaptureJournal(std::shared_ptr<RecordingJournalSession> session)
    : session_(std::move(session)) {
  // Tests the member because the parameter is empty after the move.
  if (!session_) throw core::TypeError("a journal session is required");
}

std::optional<std::string> SessionCaptureJournal::recording_id() const { return session_->recording_id(); }

void SessionCaptureJournal::note_capture_diagnostics(const CaptureCounters& counters) {
  session_->note_capture_diagnostics(counters);
}

DeferredRecoveredAudio::DeferredRecoveredAudio(std::shared_ptr<DeferredRecoveredAudioCapturer> facade)
    : facade_(std::move(facade)) {
  if (!facade_) throw core::TypeError("a recovered recording is required");
}

// Reading a buffer may open the journal, so even this const call can take time or fail.
std::shared_ptr<SampleBuffer> DeferredRecoveredAudio::mic() const { return facade_->mic(); }
std::shared_ptr<SampleBuffer> DeferredRecoveredAudio::loopback() const { return facade_->loopback(); }
std::string DeferredRecoveredAudio::source_kind() const { return facade_->source_kind(); }
void DeferredRecoveredAudio::stop() { facade_->stop(); }
std::optional<std::string> DeferredRecoveredAudio::recording_id() const { return facade_->recording_id(); }

}  // namespace elvarin::audio
