// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/copy/copy_table.h"

namespace elvarin::sealing {

// The wording of the first-run protection screens, looked up before the
// shared copy table.
extern const core::CopyTable FIRST_RUN_COPY;

// The texts of one page and whether its action may be offered.
struct CopySurface {
  std::vector<std::string> texts;
  bool action_enabled = false;
  bool retry = true;

  friend bool operator==(const CopySurface&, const CopySurface&) = default;
};

// The text of `key`: none for a key awaiting legal wording or one neither
// table holds. Never raises.
std::optional<std::string_view> first_run_copy(std::string_view key);

// The texts of every key, action enabled, when at least one key was given
// and every one has a non-empty text; otherwise the checking texts with the
// action disabled, so a page with missing wording offers nothing.
CopySurface copy_surface(std::initializer_list<std::string_view> keys);
CopySurface copy_surface(const std::vector<std::string_view>& keys);

}  // namespace elvarin::sealing
