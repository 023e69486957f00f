// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "core/config/app_config.h"
#include "ui/history/history_view.h"
#include "window_logic/account_fence.h"

namespace elvarin::bench {

// History's providers for one signed-in, writable account and its own
// account-data lock.
inline ui::history::HistoryProviders history_providers() {
  ui::history::HistoryProviders p;
  static core::AppConfig fence_config;
  p.account_fence = std::make_shared<window_logic::AccountFence>(fence_config);
  p.acceptance_context = [] {
    return ui::history::AcceptanceContext(
        window_logic::AccountBinding{"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "https://api.elvarin.example"});
  };
  p.read_only = [] { return false; };
  return p;
}

}  // namespace elvarin::bench
