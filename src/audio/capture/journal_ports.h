// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "audio/capture/audio_capturer.h"

namespace elvarin::audio {

class DeferredRecoveredAudioCapturer;
class RecordingJournalSession;

// A live recording's journal session as the capturer's journal port, so the
// counters a capturer hands over at stop reach the journal that reports
// them on a failed seal.
// Thread: any (the session locks itself).
class SessionCaptureJournal final : public CaptureJournal {
 public:
  // core::TypeError for a null session.
  explicit SessionCaptureJournal(std::shared_ptr<RecordingJournalSession> session);

  std::optional<std::string> recording_id() const override;
  void note_capture_diagnostics(const CaptureCounters& counters) override;
  const std::shared_ptr<RecordingJournalSession>& session() const noexcept { return session_; }

 private:
  const std::shared_ptr<RecordingJournalSession> session_;
};

// A listed recording's deferred facade as the recovery source of a retry:
// the journal opens on the first buffer read or stop, on the thread that
// processes it; the recording id comes from the listing.
// Thread: any (the facade serialises its opening).
class DeferredRecoveredAudio final : public RecoveredAudio {
 public:
  // core::TypeError for a null facade.
  explicit DeferredRecoveredAudio(std::shared_ptr<DeferredRecoveredAudioCapturer> facade);

  std::shared_ptr<SampleBuffer> mic() const override;
  std::shared_ptr<SampleBuffer> loopback() const override;
  std::string source_kind() const override;
  bool is_recovery_retry() const override { return true; }
  // Opens the journal when needed, then seals it.
  void stop() override;
  std::optional<std::string> recording_id() const override;

 private:
  const std::shared_ptr<DeferredRecoveredAudioCapturer> facade_;
};

}  // namespace elvarin::audio
