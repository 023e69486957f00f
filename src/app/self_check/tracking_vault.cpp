// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/self_check/tracking_vault.h"

#include <thread>
#include <vector>

#include "core/error.h"

namespace elvarin::app {

// Wraps another vault and keeps a set of the names written through it, so that cleanup can erase
// them later. A write adds its name before the inner vault is called, and a delete drops the name
// only after a read-back finds nothing. The mutex guards just that set and is not held during
// calls to the inner vault.
TrackingVault::TrackingVault(std::shared_ptr<security::KeyVault> inner, Timing timing)
    : inner_(std::move(inner)), timing_(std::move(timing)) {
  if (!inner_) throw core::RuntimeError("The tracking vault needs a vault.");
  if (!timing_.now) timing_.now = [] { return std::chrono::steady_clock::now(); };
  if (!timing_.sleep) timing_.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

std::optional<security::SecureBytes> TrackingVault::get_secret(std::string_view name) {
  return inner_->get_secret(name);
}

void TrackingVault::set_secret(std::string_view name, std::string_view value) {
  {
    std::lock_guard lock(mutex_);
    names_.emplace(name);
  }
  inner_->set_secret(name, value);
}

void TrackingVault::delete_secret(std::string_view name) {
  // If either inner call throws, the name stays recorded and cleanup tries it again.
  inner_->delete_secret(name);
  if (inner_->get_secret(name)) throw core::RuntimeError("The vault kept a deleted entry.");
  std::lock_guard lock(mutex_);
  names_.erase(std::string(name));
}

bool TrackingVault::drain(std::chrono::steady_clock::duration timeout) { return inner_->drain(timeout); }

std::set<std::string> TrackingVault::recorded() const {
  std::lock_guard lock(mutex_);
  return names_;
}

void TrackingVault::cleanup() {
  const auto started = timing_.now();
  for (;;) {
    // Works on a copy, because delete_secret erases from names_ and takes the same mutex.
    const std::set<std::string> names = recorded();
    if (names.empty()) return;
    for (const std::string& name : names) {
      try {
        delete_secret(name);
      } catch (...) {
        // Kept for the next round; the deadline decides when to give up.
      }
    }
    if (recorded().empty()) return;
    // Checked after a full round, so each name gets at least one attempt, and a slow round can
    // overrun the deadline.
    if (timing_.now() - started >= kCleanupDeadline) {
      throw core::RuntimeError("The self-check could not erase its vault entries.");
    }
    timing_.sleep(kCleanupPause);
  }
}

}  // namespace elvarin::app
