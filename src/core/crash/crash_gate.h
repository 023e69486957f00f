// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/clock.h"
#include "core/crash/crash_client.h"
#include "core/crash/crash_transport.h"
#include "core/crash/event_rebuild.h"
#include "core/crash/report_flags.h"
#include "core/crash/trusted_path.h"

namespace elvarin::core::crash {

enum class Platform { windows, macos, other };

// The platform this program was built for.
Platform current_platform() noexcept;

// The two switches that must both be on: the user's consent and the
// account's server-side permission (mirrored into the configuration).
struct CrashConsent {
  bool crash_reports_enabled = true;
  bool diagnostics_server_enabled = true;
};

// Start-up passes none of these; tests do.
struct CrashGateOverrides {
  std::optional<std::string> dsn;
  std::optional<bool> packaged;
  std::optional<Platform> platform;
  CrashTransportFactory transport;  // the network leg
};

// What the gate reads from the build and the process; replaceable in tests.
struct CrashGateEnvironment {
  std::function<std::string()> version;  // null: current_version()
  std::optional<std::string> build_dsn;  // nullopt: the build setting
  const WallClock* wall = nullptr;       // not owned; null: the system clock
  std::optional<TrustedPathRule> paths;  // nullopt: TrustedPathRule::for_this_build()
  CrashTransportFactory network;         // the default network leg; null: none
};

inline constexpr std::string_view kFrozenSmokeArgument = "--frozen-runtime-smoke";
inline constexpr std::string_view kCloseThreadName = "crash-report-close";

// The crash-report gate: reports only from the packaged Windows release,
// only while both consent switches are on, never in the release self-check
// and only with a DSN. Stopping is final for the gate's life and never
// waits for the network. Thread-safe: start runs on the GUI thread, stop and
// capture from any thread. No function raises.
class CrashGate {
 public:
  explicit CrashGate(CrashGateEnvironment environment = {});

  // The active client, or null when a start condition fails or the client
  // cannot be built. `arguments` is the process's command line.
  std::shared_ptr<CrashClient> start(const CrashConsent& consent, std::span<const std::string> arguments,
                                     const CrashGateOverrides& overrides = {}) noexcept;
  // Cancels reporting at once for the rest of the gate's life; queued
  // reports are discarded and a background thread closes the client.
  void stop_for_session() noexcept;
  // The same as stop_for_session; the deadline is accepted and not used.
  void shutdown(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) noexcept;
  // Reports one failure while a client is active and reporting runs.
  void capture_exception(const std::exception_ptr& failure) noexcept;

  bool stopped() const noexcept { return flags_stopped_->load(); }
  std::shared_ptr<CrashClient> active_client() const;
  std::optional<LibraryInfo> library_info() const;
  // Sets the default network leg (start-up installs the libcurl sender).
  void set_network(CrashTransportFactory network);

  // The gate of this process.
  static CrashGate& process();

 private:
  CrashGateEnvironment environment_;
  std::shared_ptr<std::atomic<bool>> flags_stopped_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex mutex_;
  std::shared_ptr<CrashClient> active_;  // guarded by mutex_
  std::optional<LibraryInfo> library_;   // guarded by mutex_
};

// The process-wide gate's operations.
std::shared_ptr<CrashClient> start(const CrashConsent& consent, std::span<const std::string> arguments,
                                   const CrashGateOverrides& overrides = {}) noexcept;
void stop_for_session() noexcept;
void shutdown(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) noexcept;
void capture_exception(const std::exception_ptr& failure) noexcept;

}  // namespace elvarin::core::crash
