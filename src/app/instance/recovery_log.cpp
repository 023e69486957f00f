// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/recovery_log.h"

#include <array>
#include <memory>
#include <string>

#include "app/logs/rotating_text_file.h"
#include "core/diagnostics/runtime_logging.h"

namespace elvarin::app {

bool is_recovery_event(std::string_view token) {
  static constexpr std::array<std::string_view, 5> kEvents = {"recovery_offered", "cancelled", "confirmed",
                                                              "identity_rejected", "terminate_timeout"};
  for (std::string_view event : kEvents) {
    if (event == token) return true;
  }
  return false;
}

RecoveryEventSink configure_recovery_logging() {
  try {
    return configure_recovery_logging(core::diagnostics::runtime_log_dir());
  } catch (...) {
    return [](std::string_view) {};
  }
}

RecoveryEventSink configure_recovery_logging(const std::filesystem::path& folder) {
  std::shared_ptr<RotatingTextFile> file =
      RotatingTextFile::open(folder / kRecoveryLogFileName, kRecoveryLogRotateAtBytes, 1);
  return [file](std::string_view token) {
    if (!file || !is_recovery_event(token)) return;
    try {
      file->append(std::string(token) + "\n");
    } catch (...) {
      // An unwritable recovery log never stops the recovery.
    }
  };
}

}  // namespace elvarin::app
