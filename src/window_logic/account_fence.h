// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "core/config/app_config.h"
#include "window_logic/account_binding.h"

namespace elvarin::window_logic {

// The window's account-data lock with the run-time boundary flag, over the
// configuration the window owns. Work captures a snapshot when it starts and
// commits only while holding lock() and seeing worker_binding_is_current().
//
// The lock is re-entrant, so a holder may take a snapshot. Every change of
// the configuration's account fields happens under it. The configuration
// must outlive the fence and every writer built over it.
class AccountFence {
 public:
  // Content starts hidden until the first verification or sync says otherwise.
  explicit AccountFence(const core::AppConfig& config, bool cache_boundary_pending = true);

  std::recursive_mutex& lock() const noexcept { return lock_; }

  // Takes the lock.
  void set_cache_boundary_pending(bool pending);
  // As snapshot(): the flag as last read while another thread holds the lock.
  bool cache_boundary_pending() const;
  // Reads the binding again for later snapshots, unless another thread
  // holds the lock; writers of the account fields call it once they are done.
  void publish();

  // The current binding, or absent. While another thread holds the lock
  // (an erasure may hold it for seconds) this answers the binding as last
  // read instead of waiting, so the GUI thread never stalls on it: a change
  // under that holder is seen once it lets go, and every commit re-checks
  // under the lock anyway.
  std::optional<AccountBinding> snapshot() const;

  // Whether a captured pair is still current. The caller holds lock()
  // across this check and the commit that follows it.
  bool worker_binding_is_current(std::string_view account_id, std::string_view service_url) const;

 private:
  const core::AppConfig& config_;
  // Reads and publishes; the caller holds lock_.
  std::optional<AccountBinding> read_binding() const;

  mutable std::recursive_mutex lock_;
  bool cache_boundary_pending_;
  // The binding and flag as last read under lock_.
  mutable std::mutex published_mutex_;
  mutable std::optional<AccountBinding> published_;
  mutable bool published_pending_ = true;
};

}  // namespace elvarin::window_logic
