// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace elvarin::window_logic {

// The configured cache owner for threads that may not read the GUI thread's
// own configuration. The GUI thread publishes the field after each change;
// any thread reads the last published value. The lock is a leaf: nothing is
// called while holding it.
class CacheOwnerView {
 public:
  CacheOwnerView() = default;
  explicit CacheOwnerView(std::optional<std::string> owner) : owner_(std::move(owner)) {}
  CacheOwnerView(const CacheOwnerView&) = delete;
  CacheOwnerView& operator=(const CacheOwnerView&) = delete;

  void publish(const std::optional<std::string>& owner);
  std::optional<std::string> read() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> owner_;  // guarded by mutex_
};

}  // namespace elvarin::window_logic
