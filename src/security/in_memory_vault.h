// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "security/key_vault.h"

namespace elvarin::security {

// A process-local vault: nothing touches the disk, the network or an
// operating-system store. A missing name reads as none and deletes as a
// no-op. Values are held in self-wiping buffers.
//
// Thread: any thread (one internal mutex).
class InMemoryVault final : public KeyVault {
 public:
  std::optional<SecureBytes> get_secret(std::string_view name) override;
  void set_secret(std::string_view name, std::string_view value) override;
  void delete_secret(std::string_view name) override;

 private:
  std::mutex mutex_;
  std::map<std::string, SecureBytes, std::less<>> entries_;
};

}  // namespace elvarin::security
