// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/two_factor_errors.h"

#include <algorithm>

namespace elvarin::api {
namespace {

core::json::Value safe_extensions(const core::json::Value& given) {
  auto out = core::json::Value::object();
  if (!given.is_object()) return out;
  const auto reason = given.find("reason");
  if (reason != given.end() && reason->is_string()) {
    const auto& text = reason->get_ref<const std::string&>();
    if (std::find(kTwoFactorSafeReasons.begin(), kTwoFactorSafeReasons.end(), text) != kTwoFactorSafeReasons.end()) {
      out["reason"] = text;
    }
  }
  // An absent count stays absent; only a plain integer 0..5 is kept.
  const auto attempts = given.find("attempts_remaining");
  if (attempts != given.end() && attempts->is_number_integer()) {
    const bool in_range = attempts->is_number_unsigned()
                              ? attempts->get<std::uint64_t>() <= 5
                              : (attempts->get<std::int64_t>() >= 0 && attempts->get<std::int64_t>() <= 5);
    if (in_range) out["attempts_remaining"] = *attempts;
  }
  return out;
}

}  // namespace

TwoFactorError::TwoFactorError(std::string_view fixed_code, int status, const ProblemMembers& members)
    : ElvarinAPIError(
          std::string(fixed_code), status, std::nullopt,
          ProblemMembers{std::nullopt, std::nullopt, std::nullopt, std::nullopt, safe_extensions(members.extensions)}) {
}

}  // namespace elvarin::api
