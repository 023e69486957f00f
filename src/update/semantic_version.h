// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::update {

// The release version grammar: three dot-separated numbers without leading
// zeros ("0" itself allowed), optionally "-" and a pre-release of one or
// more ASCII letters, digits, "." or "-". No build metadata. Numbers may be
// of any length. Pure; any thread.
bool is_semantic_version(std::string_view text) noexcept;

// True only when candidate is a strict upgrade of current. A release sorts
// above its own pre-releases; pre-release identifiers compare one by one,
// digits-only ones numerically and below the others, the others without
// regard to letter case; a longer pre-release with an equal prefix is
// higher. Either text outside the grammar: core::ValueError
// "Invalid semantic version: '<text>'.". Pure; any thread.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace elvarin::update
