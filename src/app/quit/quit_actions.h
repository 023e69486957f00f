// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/quit/accepted_quit_controller.h"
#include "security/key_vault.h"

namespace elvarin::ui {
class CaptureCheckRegistry;
}  // namespace elvarin::ui

namespace elvarin::app {

// The accepted quit's credential drain: the main vault first, then the
// custody vault, each given what is left of the quit's time. Empty when
// there is nothing to drain. Answers whether the main vault drained.
AcceptedQuitController::TeardownAction credentials_drain_action(
    std::shared_ptr<security::KeyVault> vault, std::function<void(std::chrono::steady_clock::duration)> drain_custody);

// The accepted quit's first journal step: every live capture check stops
// reading, so no reader outlives the journals it reads. Answers whether no
// read was still in progress when the quit's time ran out.
AcceptedQuitController::TeardownAction capture_checks_cancel_action(ui::CaptureCheckRegistry& registry);

}  // namespace elvarin::app
