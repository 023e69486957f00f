// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics/failure_types.h"
#include "core/error.h"

namespace elvarin::audio {

// One storage fault, kept apart from user-facing text: it goes only to the
// technical details of an error. Never holds a path, an id, a key or audio.
struct StorageFailure {
  std::string step;                      // "write", "fsync", "free_space", ...
  std::optional<std::string> exc_class;  // the failing error's type token
  std::optional<int> errno_value;
  std::optional<int> winerror;  // always none on Linux
  std::string channel;          // "mic", "loopback", "session" or "capture"
  std::string detail;

  // From a failure: follows the causes of journal errors to the error that
  // caused them, then takes its type token, errno and fixed message.
  static StorageFailure from_exception(std::string step, std::string channel, const std::exception_ptr& error);

  friend bool operator==(const StorageFailure&, const StorageFailure&) = default;
};

// The base of every recording journal failure.
ELVARIN_DEFINE_ERROR(RecordingJournalError, core::RuntimeError, "RecordingJournalError");

// The recording cannot be stored safely; carries the storage faults met.
class RecordingStorageError : public RecordingJournalError {
 public:
  explicit RecordingStorageError(std::string message, std::vector<StorageFailure> failures = {})
      : RecordingJournalError(std::move(message)), failures_(std::move(failures)) {}
  std::string_view type_token() const noexcept override { return "RecordingStorageError"; }
  const std::vector<StorageFailure>& failures() const noexcept { return failures_; }

 private:
  std::vector<StorageFailure> failures_;
};

// A finalization deadline passed. A deadline abort: never a storage
// failure to act on, never permission to delete a key.
class FinalizationExpired : public RecordingStorageError {
 public:
  using RecordingStorageError::RecordingStorageError;
  std::string_view type_token() const noexcept override { return "_FinalizationExpired"; }
};

// A manifest, record, key or file failed a structural, identity or
// authentication test. Terminal for every reader: retrying reads the same
// bytes again. The token is the diagnostics' error class.
class RecordingCorruptError : public RecordingJournalError {
 public:
  using RecordingJournalError::RecordingJournalError;
  std::string_view type_token() const noexcept override {
    return core::diagnostics::failure_token::kRecordingCorruptError;
  }
};

class RecordingBusyError : public RecordingJournalError {
 public:
  using RecordingJournalError::RecordingJournalError;
  std::string_view type_token() const noexcept override {
    return core::diagnostics::failure_token::kRecordingBusyError;
  }
};

ELVARIN_DEFINE_ERROR(RecordingExpiredError, RecordingJournalError, "RecordingExpiredError");
ELVARIN_DEFINE_ERROR(RecordingAccountMismatch, RecordingJournalError, "RecordingAccountMismatch");

// The failure a journal error leads back to: follows the causes while the
// current one is a journal error with a cause.
std::exception_ptr innermost_journal_cause(const std::exception_ptr& error);

// Whether the failure, followed to its innermost cause, is terminal for a
// reader of the journal (a RecordingCorruptError anywhere on the way).
bool is_recording_corrupt(const std::exception_ptr& error) noexcept;

}  // namespace elvarin::audio
