// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "security/bounded_lane.h"
#include "security/key_vault.h"
#include "security/keychain_native_client.h"

namespace elvarin::security {

enum class KeychainMode { kDataProtection, kLegacy };
std::string_view to_token(KeychainMode mode) noexcept;  // "data-protection", "legacy"

// The macOS Keychain as a KeyVault, over the native adapter, which never
// shows a prompt. In data-protection mode a secret missing there is looked
// for once in the legacy Keychain and moved over when it can be read without
// a prompt. Every native call runs on one bounded lane (status -25291 for
// time-outs and a latched lane). The first access failure is latched for
// the window's access gate, and names whose last operation failed are kept
// for retry_failed_reads.
//
// Failures: the four interaction statuses give KeyVaultInteractionRequired,
// every other non-success status KeyVaultUnavailable(status).
//
// Thread: any thread. The latch and the failed-read set have their own locks.
class MacOSKeychainVault final : public KeyVault {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using ClientLoader = std::function<std::shared_ptr<KeychainNativeClient>()>;

  struct Options {
    std::string service = std::string(kServiceName);
    // Used as is when given; otherwise `load_client` runs on the lane and the
    // new client is initialised with `access_group`.
    std::shared_ptr<KeychainNativeClient> client;
    ClientLoader load_client;
    std::string access_group;
    // "data-protection" or "legacy"; none probes the data-protection store.
    std::optional<std::string> mode;
    Duration read_timeout = std::chrono::seconds(2);
    Duration write_timeout = std::chrono::seconds(5);
  };

  explicit MacOSKeychainVault(Options options);

  std::optional<SecureBytes> get_secret(std::string_view name) override;
  void set_secret(std::string_view name, std::string_view value) override;
  void delete_secret(std::string_view name) override;

  bool tracks_access_failures() const noexcept override { return true; }
  // The latch is process-wide, so a failure raised while a vault was being
  // constructed can still be consumed by the access gate.
  std::shared_ptr<const KeyVaultError> consume_access_failure() override { return consume_latched_failure(); }
  static std::shared_ptr<const KeyVaultError> consume_latched_failure();
  void retry_failed_reads() override;
  bool drain(Duration timeout) override { return lane_.drain(timeout); }

  KeychainMode mode() const noexcept { return mode_; }
  // The probe's status at construction; none when the caller chose the mode.
  std::optional<std::int32_t> data_protection_probe_status() const noexcept { return probe_status_; }
  // Names whose last read, write or delete failed, sorted.
  std::set<std::string> failed_reads() const;

 private:
  struct ReadResult {
    std::int32_t status = keychain_status::kNotAvailable;
    std::optional<SecureBytes> value;
  };

  ReadResult read(std::string_view name, KeychainStore store);
  std::int32_t write(std::string_view name, KeychainStore store, SecureBytes value);
  std::int32_t remove(std::string_view name, KeychainStore store);

  std::optional<SecureBytes> migrate_from_legacy(std::string_view name);
  KeychainStore current_store() const noexcept;

  // Classifies, marks the name as a failed read, latches when nothing is
  // latched, and raises.
  [[noreturn]] void fail(std::int32_t status, std::optional<std::string_view> name);
  void forget_failure(std::string_view name);

  std::string service_;
  Duration read_timeout_;
  Duration write_timeout_;
  BoundedLane lane_;
  std::shared_ptr<KeychainNativeClient> client_;
  KeychainMode mode_ = KeychainMode::kDataProtection;
  std::optional<std::int32_t> probe_status_;

  mutable std::mutex failures_mutex_;
  std::set<std::string, std::less<>> failed_reads_;
};

}  // namespace elvarin::security
