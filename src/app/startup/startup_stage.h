// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace elvarin::app {

// The closed sequence of start-up stages, in the order they are entered.
enum class StartupStage {
  // The stage a new StartupBoundary holds, so a failure before the first enter call counts as this
  // one.
  kQtImport,
  kQtApplication,
  kApplicationImports,
  kSingleInstance,
  kConfig,
  kPolicy,
  kTheme,
  kApplicationIcon,
  kCredentialVault,
  kEncryptedStore,
  kMainWindow,
  kEventLoop,
};

// Token parsing searches this array, so a new enumerator must also be added here, or its token is
// refused as unknown.
inline constexpr std::array<StartupStage, 12> kStartupStages = {
    StartupStage::kQtImport,       StartupStage::kQtApplication,   StartupStage::kApplicationImports,
    StartupStage::kSingleInstance, StartupStage::kConfig,          StartupStage::kPolicy,
    StartupStage::kTheme,          StartupStage::kApplicationIcon, StartupStage::kCredentialVault,
    StartupStage::kEncryptedStore, StartupStage::kMainWindow,      StartupStage::kEventLoop};

inline constexpr std::string_view kUnknownStartupStage = "Unknown desktop startup stage.";

// The view points to a string literal and stays valid for the whole run.
std::string_view to_token(StartupStage stage) noexcept;
std::optional<StartupStage> startup_stage_from_token(std::string_view token) noexcept;

}  // namespace elvarin::app
