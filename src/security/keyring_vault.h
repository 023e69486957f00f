// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "security/bounded_lane.h"
#include "security/key_vault.h"
#include "security/keyring_backend.h"

namespace elvarin::security {

// The operating-system vault over a KeyringBackend (on Linux, the Secret
// Service) with one bounded call lane: reads wait at most the read
// time-out, writes and deletes the write time-out, and a call that does not
// finish in time fails with KeyVaultUnavailable(kKeyringTimeoutStatus),
// latching the lane until the stuck call returns.
//
// Thread: any thread; calls are serialised through the lane. Destroying the
// vault never waits for a stuck call; the call's thread keeps the backend
// alive through its own shared_ptr.
class KeyringVault final : public KeyVault {
 public:
  using Duration = std::chrono::steady_clock::duration;

  static constexpr int kKeyringTimeoutStatus = -1;
  static constexpr Duration kDefaultReadTimeout = std::chrono::seconds(2);
  static constexpr Duration kDefaultWriteTimeout = std::chrono::seconds(5);

  // Without a backend the vault talks to the Secret Service itself; no
  // environment setting or user configuration can redirect it.
  explicit KeyringVault(std::string service = std::string(kServiceName), Duration read_timeout = kDefaultReadTimeout,
                        Duration write_timeout = kDefaultWriteTimeout,
                        std::shared_ptr<KeyringBackend> backend = nullptr);

  std::optional<SecureBytes> get_secret(std::string_view name) override;
  void set_secret(std::string_view name, std::string_view value) override;
  void delete_secret(std::string_view name) override;
  // Waits until no call is in flight; false when the time ran out.
  bool drain(Duration timeout) override;

  const std::string& service() const noexcept { return service_; }

 private:
  std::string service_;
  Duration read_timeout_;
  Duration write_timeout_;
  std::shared_ptr<KeyringBackend> backend_;
  BoundedLane lane_;
};

}  // namespace elvarin::security
