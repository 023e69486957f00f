// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/journal_diagnostics.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "audio/journal/journal_errors.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"
#include "core/gui_thread.h"
#include "core/thread_role.h"

namespace elvarin::audio {
namespace {

using core::diagnostics::LogValue;

// Turns descriptor changes and read failures in the journal into structured log events.
// JournalLogContext scopes place an owner, a state and a record offset in a thread-local, which is
// read when an event is emitted, so intermediate calls need not pass them along. A process-wide
// registry gives an opened descriptor a generation, which tells successive uses of the same number
// apart in the log. Opening assigns the generation, and a close or transfer reports and forgets
// it.
struct ThreadContext {
  // A view and not a copy, so the text given to JournalLogContext must outlive its scope.
  std::string_view owner;
  std::string_view state;
  std::optional<std::uint64_t> offset;
  bool set = false;
};
thread_local ThreadContext t_context;

// Descriptor number to generation (0: none), until closed or handed over.
// Indexed by the number, which the system keeps small and reuses, so
// registering a descriptor allocates nothing once the table has grown.
struct Registry {
  std::mutex mutex;
  std::vector<std::uint64_t> generations;
  // Starts at 1 because 0 in the table means that no generation is registered.
  std::uint64_t next = 1;
};
Registry& registry() {
  static Registry instance;
  return instance;
}

std::string_view owner_or_default() noexcept {
  return t_context.set && !t_context.owner.empty() ? t_context.owner : kOwnerChannel;
}

// The generation of a registered descriptor (forgotten when `forget`), or a
// fresh one for a descriptor never registered.
std::uint64_t generation_of(int fd, bool forget) noexcept {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const auto slot = static_cast<std::size_t>(fd);
  // A negative, out-of-range or unregistered number gets a new generation that is not stored, so
  // asking twice gives two different values.
  if (fd < 0 || slot >= r.generations.size() || r.generations[slot] == 0) return r.next++;
  const std::uint64_t generation = r.generations[slot];
  // Clearing the slot keeps a later event for a reused number from reporting this generation.
  if (forget) r.generations[slot] = 0;
  return generation;
}

void log_fd(std::string_view action, std::string_view stage, int fd, std::uint64_t generation,
            std::optional<int> failed_errno) noexcept {
  core::diagnostics::log_event("fd.lifecycle", {{"action", action},
                                                {"owner", owner_or_default()},
                                                {"stage", stage},
                                                {"fd", fd},
                                                {"generation", generation},
                                                {"thread_role", journal_thread_role()},
                                                {"attempt", 1},
                                                {"errno", failed_errno ? LogValue(*failed_errno) : LogValue(nullptr)},
                                                {"winerror", nullptr}});
}

struct ErrorFacts {
  std::string_view error_class = "other";
  std::optional<int> errno_value;
};

ErrorFacts facts_of(const std::exception_ptr& error) noexcept {
  ErrorFacts facts;
  if (!error) return facts;
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& known) {
    // Only tokens in the logging vocabulary are reported; a known error with another token stays
    // "other".
    if (core::diagnostics::kErrorClasses.contains(known.type_token())) facts.error_class = known.type_token();
  } catch (...) {
    // Foreign failures are reported as "other".
  }
  // The class came from the outermost exception, but the errno comes from the innermost cause, so
  // a journal error wrapping an OSError reports both.
  try {
    std::rethrow_exception(innermost_journal_cause(error));
  } catch (const core::OSError& os) {
    facts.errno_value = os.errno_value();
  } catch (...) {
    // No operating-system cause: errno stays null.
  }
  return facts;
}

LogValue optional_int(std::optional<int> value) { return value ? LogValue(*value) : LogValue(nullptr); }

}  // namespace

