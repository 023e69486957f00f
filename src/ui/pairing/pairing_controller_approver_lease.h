// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pairing/approver/approver_session.h"

namespace elvarin::ui {

// The custody operation lease of one approver run. The ceremony gets it as
// its operation guard, so the lease a confirmation takes is this run's and
// nobody else's, and invalidating the run gives it back and refuses every
// later acquisition.
//
// Thread: any; one re-entrant lock makes acquisition and invalidation
// atomic with respect to each other. The guard is called under it.
class ApproverLease : public std::enable_shared_from_this<ApproverLease> {
 public:
  explicit ApproverLease(pairing::ApproverOperationGuard guard);

  // None once invalidated or when the guard refuses; the token is then held.
  std::optional<std::uint64_t> acquire(const std::string& account_id, std::string_view operation);
  // Gives the token back to the guard; forgets it when it is the held one.
  void release(const std::string& account_id, std::uint64_t token);
  // One-way: refuses every later acquisition and gives back the held token,
  // if any, unless `release_held` is false (a step still works under it;
  // the step's end gives it back).
  void invalidate(bool release_held = true);

  bool invalidated() const;
  std::optional<std::pair<std::string, std::uint64_t>> held() const;

  // The ceremony's operation guard over this lease (which it keeps alive).
  pairing::ApproverOperationGuard operation_guard();

 private:
  pairing::ApproverOperationGuard guard_;
  mutable std::recursive_mutex mutex_;
  std::optional<std::pair<std::string, std::uint64_t>> held_;  // guarded by mutex_
  bool invalidated_ = false;                                   // guarded by mutex_
};

}  // namespace elvarin::ui
