// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cache_file_writer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include "core/diagnostics/runtime_logging.h"
#include "core/error.h"
#include "core/gui_thread.h"
#include "core/thread_role.h"

namespace elvarin::storage {
namespace {

constexpr int kOpenAttempts = 4;

// The same shape as the foundation writer's temporaries, so the start-up
// sweep (core::remove_stale_atomic_temporaries) finds ours too.
std::string temporary_name(std::string_view name) {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) throw core::RuntimeError("The random generator failed.");
  std::string hex;
  for (unsigned char byte : random) hex += fmt::format("{:02x}", byte);
  return fmt::format(".{}.{}.tmp", name, hex);
}

struct DescriptorRecord {
  std::string_view owner;
  int fd;
  std::int64_t generation;
};

void log_descriptor(const DescriptorRecord& record, std::string_view action, std::string_view stage,
                    std::optional<int> error = std::nullopt) {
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
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.find("capture") != std::string::npos || name.find("recording") != std::string::npos) return "capture";
  if (name.find("sync") != std::string::npos) return "sync";
  return "worker";
}

void write_cache_file(const std::filesystem::path& destination, std::string_view bytes, std::string_view owner,
                      const core::WriteCall& write_call, const core::MonotonicClock& clock) {
  const std::filesystem::path folder = destination.parent_path().empty() ? "." : destination.parent_path();
  core::ensure_private_directory(folder);

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kOpenAttempts && fd < 0; ++attempt) {
    temporary = folder / temporary_name(destination.filename().string());
    fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) core::raise_os_error("A temporary file could not be created.", errno);
  const DescriptorRecord record{
      owner, fd, std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count()};
  log_descriptor(record, "open", "mkstemp");
  // No text stream here: the writer below takes the descriptor over.
  log_descriptor(record, "transfer", "fdopen");

  bool renamed = false;
  try {
    int write_error = 0;
    if (core::write_fully(fd, bytes, write_call) != bytes.size()) {
      write_error = errno;
    } else if (::fsync(fd) != 0) {
      write_error = errno;
    }
    // Linux releases the descriptor even when close fails: never retry it.
    const int close_error = ::close(fd) == 0 ? 0 : errno;
    fd = -1;
    if (close_error != 0) {
      log_descriptor(record, "close_failed", "stream_close", close_error);
    } else {
      log_descriptor(record, "close", "stream_close");
    }
    if (write_error != 0) core::raise_os_error("The file could not be written.", write_error);
    if (close_error != 0) core::raise_os_error("The file could not be closed.", close_error);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
      core::raise_os_error("The file could not be replaced.", errno);
    }
    renamed = true;
    core::fsync_directory(folder);
  } catch (...) {
    if (fd >= 0) {
      const int close_error = ::close(fd) == 0 ? 0 : errno;
      if (close_error != 0) {
        log_descriptor(record, "close_failed", "raw_close", close_error);
      } else {
        log_descriptor(record, "close", "raw_close");
      }
    }
    // After the rename the name is the destination's: nothing to remove.
    if (!renamed) (void)::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace elvarin::storage
