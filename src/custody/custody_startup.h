// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "custody/custody_store.h"
#include "custody/reconciliation.h"

namespace elvarin::custody {

// The once-per-launch coordinator of one account's custody start-up: it
// reconciles the account's staged installs, promotion evidence and pending
// erase (CustodyStore::reconcile_staged_installs), and once that result is
// ready runs the registered hooks, each once. A result that is not ready
// keeps every hook blocked for the coordinator's life.
//
// Thread: every call takes custody_lock() for its whole duration, so call
// it on the custody reconcile worker, never the GUI thread.
class CustodyStartup {
 public:
  // Called with the account the run is for (or nothing).
  using Hook = std::function<void(const std::optional<std::string>& account_id)>;

  // Without a store: a CustodyStore over create_custody_vault().
  explicit CustodyStartup(std::shared_ptr<CustodyStore> store = nullptr);

  const std::shared_ptr<CustodyStore>& store() const noexcept { return store_; }

  // Adds a named hook run after a ready reconciliation, in registration
  // order. An empty name or hook is "corrupt"; a repeated name, or any
  // registration once run has started, "record_changed".
  void register_hook(std::string name, Hook hook);

  // Reconciles once (the result is cached) and resumes the hooks not yet
  // completed. An invalid account id is "invalid_account_id"; a run inside a
  // hook, or for another account than the first run's, "record_changed"; a
  // failing hook raises its mapped code and leaves the rest for the next run.
  Reconciliation run(std::optional<std::string_view> account_id);

 private:
  std::shared_ptr<CustodyStore> store_;
  std::vector<std::pair<std::string, Hook>> hooks_;
  std::set<std::string> completed_;
  bool started_ = false;
  bool running_ = false;
  std::optional<std::string> account_;
  std::optional<Reconciliation> result_;
};

}  // namespace elvarin::custody
