// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "custody/custody_startup.h"
#include "custody/custody_store.h"
#include "custody/custody_vocabulary.h"
#include "custody/reconciliation.h"
#include "custody/rotation_fence_store.h"
#include "security/key_vault.h"

namespace elvarin::custody {

// One reconciliation's answer: the account id exactly as the caller passed
// it, and the reconciliation (ready or not) or the failure code.
struct ReconcileResult {
  std::string account_id;
  std::variant<Reconciliation, CustodyFailure> outcome;
};

// The launch-wide owner of custody start-up. It opens the launch's one
// custody vault handle on the first reconciliation's worker, builds the
// store and a coordinator there, runs at most one reconciliation at a time,
// binds each result to the account's generation so that a result taken
// before a release is dropped, lends the vault handle to the other custody
// users and lets the quit path wait for the vault's outstanding call. It
// never raises and logs nothing.
//
// Thread: reconcile() runs on a worker (it takes the custody lock through
// the store and coordinator). Construction, release, reconciled_store,
// vault_handle, drain and the pairing-resume accessors take only the
// lifecycle's own mutex, which is never held across a vault call, the
// custody lock or the coordinator: they are safe on any thread, the GUI
// thread and the quit path included.
class CustodyStartupLifecycle {
 public:
  using StoreFactory = std::function<std::shared_ptr<CustodyStore>(std::shared_ptr<security::KeyVault> vault)>;
  using CoordinatorFactory = std::function<std::shared_ptr<CustodyStartup>(std::shared_ptr<CustodyStore> store)>;
  using VaultFactory = std::function<std::shared_ptr<security::KeyVault>()>;
  // Resumes pending pairing for an account after a ready reconciliation.
  using PairingResume = std::function<void(const std::string& account_id)>;

  // Stores the factories and touches no vault and no store. Defaults: a
  // CustodyStartup per coordinator, create_custody_vault for the vault.
  explicit CustodyStartupLifecycle(StoreFactory store_factory, CoordinatorFactory coordinator_factory = {},
                                   VaultFactory vault_factory = {});
  CustodyStartupLifecycle(const CustodyStartupLifecycle&) = delete;
  CustodyStartupLifecycle& operator=(const CustodyStartupLifecycle&) = delete;

  // Nothing for no account, while another reconciliation runs (busy), or
  // when the account was released meanwhile (superseded); otherwise the
  // result, every failure inside turned into its code ("storage_failure"
  // for anything that is not a CustodyError).
  std::optional<ReconcileResult> reconcile(std::optional<std::string_view> account_id) noexcept;
  // Invalidates the results of that account, or of every account. Never
  // blocks; closes nothing and deletes nothing.
  void release(std::optional<std::string_view> account_id = std::nullopt) noexcept;
  // The store whose reconciliation for the account completed, or null.
  std::shared_ptr<CustodyStore> reconciled_store(std::string_view account_id) const;
  // The custody vault this launch opened, or null.
  std::shared_ptr<security::KeyVault> vault_handle() const;
  // Waits up to `timeout` (negative counts as zero) for the vault's
  // outstanding call; without a vault, returns at once.
  void drain(std::chrono::steady_clock::duration timeout) noexcept;

  void set_pairing_resume(PairingResume resume);
  PairingResume pairing_resume() const;

  // The fence store a ready reconciliation clears a satisfied rotation
  // fence in (reconcile_rotation_at_launch, on the reconcile worker, before
  // reconcile answers and so before pairing resumes). None: no fence step.
  void set_rotation_fence_store(std::shared_ptr<RotationFenceStore> fences);
  std::shared_ptr<RotationFenceStore> rotation_fence_store() const;

 private:
  using Outcome = std::variant<Reconciliation, CustodyFailure>;

  // The normalized id, or the text itself when it cannot be normalized.
  static std::string account_key(std::string_view account_id);
  Outcome run_flight(const std::string& account_id, std::shared_ptr<CustodyStore>& store,
                     std::shared_ptr<CustodyStartup>& coordinator);

  StoreFactory store_factory_;
  CoordinatorFactory coordinator_factory_;
  VaultFactory vault_factory_;

  mutable std::mutex mutex_;
  PairingResume pairing_resume_;
  std::shared_ptr<RotationFenceStore> rotation_fences_;
  std::shared_ptr<security::KeyVault> vault_;
  bool running_ = false;
  std::optional<std::string> in_flight_;
  std::shared_ptr<CustodyStore> store_;
  std::shared_ptr<CustodyStartup> coordinator_;
  std::optional<std::string> coordinator_account_;
  std::map<std::string, std::uint64_t> generations_;
};

// "<CustodyStartupLifecycle>", and nothing else.
std::ostream& operator<<(std::ostream& out, const CustodyStartupLifecycle& lifecycle);

// The store factory the main window passes: an ActiveAccountCustodyStore
// over the vault, with no active-account source and the default checkpoints
// folder.
std::shared_ptr<CustodyStore> default_store_factory(std::shared_ptr<security::KeyVault> vault);

}  // namespace elvarin::custody
