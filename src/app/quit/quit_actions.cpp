// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/quit/quit_actions.h"

#include "ui_kit/capture_check.h"

namespace elvarin::app {

AcceptedQuitController::TeardownAction credentials_drain_action(
    std::shared_ptr<security::KeyVault> vault, std::function<void(std::chrono::steady_clock::duration)> drain_custody) {
  if (!vault && !drain_custody) return {};
  return
      [vault = std::move(vault), drain_custody = std::move(drain_custody)](const AcceptedQuitCoordinator& coordinator) {
        const bool drained = vault ? vault->drain(coordinator.remaining()) : true;
        if (drain_custody) drain_custody(coordinator.remaining());
        return drained;
      };
}

AcceptedQuitController::TeardownAction capture_checks_cancel_action(ui::CaptureCheckRegistry& registry) {
  return [&registry](const AcceptedQuitCoordinator& coordinator) {
    return registry.cancel_all(std::chrono::steady_clock::now() + coordinator.remaining());
  };
}

}  // namespace elvarin::app
