// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/two_factor/two_factor_state.h"

#include <array>
#include <utility>

#include "core/error.h"

namespace elvarin::api {
namespace {

// Maps flow states to their text tokens and back through one table, so both directions stay in
// step. A new enumerator needs a row here and a larger array size.
constexpr std::array<std::pair<TwoFactorState, std::string_view>, 9> kTokens = {{
    {TwoFactorState::idle, "idle"},
    {TwoFactorState::off, "off"},
    {TwoFactorState::on, "on"},
    {TwoFactorState::pending, "pending"},
    {TwoFactorState::scan, "scan"},
    {TwoFactorState::password, "password"},
    {TwoFactorState::mfa, "mfa"},
    {TwoFactorState::unavailable, "unavailable"},
    {TwoFactorState::closed, "closed"},
}};

}  // namespace

std::string_view to_token(TwoFactorState state) noexcept {
  for (const auto& [value, token] : kTokens) {
    if (value == state) return token;
  }
  // Reached for a value that has no row; being noexcept, the function falls back to a token where
  // the reverse lookup throws.
  return "idle";
}

TwoFactorState two_factor_state_from_token(std::string_view token) {
  for (const auto& [value, name] : kTokens) {
    if (name == token) return value;
  }
  throw core::ValueError("Unknown two-factor state.");
}

}  // namespace elvarin::api
