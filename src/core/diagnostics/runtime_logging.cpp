// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/runtime_logging.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/diagnostics/failure_types.h"
#include "core/diagnostics/vocabulary.h"
#include "core/user_folders.h"
#include "core/version.h"

namespace elvarin::core::diagnostics {
namespace {

// Holds the process's one runtime log and passes events to it. Set-up runs under setup_mutex, and
// its answer, good or bad, is stored so that later calls return it without opening anything.
// log_event() takes no mutex here and reads only an atomic pointer, which is null until set-up
// succeeds, so earlier events are dropped. That pointer borrows from owned_log, which therefore
// has to outlive every emission.
std::mutex setup_mutex;
std::optional<bool> setup_result;       // guarded by setup_mutex
std::unique_ptr<RuntimeLog> owned_log;  // guarded by setup_mutex
// Read without the mutex on every emission: set once before other threads
// log, and cleared only by the test reset.
std::atomic<RuntimeLog*> active_log{nullptr};

}  // namespace

std::filesystem::path runtime_log_dir() { return user_state_dir() / "elvarin"; }

bool configure_runtime_logging() noexcept {
  {
    std::lock_guard lock(setup_mutex);
    if (setup_result) return *setup_result;
  }
  // The lock is released by now because the overload called below takes the same non-recursive
  // mutex. It tests setup_result again, in case another call finished in between.
  try {
    RuntimeLogOptions options;
    options.folder = runtime_log_dir();
    options.app_version = current_version();
    return configure_runtime_logging(std::move(options));
  } catch (...) {
    std::lock_guard lock(setup_mutex);
    if (!setup_result) setup_result = false;
    return *setup_result;
  }
}

bool configure_runtime_logging(RuntimeLogOptions options) noexcept {
  std::lock_guard lock(setup_mutex);
  if (setup_result) return *setup_result;
  owned_log = RuntimeLog::open(std::move(options));
  setup_result = owned_log != nullptr;
  // This release store pairs with the acquire load in log_event(): a thread that sees the pointer
  // also sees the finished log.
  active_log.store(owned_log.get(), std::memory_order_release);
  return *setup_result;
}

void log_event(std::string_view event, std::span<const LogField> fields) noexcept {
  RuntimeLog* log = active_log.load(std::memory_order_acquire);
  if (log != nullptr) log->emit(event, fields);
}

void reset_runtime_logging_for_tests() noexcept {
  std::lock_guard lock(setup_mutex);
  // Cleared before the log is destroyed, so the pointer never names a dead object.
  active_log.store(nullptr, std::memory_order_release);
  owned_log.reset();
  setup_result.reset();
}

void log_sealed_read_failure(const std::exception_ptr& failure) noexcept {
  log_event("journal.read_failed", {{"stage", "read"},
                                    {"error_class", failure_type_token(failure, kErrorClasses)},
                                    {"errno", nullptr},
                                    {"winerror", nullptr},
                                    {"cleanup_error_class", nullptr},
                                    {"cleanup_errno", nullptr},
                                    {"cleanup_winerror", nullptr},
                                    {"record_offset", nullptr},
                                    {"state", "sealed"}});
}

}  // namespace elvarin::core::diagnostics
