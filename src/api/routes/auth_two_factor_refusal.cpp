// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_two_factor_refusal.h"

#include <typeinfo>

namespace elvarin::api {

APIErrorPtr rebuild_two_factor_refusal(const ElvarinAPIError& refusal, std::string_view path) {
  // from_problem gives the base type exactly for codes it does not know.
  const bool specific = typeid(refusal) != typeid(ElvarinAPIError);
  std::optional<std::string> detail;
  if (refusal.code() == "invalid_request" && path == "/v1/me/reauthenticate") {
    detail = std::string(kPasswordDidNotWork);
  }
  ProblemMembers members;
  members.retry_after = refusal.retry_after();
  if (specific && refusal.code().starts_with("two_factor_")) members.extensions = refusal.extensions();
  if (!specific) {
    return std::make_unique<ElvarinAPIError>(std::string(kTwoFactorFailedCode), refusal.status(), std::move(detail),
                                             std::move(members));
  }
  return refusal.rebuild(refusal.code(), refusal.status(), std::move(detail), std::move(members));
}

}  // namespace elvarin::api
