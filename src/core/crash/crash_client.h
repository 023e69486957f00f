// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/crash/envelope_sink.h"
#include "core/crash/event_rebuild.h"
#include "core/crash/report_flags.h"
#include "core/crash/trusted_path.h"

namespace elvarin::core::crash {

// What a reporting client is built with. It never collects personal data,
// request bodies, local variables, source context, breadcrumbs, sessions,
// performance traces or the machine name: it has no way to.
struct CrashClientOptions {
  std::string release;  // kReleasePrefix + build version
  LibraryInfo library;
  TrustedPathRule paths;
  const WallClock* wall = nullptr;  // not owned; null: the system clock
};

// The started reporting client: turns a caught failure into an event,
// suppresses a repeated report of the same failure, rebuilds the event with
// before_send and hands it to the event-only transport. Thread-safe.
class CrashClient {
 public:
  // `transport` is the event-only transport over the report queue.
  CrashClient(CrashClientOptions options, ReportFlags flags, std::shared_ptr<EnvelopeSink> transport);

  // Reports one failure unless reporting is cancelled or stopped. Never throws.
  void capture_exception(const std::exception_ptr& failure) noexcept;
  // Waits at most `timeout` for queued reports; does nothing once cancelled
  // or stopped. True when nothing is left to send.
  bool flush(std::chrono::milliseconds timeout) noexcept;
  // Sets the cancel flag; nothing is sent from now on.
  void cancel() noexcept;
  // Shuts the transports down; the queue is emptied unsent. Never waits for
  // the network whatever the time-out.
  void close(std::chrono::milliseconds timeout) noexcept;

  bool cancelled() const noexcept { return flags_.cancelled->load(); }

 private:
  CrashClientOptions options_;
  ReportFlags flags_;
  std::shared_ptr<EnvelopeSink> transport_;
  std::mutex mutex_;
  std::exception_ptr last_reported_;  // guarded by mutex_
};

}  // namespace elvarin::core::crash
