// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.h"
#include "security/key_vault.h"

namespace elvarin::security {

ELVARIN_DEFINE_ERROR(PolicyPersistenceError, core::Error, "PolicyPersistenceError");

// The vault-held marker that makes handing a fetched organisation policy into
// config.json crash-safe: mark_pending, write the fields, save, clear. It
// lives outside the configuration file so one failed file replacement cannot
// lose both the new restrictions and the record that they were in flight.
//
// Fails closed: a failed read or write latches "pending" in this process
// until a later mark_pending or clear succeeds.
//
// Thread: any thread; operations serialise on one re-entrant lock. One
// marker object is shared by the window and sync so they share the latch.
class PolicyPersistenceMarker {
 public:
  static constexpr std::string_view kDefaultEntryName = "organization_policy_persistence_pending_v1";
  static constexpr std::string_view kPendingValue = "pending-v1";

  explicit PolicyPersistenceMarker(std::shared_ptr<KeyVault> vault,
                                   std::string entry_name = std::string(kDefaultEntryName));

  // True while the latch is set or the entry exists (whatever it holds).
  bool is_pending();
  // Raises PolicyPersistenceError; the latch stays set on failure.
  void mark_pending();
  void clear();

 private:
  std::shared_ptr<KeyVault> vault_;
  std::string entry_name_;
  bool uncertain_ = false;
  std::recursive_mutex mutex_;
};

}  // namespace elvarin::security
