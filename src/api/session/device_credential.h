// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "security/key_vault.h"

namespace elvarin::api {

// The vault entry of the device-control credential.
inline constexpr std::string_view DEVICE_CONTROL_VAULT_NAME = "device_control_credential";

// The narrow credential that can only poll for and acknowledge device
// commands, and keeps working after the user's session has ended.
// Immutable. Its printed form never shows the token.
class DeviceCredential {
 public:
  DeviceCredential(std::string device_id, std::string control_token)
      : device_id_(std::move(device_id)), control_token_(std::move(control_token)) {}

  const std::string& device_id() const noexcept { return device_id_; }
  const std::string& control_token() const noexcept { return control_token_; }
  // DeviceCredential(device_id='<id>', control_token='***')
  std::string repr() const;

  friend bool operator==(const DeviceCredential&, const DeviceCredential&) = default;

 private:
  std::string device_id_;
  std::string control_token_;
};

std::ostream& operator<<(std::ostream& out, const DeviceCredential& credential);

// The device-control credential in the credential vault, as the JSON text
// {"device_id": ..., "control_token": ...}. Vault failures propagate; a
// malformed entry loads as none.
//
// Thread: any thread; no state of its own.
class DeviceCredentialStore {
 public:
  // `vault` must not be null.
  explicit DeviceCredentialStore(std::shared_ptr<security::KeyVault> vault,
                                 std::string entry_name = std::string(DEVICE_CONTROL_VAULT_NAME));

  // None when there is no entry or an empty one, text that is not JSON, a
  // value that is not an object, or a "device_id" or "control_token" that
  // is not non-empty text.
  std::optional<DeviceCredential> load();
  void save(const DeviceCredential& credential);
  // Deleting a missing entry is not a failure.
  void clear();

 private:
  std::shared_ptr<security::KeyVault> vault_;
  std::string entry_name_;
};

}  // namespace elvarin::api
