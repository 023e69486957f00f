// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

// The journal's content-free diagnostics: "fd.lifecycle" for every
// descriptor it opens and "journal.read_failed" for every failed read of a
// journal file. Only vocabulary tokens, numbers and nulls are logged; never
// a path, an id or audio. Nothing here throws.
namespace elvarin::audio {

// Owners and states as the diagnostics vocabulary spells them.
inline constexpr std::string_view kOwnerChannel = "journal_channel";
inline constexpr std::string_view kOwnerRecordRead = "journal_record_read";
inline constexpr std::string_view kOwnerManifest = "journal_manifest";

// Sets the calling thread's owner, state and record offset for the life of
// the scope; a nested scope restores the outer values when it ends.
class JournalLogContext {
 public:
  JournalLogContext(std::string_view owner, std::string_view state, std::optional<std::uint64_t> record_offset = {});
  ~JournalLogContext();
  JournalLogContext(const JournalLogContext&) = delete;
  JournalLogContext& operator=(const JournalLogContext&) = delete;

  static std::string_view current_owner() noexcept;
  static std::string_view current_state() noexcept;
  static std::optional<std::uint64_t> current_offset() noexcept;

 private:
  std::string_view owner_;
  std::string_view state_;
  std::optional<std::uint64_t> offset_;
  bool had_outer_;
};

// "ui" on the GUI thread, else "capture" when the thread's role holds
// "capture" or "recording", "sync" when it holds "sync", else "worker".
std::string_view journal_thread_role() noexcept;

// Registers a descriptor just opened (a new generation) and logs "open".
void note_fd_opened(int fd, std::string_view stage) noexcept;
// Logs "transfer" and forgets the descriptor: a stream object owns it now.
void note_fd_transferred(int fd, std::string_view stage) noexcept;
// Logs "close" (errno none) or "close_failed" and forgets the descriptor.
void note_fd_closed(int fd, std::string_view stage, std::optional<int> failed_errno) noexcept;

// Logs one failed read of a journal file: the error's class token when the
// diagnostics know it (else "other"), the errno of its innermost cause, and
// the context's state and record offset unless given.
void note_read_failed(std::string_view stage, const std::exception_ptr& error,
                      const std::exception_ptr& cleanup_error = nullptr) noexcept;

}  // namespace elvarin::audio
