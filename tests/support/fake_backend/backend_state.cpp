// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/backend_state.h"

#include <utility>

namespace elvarin::test_support::fake_backend {

void BackendState::put_pairing_session(const std::string& id, core::json::Value session) {
  std::lock_guard lock(pairing_mutex_);
  pairing_sessions_[id] = std::move(session);
}

std::optional<core::json::Value> BackendState::pairing_session(const std::string& id) const {
  std::lock_guard lock(pairing_mutex_);
  const auto found = pairing_sessions_.find(id);
  if (found == pairing_sessions_.end()) return std::nullopt;
  return found->second;
}

std::string BackendState::require_bearer(const RouteRequest& request) const {
  const auto check = accounts_.check_bearer(request.request);
  switch (check.state) {
    case AccountStore::Bearer::kValid:
      return check.account_id;
    case AccountStore::Bearer::kExpired:
      throw RouteAnswer(problem_response(401, "token_expired", "Token expired", "The access token has expired."));
    case AccountStore::Bearer::kInvalid:
      break;
  }
  throw RouteAnswer(problem_response(401, "invalid_token", "Invalid token", "The access token is not valid."));
}

}  // namespace elvarin::test_support::fake_backend
