// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/custody_startup_lifecycle.h"

#include <algorithm>
#include <ostream>
#include <utility>

#include "custody/active_account_custody_store.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_vault.h"
#include "custody/rotation_fence_host.h"

namespace elvarin::custody {

// The coordinator and vault factories get defaults, the store factory does not. An empty one is
// accepted here and surfaces as STORAGE_FAILURE in run_flight when a store first has to be built.
CustodyStartupLifecycle::CustodyStartupLifecycle(StoreFactory store_factory, CoordinatorFactory coordinator_factory,
                                                 VaultFactory vault_factory)
    : store_factory_(std::move(store_factory)),
      coordinator_factory_(coordinator_factory ? std::move(coordinator_factory)
                                               : CoordinatorFactory([](std::shared_ptr<CustodyStore> store) {
                                                   return std::make_shared<CustodyStartup>(std::move(store));
                                                 })),
      vault_factory_(vault_factory ? std::move(vault_factory) : VaultFactory(create_custody_vault)) {}

// The key under which generations_, in_flight_ and coordinator_account_ are kept and compared, so
// spellings that normalize to the same id share one generation and one coordinator.
std::string CustodyStartupLifecycle::account_key(std::string_view account_id) {
  try {
    return normalized_account_id(account_id);
  } catch (...) {
    // An id that cannot be normalized still keys its own results.
    return std::string(account_id);
  }
}

// Runs without mutex_ except for the short vault steps. Store and coordinator are the caller's
// local pointers: those passed in are reused, missing ones are built here, and reconcile decides
// under the mutex whether they are published.
CustodyStartupLifecycle::Outcome CustodyStartupLifecycle::run_flight(const std::string& account_id,
                                                                     std::shared_ptr<CustodyStore>& store,
                                                                     std::shared_ptr<CustodyStartup>& coordinator) {
  try {
    if (!store) {
      std::shared_ptr<security::KeyVault> vault = vault_handle();
      if (!vault) {
        vault = vault_factory_();
        if (!vault) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
        const std::lock_guard guard(mutex_);
        // The vault is kept as soon as it is open, whatever becomes of the flight, so a later
        // flight reuses it and drain() can wait on it. The first handle stored wins, and this
        // flight goes on with that one.
        if (!vault_) vault_ = vault;
        vault = vault_;
      }
      if (!store_factory_) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
      store = store_factory_(vault);
      if (!store) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
    }
    if (!coordinator) {
      coordinator = coordinator_factory_(store);
      if (!coordinator) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
    }
    return coordinator->run(account_id);
  } catch (const CustodyError& error) {
    return error.code();
  } catch (...) {
    // Whatever else failed is reported as storage, and nothing of it kept.
    return CustodyFailure::STORAGE_FAILURE;
  }
}

std::optional<ReconcileResult> CustodyStartupLifecycle::reconcile(std::optional<std::string_view> account_id) noexcept {
  try {
    if (!account_id) return std::nullopt;
    const std::string passed(*account_id);
    const std::string key = account_key(passed);
    std::uint64_t generation = 0;
    std::shared_ptr<CustodyStore> store;
    std::shared_ptr<CustodyStartup> coordinator;
    {
      const std::lock_guard guard(mutex_);
      if (running_) return std::nullopt;
      // operator[] creates the entry at 0 for a new account, so a release of every account that
      // arrives during the flight finds it and advances it.
      generation = generations_[key];
      store = store_;
      // A coordinator is bound to the first account it ran for and refuses others, so it is reused
      // only for the same key. The store has no such tie: after account A, a flight for B keeps
      // the store and gets a new coordinator.
      if (coordinator_account_ == key) coordinator = coordinator_;
      running_ = true;
      in_flight_ = key;
    }
    Outcome outcome = run_flight(passed, store, coordinator);
    std::shared_ptr<RotationFenceStore> fences;
    {
      const std::lock_guard guard(mutex_);
      running_ = false;
      in_flight_.reset();
      // A flight that started at generation 0 and finds 1 here was released meanwhile. Its result
      // is discarded and neither its store nor its coordinator is published.
      if (generations_[key] != generation) return std::nullopt;
      // A reconciliation that is not ready is published too. A failure code publishes nothing, so
      // a store or coordinator built in this flight is dropped and the next call builds another.
      if (std::holds_alternative<Reconciliation>(outcome)) {
        store_ = store;
        coordinator_ = std::move(coordinator);
        coordinator_account_ = key;
      }
      fences = rotation_fences_;
    }
    // Installed custody that already satisfies a raised fence lowers it before anything writes.
    if (std::holds_alternative<Reconciliation>(outcome) && std::get<Reconciliation>(outcome).ready()) {
      // Called after mutex_ is given up, on copies of the pointers, because this step must not run
      // under the lifecycle's mutex.
      reconcile_rotation_at_launch(store.get(), fences.get(), passed);
    }
    return ReconcileResult{passed, std::move(outcome)};
  } catch (...) {
    // Only allocation can fail out here; the flight is then simply lost.
    const std::lock_guard guard(mutex_);
    running_ = false;
    in_flight_.reset();
    return std::nullopt;
  }
}

void CustodyStartupLifecycle::release(std::optional<std::string_view> account_id) noexcept {
  try {
    const std::lock_guard guard(mutex_);
    std::optional<std::string> key;
    if (account_id) {
      key = account_key(*account_id);
      ++generations_[*key];
    } else {
      for (auto& [known, generation] : generations_) ++generation;
      // An account may be advanced twice, say from 0 to 2. That does no harm, because reconcile
      // only tests whether the number differs from the one it started with.
      if (coordinator_account_) ++generations_[*coordinator_account_];
      if (in_flight_) ++generations_[*in_flight_];
    }
    // Moving out of an optional leaves it engaged with a moved-from string, so the explicit reset
    // below is what makes the account read as none.
    const std::optional<std::string> dropped = std::move(coordinator_account_);
    coordinator_.reset();
    coordinator_account_.reset();
    // The coordinator goes on every release, the store only on some. After A was reconciled,
    // release(A) keeps the store for A's next coordinator, while release(B) or a release of every
    // account drops it.
    if (!(key && key == dropped)) store_.reset();
  } catch (...) {
    // Allocating a generation failed: nothing else can have changed.
  }
}

std::shared_ptr<CustodyStore> CustodyStartupLifecycle::reconciled_store(std::string_view account_id) const {
  const std::string key = account_key(account_id);
  const std::lock_guard guard(mutex_);
  // A store kept by release() is not handed out, because coordinator_account_ is then empty and
  // matches no key. The caller gets shared ownership, so a later release does not destroy the
  // store under it.
  return coordinator_account_ == key ? store_ : nullptr;
}

std::shared_ptr<security::KeyVault> CustodyStartupLifecycle::vault_handle() const {
  const std::lock_guard guard(mutex_);
  return vault_;
}

void CustodyStartupLifecycle::drain(std::chrono::steady_clock::duration timeout) noexcept {
  try {
    // The handle is copied first so that the wait happens outside mutex_; otherwise the other
    // accessors would block for up to the whole timeout.
    const std::shared_ptr<security::KeyVault> vault = vault_handle();
    if (!vault) return;
    (void)vault->drain(std::max(timeout, std::chrono::steady_clock::duration::zero()));
  } catch (...) {
    // The quit goes on whatever the vault answers.
  }
}

void CustodyStartupLifecycle::set_pairing_resume(PairingResume resume) {
  const std::lock_guard guard(mutex_);
  pairing_resume_ = std::move(resume);
}

CustodyStartupLifecycle::PairingResume CustodyStartupLifecycle::pairing_resume() const {
  // Returns a copy, so the caller invokes the callback without holding mutex_. The lifecycle only
  // stores it; reconcile does not call it.
  const std::lock_guard guard(mutex_);
  return pairing_resume_;
}

void CustodyStartupLifecycle::set_rotation_fence_store(std::shared_ptr<RotationFenceStore> fences) {
  const std::lock_guard guard(mutex_);
  rotation_fences_ = std::move(fences);
}

std::shared_ptr<RotationFenceStore> CustodyStartupLifecycle::rotation_fence_store() const {
  const std::lock_guard guard(mutex_);
  return rotation_fences_;
}

std::ostream& operator<<(std::ostream& out, const CustodyStartupLifecycle& /*lifecycle*/) {
  return out << "<CustodyStartupLifecycle>";
}

std::shared_ptr<CustodyStore> default_store_factory(std::shared_ptr<security::KeyVault> vault) {
  return std::make_shared<ActiveAccountCustodyStore>(std::move(vault));
}

}  // namespace elvarin::custody
