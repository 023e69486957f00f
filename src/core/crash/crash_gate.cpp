// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/crash_gate.h"

#include <algorithm>
#include <thread>

#include "core/crash/consent_aware_transport.h"
#include "core/crash/dsn.h"
#include "core/crash/event_only_transport.h"
#include "core/thread_role.h"
#include "core/version.h"
#include "elvarin/build_settings.h"

namespace elvarin::core::crash {
namespace {

// Decides whether crash reporting may run and owns the one client that results. start checks its
// conditions, then builds a chain from the inside out: network leg, queue, event filter, client.
// The stopped flag is shared by the gate and that chain, while mutex_ guards the active client,
// the library details and the replaceable network factory. Stopping sets the flag first and only
// then takes the client out and closes it. The free functions at the end forward to one
// process-wide gate.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

Platform current_platform() noexcept {
#if defined(_WIN32)
  return Platform::windows;
#elif defined(__APPLE__)
  return Platform::macos;
#else
  return Platform::other;
#endif
}

CrashGate::CrashGate(CrashGateEnvironment environment) : environment_(std::move(environment)) {}

std::shared_ptr<CrashClient> CrashGate::start(const CrashConsent& consent, std::span<const std::string> arguments,
                                              const CrashGateOverrides& overrides) noexcept {
  try {
    // An override replaces the real value in both directions: it can let start go on elsewhere, or
    // refuse on Windows.
    if (overrides.platform.value_or(current_platform()) != Platform::windows) return nullptr;
    if (!overrides.packaged.value_or(build::kPackagedBuild)) return nullptr;
    if (stopped() || !consent.crash_reports_enabled || !consent.diagnostics_server_enabled) return nullptr;
    if (std::find(arguments.begin(), arguments.end(), kFrozenSmokeArgument) != arguments.end()) return nullptr;

    // Held until the client is stored, so two concurrent starts give one client. The version
    // function and the network factory run under this lock; neither may call back into a gate
    // method that locks mutex_, since a std::mutex cannot be locked twice by one thread.
    std::lock_guard lock(mutex_);
    if (active_) return active_;

    // The first source that is set wins, even when it is blank: an override of two spaces trims to
    // nothing and leaves reporting off instead of falling back to the build's DSN.
    const std::string dsn_text = trimmed(overrides.dsn            ? *overrides.dsn
                                         : environment_.build_dsn ? *environment_.build_dsn
                                                                  : std::string(sentry_dsn()));
    if (dsn_text.empty()) return nullptr;

    const std::string version = environment_.version ? environment_.version() : current_version();
    // Set before the DSN is parsed and the network leg is built, so library_info() can have a
    // value although start returned null.
    library_ = LibraryInfo{std::string(kCrashLibraryName), version};

    // A malformed DSN throws here; the catch below turns that into null, with active_ still empty,
    // so a later start can try again.
    const Dsn dsn = Dsn::parse(dsn_text);
    const CrashTransportFactory& factory = overrides.transport ? overrides.transport : environment_.network;
    if (!factory) return nullptr;
    std::unique_ptr<CrashTransport> network = factory(dsn);
    if (!network) return nullptr;

    const WallClock& wall = environment_.wall != nullptr ? *environment_.wall : system_wall_clock();
    ReportFlags flags;
    // The client and both transports get this same flag object, not a copy of its value. A stop
    // that arrives while start is still building therefore reaches the new client too.
    flags.stopped = flags_stopped_;
    auto queue = std::make_shared<ConsentAwareTransport>(std::move(network), flags);
    auto events = std::make_shared<EventOnlyTransport>(queue, flags, wall);

    CrashClientOptions options;
    options.release = std::string(kReleasePrefix) + version;
    options.library = *library_;
    options.paths = environment_.paths ? *environment_.paths : TrustedPathRule::for_this_build();
    options.wall = &wall;
    active_ = std::make_shared<CrashClient>(std::move(options), flags, std::move(events));
    return active_;
  } catch (...) {
    return nullptr;  // a client that cannot be built leaves reporting off
  }
}

void CrashGate::stop_for_session() noexcept {
  // Stored before the lock is taken, so captures are refused at once even if start is holding the
  // mutex.
  flags_stopped_->store(true);
  std::shared_ptr<CrashClient> client;
  {
    std::lock_guard lock(mutex_);
    // Taking the client out under the lock lets only one of several concurrent stops close it; the
    // others find null and return.
    client = std::move(active_);
    active_.reset();
  }
  if (!client) return;
  client->cancel();
  try {
    // The lambda holds its own reference, so the client stays alive until close returns, however
    // early this function ends.
    std::thread([client] {
      ThreadRole::set_current(kCloseThreadName);
      client->close(std::chrono::milliseconds{0});
    }).detach();
  } catch (...) {
    client->close(std::chrono::milliseconds{0});  // no thread to spare: closing never blocks anyway
  }
}

void CrashGate::shutdown(std::optional<std::chrono::steady_clock::time_point>) noexcept { stop_for_session(); }

void CrashGate::capture_exception(const std::exception_ptr& failure) noexcept {
  if (stopped()) return;
  // Works on its own reference with the lock released, so building a report does not hold up a
  // stop on another thread.
  std::shared_ptr<CrashClient> client = active_client();
  if (client) client->capture_exception(failure);
}

std::shared_ptr<CrashClient> CrashGate::active_client() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::optional<LibraryInfo> CrashGate::library_info() const {
  std::lock_guard lock(mutex_);
  return library_;
}

// Takes effect at the next start that builds a client; one already active keeps the leg it was
// built with.
void CrashGate::set_network(CrashTransportFactory network) {
  std::lock_guard lock(mutex_);
  environment_.network = std::move(network);
}

CrashGate& CrashGate::process() {
  static CrashGate* gate = new CrashGate();  // lives until _exit; report threads may outlive main
  return *gate;
}

std::shared_ptr<CrashClient> start(const CrashConsent& consent, std::span<const std::string> arguments,
                                   const CrashGateOverrides& overrides) noexcept {
  return CrashGate::process().start(consent, arguments, overrides);
}

void stop_for_session() noexcept { CrashGate::process().stop_for_session(); }

void shutdown(std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
  CrashGate::process().shutdown(deadline);
}

void capture_exception(const std::exception_ptr& failure) noexcept { CrashGate::process().capture_exception(failure); }

}  // namespace elvarin::core::crash
