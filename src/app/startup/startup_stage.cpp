// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/startup/startup_stage.h"

namespace elvarin::app {

// Maps start-up stages to text tokens and back. The switch is the single table of names, and
// parsing compares against its results, so the two directions cannot disagree.
std::string_view to_token(StartupStage stage) noexcept {
  switch (stage) {
    case StartupStage::kQtImport:
      return "qt_import";
    case StartupStage::kQtApplication:
      return "qt_application";
    case StartupStage::kApplicationImports:
      return "application_imports";
    case StartupStage::kSingleInstance:
      return "single_instance";
    case StartupStage::kConfig:
      return "config";
    case StartupStage::kPolicy:
      return "policy";
    case StartupStage::kTheme:
      return "theme";
    case StartupStage::kApplicationIcon:
      return "application_icon";
    case StartupStage::kCredentialVault:
      return "credential_vault";
    case StartupStage::kEncryptedStore:
      return "encrypted_store";
    case StartupStage::kMainWindow:
      return "main_window";
    case StartupStage::kEventLoop:
      return "event_loop";
  }
  // Reached only by a value that is no enumerator, such as one made by a cast.
  return "qt_import";
}

std::optional<StartupStage> startup_stage_from_token(std::string_view token) noexcept {
  for (StartupStage stage : kStartupStages) {
    // The match is exact and case-sensitive: "config" gives kConfig, while "Config" gives none.
    if (to_token(stage) == token) return stage;
  }
  return std::nullopt;
}

}  // namespace elvarin::app
