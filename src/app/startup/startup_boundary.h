// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/startup/startup_stage.h"

class QApplication;

namespace elvarin::app {

class AcceptedQuitCoordinator;
class DesktopWindow;

// The start-up state shared by the launcher and its failure reporter.
// Thread: the main (GUI) thread. Pointers are not owned.
struct StartupBoundary {
  // Sets the current stage; a token outside the closed set is refused with
  // core::ValueError(kUnknownStartupStage).
  void enter(std::string_view token);
  void enter(StartupStage stage) { stage_ = std::string(to_token(stage)); }
  const std::string& stage() const noexcept { return stage_; }

  QApplication* qt_app = nullptr;
  bool message_box = false;  // the toolkit's message boxes can be used
  bool force_exit = false;
  bool accepted_quit = false;
  std::shared_ptr<AcceptedQuitCoordinator> quit_coordinator;
  DesktopWindow* window = nullptr;

 private:
  std::string stage_ = std::string(to_token(StartupStage::kQtImport));
};

}  // namespace elvarin::app
