// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "security/key_vault.h"

namespace elvarin::app {

// A vault that remembers every name written through it, so the self-check
// can always erase what it wrote, whatever failed on the way.
// Thread: any thread.
class TrackingVault final : public security::KeyVault {
 public:
  static constexpr std::chrono::seconds kCleanupDeadline{15};
  static constexpr std::chrono::milliseconds kCleanupPause{50};

  struct Timing {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
  };

  // Null timing parts: the steady clock and a real sleep.
  explicit TrackingVault(std::shared_ptr<security::KeyVault> inner, Timing timing = {});

  std::optional<security::SecureBytes> get_secret(std::string_view name) override;
  // Records the name before writing: a write that fails half-way is still erased.
  void set_secret(std::string_view name, std::string_view value) override;
  // Deletes, then reads the name back: core::RuntimeError when a value is
  // still there; otherwise the name is forgotten.
  void delete_secret(std::string_view name) override;
  bool drain(std::chrono::steady_clock::duration timeout) override;

  // Deletes every recorded name (sorted order) until none remains, pausing
  // between rounds; core::RuntimeError once the deadline has passed.
  void cleanup();

  std::set<std::string> recorded() const;

 private:
  std::shared_ptr<security::KeyVault> inner_;
  Timing timing_;
  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

}  // namespace elvarin::app
