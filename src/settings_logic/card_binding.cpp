// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "settings_logic/card_binding.h"

namespace elvarin::settings_logic {

std::optional<CardBinding> card_binding(std::string_view auth_email, const void* client,
                                        std::optional<std::uint64_t> boundary, std::uint64_t epoch) {
  if (auth_email.empty() || client == nullptr) return std::nullopt;
  return CardBinding{std::string(auth_email), client, boundary, epoch};
}

bool binding_is_current(std::uint64_t job_generation, const CardBinding& job_binding, const CardNow& now) {
  return job_generation == now.generation && now.held == job_binding && job_binding.email == now.auth_email &&
         job_binding.boundary == now.boundary && job_binding.epoch == now.epoch;
}

}  // namespace elvarin::settings_logic