// The initialisers save the outer context before the body replaces it. Scopes on a thread must
// therefore end in reverse order of their creation.
JournalLogContext::JournalLogContext(std::string_view owner, std::string_view state,
                                     std::optional<std::uint64_t> record_offset)
    : owner_(t_context.owner), state_(t_context.state), offset_(t_context.offset), had_outer_(t_context.set) {
  // The context is replaced as a whole, so an inner scope without an offset hides the outer one,
  // and an empty owner falls back to the default and not to the outer owner.
  t_context = ThreadContext{owner, state, record_offset, true};
}

JournalLogContext::~JournalLogContext() {
  // Restoring acts on the current thread's context, so the scope must be destroyed on the thread
  // that created it.
  t_context = had_outer_ ? ThreadContext{owner_, state_, offset_, true} : ThreadContext{};
}

std::string_view JournalLogContext::current_owner() noexcept { return owner_or_default(); }
std::string_view JournalLogContext::current_state() noexcept {
  return t_context.set && !t_context.state.empty() ? t_context.state : std::string_view("sealed");
}
std::optional<std::uint64_t> JournalLogContext::current_offset() noexcept { return t_context.offset; }

std::string_view journal_thread_role() noexcept {
  if (core::is_gui_thread()) return "ui";
  const std::string& role = core::ThreadRole::current();
  // These are substring tests in order of precedence: a role containing both "recording" and
  // "sync" is reported as "capture".
  if (role.find("capture") != std::string::npos || role.find("recording") != std::string::npos) return "capture";
  if (role.find("sync") != std::string::npos) return "sync";
  return "worker";
}

void note_fd_opened(int fd, std::string_view stage) noexcept {
  std::uint64_t generation = 0;
  {
    // The inner block ends before log_fd runs, so the registry mutex is not held while logging.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    generation = r.next++;
    if (fd >= 0) {
      const auto slot = static_cast<std::size_t>(fd);
      try {
        // Growth at least doubles the table, which keeps resizes rare: with 8 slots, descriptor 8
        // gives max(9, 16) = 16, while descriptor 40 gives 41.
        if (slot >= r.generations.size()) r.generations.resize(std::max(slot + 1, 2 * r.generations.size()), 0);
        r.generations[slot] = generation;
      } catch (const std::bad_alloc&) {
        // Unregistered: its close draws a fresh generation, as for any such descriptor.
      }
    }
  }
  log_fd("open", stage, fd, generation, std::nullopt);
}

void note_fd_transferred(int fd, std::string_view stage) noexcept {
  // The number is forgotten at hand-over, so a later close noted here without a new opening draws
  // a fresh generation.
  log_fd("transfer", stage, fd, generation_of(fd, true), std::nullopt);
}

void note_fd_closed(int fd, std::string_view stage, std::optional<int> failed_errno) noexcept {
  // A failed close also forgets the number, so the generation appears in the event but does not
  // stay registered.
  log_fd(failed_errno ? "close_failed" : "close", stage, fd, generation_of(fd, true), failed_errno);
}

void note_read_failed(std::string_view stage, const std::exception_ptr& error,
                      const std::exception_ptr& cleanup_error) noexcept {
  const ErrorFacts facts = facts_of(error);
  // With no cleanup error this holds "other", so the event tests the pointer itself and logs null
  // for the class.
  const ErrorFacts cleanup = facts_of(cleanup_error);
  const std::optional<std::uint64_t> offset = JournalLogContext::current_offset();
  core::diagnostics::log_event(
      "journal.read_failed",
      {{"stage", stage},
       {"error_class", facts.error_class},
       {"errno", optional_int(facts.errno_value)},
       {"winerror", nullptr},
       {"cleanup_error_class", cleanup_error ? LogValue(cleanup.error_class) : LogValue(nullptr)},
       {"cleanup_errno", optional_int(cleanup.errno_value)},
       {"cleanup_winerror", nullptr},
       {"record_offset", offset ? LogValue(*offset) : LogValue(nullptr)},
       {"state", JournalLogContext::current_state()}});
}

}  // namespace elvarin::audio
