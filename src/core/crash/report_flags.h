// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <memory>

namespace elvarin::core::crash {

// The switches that stop reporting, shared by the gate, the client and the
// transports. Set from the GUI thread or the sync worker, read on the report
// threads; a set flag stops sending at the next check and is never cleared.
struct ReportFlags {
  // Set once by stop_for_session/shutdown for the rest of the process.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  // Set when the client is cancelled.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  bool halted() const noexcept { return stopped->load() || cancelled->load(); }
};

}  // namespace elvarin::core::crash
