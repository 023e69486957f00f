// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "custody/custody_startup_lifecycle.h"
#include "pairing/store/pairing_secrets_startup.h"
#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::pairing {

// The custody start-up sequence's pairing part, in this order:
//   1. "pairing_controller_resume": the pairing controller's start-up resume
//      (absent until the controller exists: the hook then does nothing);
//   2. "pairing_ephemeral": the clean-up that tombstones, deletes, drains
//      deletion intents and prunes retention;
//   3. "pairing_ack_outbox": one delivery attempt per committed ack.
// The resume comes first so that it takes what it needs of an interrupted
// ceremony before the clean-up removes ended sessions; without the
// clean-up an interrupted ceremony would leave the ephemeral key and the
// sealed transfer at rest after sign-out. Each step's failure ends that
// step only (the next launch runs it again): custody's reconciliation,
// which protected export waits for, never fails because of pairing.
inline constexpr std::string_view kControllerResumeHook = "pairing_controller_resume";

using ControllerResume = std::function<void(const std::optional<std::string>& account_id)>;

void install_pairing_startup(custody::CustodyStartup& startup, std::shared_ptr<PairingSecretsStartup> hooks,
                             ControllerResume controller_resume = {});

struct PairingStartupSettings {
  // Default: PairingFiles::default_root().
  std::optional<std::filesystem::path> pairing_root;
  PairingSessionSecrets::Clock wall_clock;       // default: the system clock
  PairingSessionSecrets::Clock monotonic_clock;  // default: the monotonic clock
  PairingSecretsStartup::Sender sender;          // absent: no ack delivery
  ControllerResume controller_resume;
};

// The coordinator factory the custody start-up lifecycle takes: each
// coordinator is a CustodyStartup over the reconciled store, with the
// pairing store over that store's vault and the hooks above installed.
custody::CustodyStartupLifecycle::CoordinatorFactory pairing_coordinator_factory(PairingStartupSettings settings);

}  // namespace elvarin::pairing
