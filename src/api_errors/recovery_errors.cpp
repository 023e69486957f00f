// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/recovery_errors.h"

#include <algorithm>

#include "api_errors/from_problem.h"

namespace elvarin::api {

bool is_recovery_safe_code(std::string_view code) {
  if (is_known_code(code)) return true;
  return std::find(kRecoveryCopyCodes.begin(), kRecoveryCopyCodes.end(), code) != kRecoveryCopyCodes.end();
}

APIErrorPtr sanitized_recovery_error(const ElvarinAPIError& error) {
  std::string code = is_recovery_safe_code(error.code()) ? error.code() : std::string(kRecoveryCopyFailedCode);
  return error.rebuild(std::move(code), error.status(), std::nullopt, ProblemMembers{});
}

}  // namespace elvarin::api
