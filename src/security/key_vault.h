// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "security/key_vault_error.h"
#include "security/secure_bytes.h"

namespace elvarin::security {

// The service under which the program's main secrets are stored.
inline constexpr std::string_view kServiceName = "Elvarin";
// The service of the key-custody vault.
inline constexpr std::string_view kCustodyServiceName = "Elvarin.Custody";

// The port every secret goes through: named text secrets in an
// operating-system credential store. Names are short fixed texts chosen by
// their owners; values are text, handed back in a buffer that wipes itself.
//
// Any operation may fail with KeyVaultError or a subtype. A failure is never
// reported as an absent secret: only an answer of the store that nothing is
// stored under the name reads as none.
//
// Thread: any thread may call every operation of every implementation.
class KeyVault {
 public:
  virtual ~KeyVault();

  // The stored text, or none when nothing is stored under the name.
  virtual std::optional<SecureBytes> get_secret(std::string_view name) = 0;
  // Stores the value, replacing any earlier one. The value is copied; the
  // caller still owns and wipes its own buffer.
  virtual void set_secret(std::string_view name, std::string_view value) = 0;
  // Removes the entry; removing a name that is not stored is not an error.
  virtual void delete_secret(std::string_view name) = 0;

  // Optional operations. The defaults are the answers of a vault that does
  // not offer them.

  // Whether consume_access_failure and retry_failed_reads are offered.
  virtual bool tracks_access_failures() const noexcept { return false; }
  // The first access failure not yet consumed, clearing it; none when
  // nothing is held (always none by default).
  virtual std::shared_ptr<const KeyVaultError> consume_access_failure() { return nullptr; }
  // Reads again every name whose last operation failed, raising the first
  // failure after trying all. Nothing to retry by default.
  virtual void retry_failed_reads() {}
  // Waits until no store call is in flight; true when free. The default
  // vault has no background calls.
  virtual bool drain(std::chrono::steady_clock::duration timeout);
};

}  // namespace elvarin::security
