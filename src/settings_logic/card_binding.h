// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::settings_logic {

// The account a card's read or link request started for. client is the
// identity of the page's client object, compared and never followed.
struct CardBinding {
  std::string email;
  const void* client = nullptr;
  std::optional<std::uint64_t> boundary;  // the client's credential boundary
  std::uint64_t epoch = 0;                // the page's account-content epoch

  friend bool operator==(const CardBinding&, const CardBinding&) = default;
};

// The binding the page holds now; none without an e-mail or a client.
std::optional<CardBinding> card_binding(std::string_view auth_email, const void* client,
                                        std::optional<std::uint64_t> boundary, std::uint64_t epoch);

// What the page and card hold at the moment of the check.
struct CardNow {
  std::uint64_t generation = 0;
  const std::optional<CardBinding>& held;
  std::string_view auth_email;
  std::optional<std::uint64_t> boundary;
  std::uint64_t epoch = 0;
};

// A job of job_generation for job_binding may still apply: same generation,
// the card still holds that binding, and the e-mail, boundary and epoch have
// not moved.
bool binding_is_current(std::uint64_t job_generation, const CardBinding& job_binding, const CardNow& now);

}  // namespace elvarin::settings_logic
