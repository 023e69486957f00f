// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_errors.h"

namespace elvarin::audio {

// Unwraps journal errors that carry an earlier error as their cause, rethrowing and catching each
// link because an exception_ptr can only be examined that way. The fault conversion reuses the
// first walk, so it describes the root failure and not its wrapper. A null pointer yields null,
// false, or a fault holding only its step and channel.
std::exception_ptr innermost_journal_cause(const std::exception_ptr& error) {
  std::exception_ptr current = error;
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const RecordingJournalError& journal) {
      if (!journal.cause()) return current;
      current = journal.cause();
    } catch (...) {
      return current;
    }
  }
  return current;
}

bool is_recording_corrupt(const std::exception_ptr& error) noexcept {
  std::exception_ptr current = error;
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const RecordingCorruptError&) {
      return true;
    } catch (const RecordingJournalError& journal) {
      // A journal error without a cause makes this null, which ends the loop with false.
      current = journal.cause();
    } catch (...) {
      // Anything else is not a journal failure; the caller classifies it.
      return false;
    }
  }
  return false;
}

StorageFailure StorageFailure::from_exception(std::string step, std::string channel, const std::exception_ptr& error) {
  StorageFailure failure{std::move(step), std::nullopt, std::nullopt, std::nullopt, std::move(channel), ""};
  const std::exception_ptr inner = innermost_journal_cause(error);
  if (!inner) return failure;
  try {
    std::rethrow_exception(inner);
  } catch (const core::OSError& os) {
    // Of the three handlers only this one fills errno, so it must stay ahead of the more general
    // one.
    failure.exc_class = std::string(os.type_token());
    failure.errno_value = os.errno_value();
    failure.detail = os.message();
  } catch (const core::Error& known) {
    failure.exc_class = std::string(known.type_token());
    failure.detail = known.message();
  } catch (...) {
    // Foreign failures may carry any text; only their presence is kept.
    failure.exc_class = "Exception";
  }
  return failure;
}

}  // namespace elvarin::audio
