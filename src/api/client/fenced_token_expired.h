// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

#include "api/session/refresh_records.h"
#include "api_errors/problem_errors.h"

namespace elvarin::api {

// The generation a refused token belonged to.
struct RejectionFence {
  std::uint64_t boundary = 0;
  std::uint64_t revision = 0;
};

// A token expiry met by a read-only client, which never refreshes itself:
// it carries what the host needs to recover on an ordinary clone
// (recover_read_only_expiry): the generation the refused request ran under
// and the refresh bookkeeping the request saw when it began.
class FencedTokenExpiredError : public TokenExpiredError {
 public:
  FencedTokenExpiredError(const ElvarinAPIError& expiry, RejectionFence fence, RefreshObservation observation);

  const RejectionFence& rejection_fence() const noexcept { return fence_; }
  const RefreshObservation& refresh_observation() const noexcept { return observation_; }

  std::string_view type_token() const noexcept override { return "TokenExpiredError"; }
  APIErrorPtr rebuild(std::string code, int status, std::optional<std::string> detail,
                      ProblemMembers members) const override;

 protected:
  void throw_self() const override { throw *this; }

 private:
  RejectionFence fence_;
  RefreshObservation observation_;
};

}  // namespace elvarin::api
