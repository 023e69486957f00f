// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <mutex>

#include "core/config/app_config.h"
#include "sync/sync_ports.h"
#include "ui/window/main_window_save_order.h"
#include "window_logic/account_fence.h"

namespace elvarin::ui {

// The configuration one sync pass works on. The GUI thread owns the
// window's record, so the pass never touches it outside the account-data
// lock: it runs on a copy taken at admission, and the GUI thread writes the
// fields the pass changed back when the pass ends.
//
// A field changes hands only when the window left it alone meanwhile; a
// change the window made during the pass wins (a sign-out during the pass
// must not be undone by the pass's older view).
class SyncPassConfig {
 public:
  // GUI thread, under the account-data lock (taken here).
  SyncPassConfig(const core::AppConfig& window_config, std::recursive_mutex& lock);

  // The copy the coordinator reads and writes. Pass thread.
  core::AppConfig& pass() noexcept { return pass_; }
  const core::AppConfig& pass() const noexcept { return pass_; }

  // Outermost lock level on the pass thread: the window's binding fields
  // (owner, service, clean-up and transition markers), when the window has
  // changed them since admission, replace the pass's, so the coordinator's
  // binding check sees the change. The window changes those fields only
  // under the lock, so reading them here is safe.
  void adopt_window_binding(const core::AppConfig& window_config);

  // GUI thread, under the lock: writes back every field the pass changed
  // and the window did not; nothing when the window's binding fields moved
  // since admission. True when anything was written.
  bool apply_to(core::AppConfig& window_config) const;

  // Pass thread, under the lock: what the pass's save writes over `saved`,
  // the window's record as last saved (null: none saved yet, the pass's
  // copy as it is). The same merge as apply_to, except that the pass's
  // changes win, so a marker it raised is on disk when its save returns.
  // When the window's binding moved since admission, the saved record
  // stands, with only the pass's erasure markers raised over it, so an
  // erasure the pass began is done again.
  core::AppConfig merged_over(const core::AppConfig* saved, const core::AppConfig& window_config) const;
  // Pass thread: the erasure markers the pass raised since admission and
  // still holds raised.
  ConfigSaveOrder::RaisedMarkers raised_markers() const noexcept;

 private:
  core::AppConfig admitted_;
  core::AppConfig pass_;
  // The window's binding replaced the pass's; pass thread.
  bool window_binding_adopted_ = false;
};

// The account-data lock as the coordinator takes it: the window's
// re-entrant lock, and on the first level the window's binding adopted.
class SyncPassLock final : public sync::AccountDataLock {
 public:
  SyncPassLock(std::recursive_mutex& lock, const core::AppConfig& window_config, SyncPassConfig& config)
      : lock_(lock), window_(window_config), config_(config) {}
  void lock() override;
  void unlock() override;

 private:
  std::recursive_mutex& lock_;
  const core::AppConfig& window_;
  SyncPassConfig& config_;
  int depth_ = 0;  // guarded by lock_
};

}  // namespace elvarin::ui
