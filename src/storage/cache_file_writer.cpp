// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cache_file_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/diagnostics/runtime_logging.h"
#include "core/gui_thread.h"
#include "core/thread_role.h"

namespace elvarin::storage {
namespace {

// Replaces a cache file through core::atomic_write_bytes and logs what happens to the temporary's
// descriptor on the way. One DescriptorRecord lives for the length of a write and is shared by the
// three observer callbacks: the opening one fills in the descriptor and a generation, and the
// later ones log that same pair. The generation tells two writes apart when the system hands out
// the same descriptor number again.
struct DescriptorRecord {
  std::string_view owner;
  int fd;
  std::int64_t generation;
};

void log_descriptor(const DescriptorRecord& record, std::string_view action, std::string_view stage,
                    std::optional<int> error = std::nullopt) {
  // Stays null unless an error is given, so the "errno" member is present in successful records
  // too.
  core::diagnostics::LogValue error_value = nullptr;
  if (error) error_value = *error;
  core::diagnostics::log_event("fd.lifecycle", {{"action", action},
                                                {"owner", record.owner},
                                                {"stage", stage},
                                                {"fd", record.fd},
                                                {"generation", record.generation},
                                                {"thread_role", descriptor_thread_role()},
                                                {"attempt", 1},
                                                {"errno", error_value},
                                                {"winerror", nullptr}});
}

}  // namespace

std::string_view descriptor_thread_role() {
  if (core::is_gui_thread()) return "ui";
  std::string name = core::ThreadRole::current();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char outside ASCII can be.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Tested before sync, so a role naming both, such as "capture-sync", reports "capture".
  if (name.find("capture") != std::string::npos || name.find("recording") != std::string::npos) return "capture";
  if (name.find("sync") != std::string::npos) return "sync";
  return "worker";
}

void write_cache_file(const std::filesystem::path& destination, std::string_view bytes, std::string_view owner,
                      const core::WriteCall& write_call, const core::MonotonicClock& clock) {
  // A bare file name has an empty parent path; "." then stands for the current directory.
  core::ensure_private_directory(destination.parent_path().empty() ? "." : destination.parent_path());
  DescriptorRecord record{owner, -1, 0};
  core::AtomicWriteOptions options;
  options.write_call = write_call;
  // The callbacks hold references to the local record and to the clock, so they must not run after
  // this function returns.
  options.observer.opened = [&](int fd) {
    record.fd = fd;
    record.generation = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
    log_descriptor(record, "open", "mkstemp");
  };
  // No text stream here: the writer takes the descriptor over.
  options.observer.handed_over = [&](int) { log_descriptor(record, "transfer", "fdopen"); };
  // An error of 0 means the close succeeded; otherwise it is logged as the errno of the record.
  options.observer.closed = [&](int, int error, core::TemporaryClose when) {
    const std::string_view stage = when == core::TemporaryClose::kAfterWrite ? "stream_close" : "raw_close";
    if (error != 0) {
      log_descriptor(record, "close_failed", stage, error);
    } else {
      log_descriptor(record, "close", stage);
    }
  };
  core::atomic_write_bytes(destination, bytes, options);
}

}  // namespace elvarin::storage
