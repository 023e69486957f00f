// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::api {

struct TwoFactorCopyEntry {
  std::string_view key;
  std::string text;
};

inline constexpr std::size_t kTwoFactorCopySize = 46;

// The user-visible texts of the two-factor and password step-up dialogs and
// the sign-in dialog's lost-authenticator line. "attempts_remaining" is a
// template with the placeholder "{n}"; it begins with a blank so that it can
// follow "code_invalid". Filled in during static initialisation (two texts
// carry the build's support address), so not for other static initialisers.
extern const std::array<TwoFactorCopyEntry, kTwoFactorCopySize> TWO_FACTOR_COPY;

// The text of one key; core::KeyError "Unknown two-factor copy key." for a
// key not in the table. The view refers to static storage.
std::string_view two_factor_copy(std::string_view key);

// "attempts_remaining" with its placeholder filled: " 3 tries left.".
std::string attempts_remaining_copy(std::int64_t tries_left);

// The text for a refusal of two-factor setup: "sign_in_method" gives
// "unavailable", "organization_managed" "unavailable_organization", any
// other reason or none "unavailable_settings".
std::string_view unavailable_copy(std::optional<std::string_view> reason);

}  // namespace elvarin::api
