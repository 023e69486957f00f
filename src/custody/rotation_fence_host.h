// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "custody/rotation_fence_store.h"

namespace elvarin::custody {

class CustodyStore;
class KeyStatusReader;

// The host has no fence store to read or settle.
class RotationHostMisconfigured : public core::RuntimeError {
 public:
  RotationHostMisconfigured() : core::RuntimeError("rotation fence store is missing") {}
  std::string_view type_token() const noexcept override { return "RotationHostMisconfigured"; }
};

// What the rotation glue reads of the main window. Every member answers
// without I/O.
//
// Thread: the GUI thread for the settlement; rotation_raised_provider's
// callable reads account_of_record and the store from the custody view's
// worker, so those two must be safe there.
class RotationHost {
 public:
  enum class Page { kCustodyStatus, kCustodyRestore, kOther };

  virtual ~RotationHost() = default;
  // The configuration's cache owner id.
  virtual std::optional<std::string> account_of_record() const = 0;
  // Null when the window has none.
  virtual KeyStatusReader* key_status() const = 0;
  virtual std::shared_ptr<RotationFenceStore> rotation_fence_store() const = 0;
  // The key id of the local custody record as last observed on a custody
  // worker for the current account and protection generation; may raise.
  virtual std::optional<std::string> rotation_local_key_id() const = 0;
  virtual bool shutdown_in_progress() const = 0;
  virtual Page current_page() const = 0;
  virtual void open_custody_status() = 0;
};

// The default-folder store, without I/O; the window keeps it from its
// construction on.
std::shared_ptr<RotationFenceStore> build_rotation_fence_store();

// Answers at call time whether the account of record has a raised (or
// unreadable) fence; false when no account is named. Raises
// RotationHostMisconfigured, when built and when called, while the host has
// no store.
std::function<bool()> rotation_raised_provider(const RotationHost& host);

// Settles the fence after a key-status refresh of `settled_account`: this
// device's served key confirms its epoch, another device's key raises the
// fence past the confirmed history. True only when the fence went from not
// raised to raised in this call. RotationHostMisconfigured without a store.
bool settle_rotation_fence(RotationHost& host, std::optional<std::string_view> settled_account);

// The host's settle step after every key-status flight: settles, and opens
// the custody status page when the fence was just raised, the application
// is not quitting and no custody page is on screen. Every failure is
// contained, so the host can still announce the settled status.
void on_key_status_settled(RotationHost& host, std::optional<std::string_view> settled_account) noexcept;

// Launch-time clearing: a readable raised fence is cleared when the live
// "full" custody record for the recovery purpose holds a key epoch at or
// above the raised one. An unreadable fence is never cleared here. Takes
// the custody lock through the store: run it on a worker. Never raises.
void reconcile_rotation_at_launch(CustodyStore* custody, RotationFenceStore* fences,
                                  std::optional<std::string_view> account_id) noexcept;

}  // namespace elvarin::custody
