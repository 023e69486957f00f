// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/recovery_entry.h"

namespace elvarin::audio {

class RecordingJournalManager;
class RecordingJournalSession;

// A journal kept for recovery, shaped like a stopped capture so the
// processing pipeline treats it as one: its channels, its source tag and id,
// no new audio, no levels, no interruption.
//
// Thread: any thread.
class RecoveredAudioCapturer {
 public:
  static constexpr bool is_recovery_retry = true;

  explicit RecoveredAudioCapturer(std::shared_ptr<RecordingJournalSession> journal);

  std::shared_ptr<EncryptedRecordingBuffer> mic();
  std::shared_ptr<EncryptedRecordingBuffer> loopback();
  std::string source_kind() const;
  std::string recording_id() const;
  bool is_recoverable() const;
  // core::RuntimeError "A recovered recording cannot capture new audio."
  [[noreturn]] void start();
  // Seals the journal (no time-out).
  void stop();
  // core::RuntimeError "A recovered recording cannot be resumed."
  [[noreturn]] void restart();
  std::pair<float, float> levels() const { return {0.0f, 0.0f}; }
  std::optional<std::string> interruption_reason() const { return std::nullopt; }

 private:
  std::shared_ptr<RecordingJournalSession> journal_;
};

// The same surface over a listed entry: the journal is opened (scanned,
// repaired, authenticated) on first use of `mic`, `loopback` or `stop`, so
// that work runs on the thread that processes the recording and not on the
// one that listed it. Every failure of the opening reaches whoever touched
// it first, and a failed opening is tried again on the next use.
//
// Thread: any thread; the opening is serialised by the facade's own lock.
class DeferredRecoveredAudioCapturer {
 public:
  static constexpr bool is_recovery_retry = true;

  DeferredRecoveredAudioCapturer(std::shared_ptr<RecordingJournalManager> manager, RecoveryEntry entry);

  std::shared_ptr<EncryptedRecordingBuffer> mic();
  std::shared_ptr<EncryptedRecordingBuffer> loopback();
  // From the entry, without opening.
  const std::string& source_kind() const noexcept { return entry_.source_kind; }
  const std::string& recording_id() const noexcept { return entry_.recording_id; }
  // The recording's folder is a real folder in the root, without opening.
  bool is_recoverable() const;
  [[noreturn]] void start();
  // Opens the journal when needed, then seals it.
  void stop();
  [[noreturn]] void restart();
  std::pair<float, float> levels() const { return {0.0f, 0.0f}; }
  std::optional<std::string> interruption_reason() const { return std::nullopt; }

 private:
  std::shared_ptr<RecordingJournalSession> journal();

  const std::shared_ptr<RecordingJournalManager> manager_;
  const RecoveryEntry entry_;
  std::mutex mutex_;
  std::shared_ptr<RecordingJournalSession> journal_;  // guarded by mutex_
};

}  // namespace elvarin::audio
