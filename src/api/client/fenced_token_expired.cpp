// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/fenced_token_expired.h"

namespace elvarin::api {

FencedTokenExpiredError::FencedTokenExpiredError(const ElvarinAPIError& expiry, RejectionFence fence,
                                                 RefreshObservation observation)
    : TokenExpiredError(expiry.code(), expiry.status(), expiry.detail(), expiry.members()),
      fence_(fence),
      observation_(observation) {}

APIErrorPtr FencedTokenExpiredError::rebuild(std::string code, int status, std::optional<std::string> detail,
                                             ProblemMembers members) const {
  const TokenExpiredError parts(std::move(code), status, std::move(detail), std::move(members));
  return std::make_unique<FencedTokenExpiredError>(parts, fence_, observation_);
}

}  // namespace elvarin::api
