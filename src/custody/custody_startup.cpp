// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_startup.h"

#include <mutex>

#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_store_failures.h"
#include "custody/custody_vault.h"

namespace elvarin::custody {
namespace {

std::shared_ptr<CustodyStore> store_or_default(std::shared_ptr<CustodyStore> store) {
  if (store) return store;
  return std::make_shared<CustodyStore>(create_custody_vault());
}

}  // namespace

CustodyStartup::CustodyStartup(std::shared_ptr<CustodyStore> store) {
  // Held while the default store is built, and the CustodyStore constructor takes the same lock
  // again, so custody_lock() has to be re-entrant.
  const std::lock_guard guard(custody_lock());
  store_ = store_or_default(std::move(store));
}

void CustodyStartup::register_hook(std::string name, Hook hook) {
  const std::lock_guard guard(custody_lock());
  if (name.empty() || !hook) throw CustodyError(CustodyFailure::CORRUPT);
  if (started_) throw CustodyError(CustodyFailure::RECORD_CHANGED);
  for (const auto& registered : hooks_) {
    if (registered.first == name) throw CustodyError(CustodyFailure::RECORD_CHANGED);
  }
  hooks_.emplace_back(std::move(name), std::move(hook));
}

Reconciliation CustodyStartup::run(std::optional<std::string_view> account_id) {
  std::optional<std::string> account;
  // Normalizing first means an invalid id throws before started_ or account_ is touched.
  if (account_id) account = normalized_account_id(*account_id);
  const std::lock_guard guard(custody_lock());
  // The re-entrant lock lets a hook on this thread call run() again; running_ is what refuses it.
  if (running_ || (started_ && account_ != account)) throw CustodyError(CustodyFailure::RECORD_CHANGED);
  started_ = true;
  account_ = account;
  running_ = true;
  // Cleared however the run ends, so a later run can resume.
  struct Running {
    bool& flag;
    ~Running() { flag = false; }
  } running{running_};
  // Cached only when the call returns. If it throws, result_ stays empty and the next run
  // reconciles again.
  if (!result_) result_ = store_->reconcile_staged_installs(account);
  if (result_->ready()) {
    for (const auto& entry : hooks_) {
      if (completed_.contains(entry.first)) continue;
      map_custody_failures([&] { entry.second(account); });
      // Recorded only after the hook returned. With hooks a, b and c, if b throws, the next run
      // skips a, repeats b and then reaches c.
      completed_.insert(entry.first);
    }
  }
  return *result_;
}

}  // namespace elvarin::custody
