// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_startup_install.h"

#include <chrono>
#include <utility>

#include "custody/custody_startup.h"
#include "custody/custody_store.h"

namespace elvarin::pairing {
namespace {

double system_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pairing's part of the launch never fails custody's: a failing pairing
// step ends only itself (the next launch runs it again), and custody's
// reconciliation, protected export included, stands.
custody::CustodyStartup::Hook contained(std::function<void(const std::optional<std::string>&)> step) {
  return [step = std::move(step)](const std::optional<std::string>& account) {
    try {
      step(account);
    } catch (...) {
      // What is durable stays so; the rest is the next launch's.
    }
  };
}

}  // namespace

void install_pairing_startup(custody::CustodyStartup& startup, std::shared_ptr<PairingSecretsStartup> hooks,
                             ControllerResume controller_resume) {
  startup.register_hook(std::string(kControllerResumeHook),
                        contained([resume = std::move(controller_resume)](const std::optional<std::string>& account) {
                          if (resume) resume(account);
                        }));
  startup.register_hook(
      std::string(PairingSecretsStartup::kEphemeralHook),
      contained([hooks](const std::optional<std::string>& account) { hooks->pairing_ephemeral(account); }));
  startup.register_hook(
      std::string(PairingSecretsStartup::kAckOutboxHook),
      contained([hooks](const std::optional<std::string>& account) { hooks->flush_ack_outbox(account); }));
}

custody::CustodyStartupLifecycle::CoordinatorFactory pairing_coordinator_factory(PairingStartupSettings settings) {
  if (!settings.wall_clock) settings.wall_clock = system_seconds;
  if (!settings.monotonic_clock) settings.monotonic_clock = monotonic_seconds;
  return [settings = std::move(settings)](std::shared_ptr<custody::CustodyStore> store) {
    auto startup = std::make_shared<custody::CustodyStartup>(store);
    PairingSessionSecrets::Options options;
    options.pairing_root = settings.pairing_root;
    options.wall_clock = settings.wall_clock;
    options.monotonic_clock = settings.monotonic_clock;
    auto secrets = std::make_shared<PairingSessionSecrets>(startup->store()->vault(), std::move(options));
    install_pairing_startup(
        *startup, std::make_shared<PairingSecretsStartup>(std::move(secrets), startup->store(), settings.sender),
        settings.controller_resume);
    return startup;
  };
}

}  // namespace elvarin::pairing
