// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/macos_keychain_vault.h"

#include <exception>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::security {

namespace ks = keychain_status;

namespace {

// Stores secrets in the macOS Keychain, running every native call on lane_ under a time limit. The
// constructor readies the client and settles the mode, which picks the store for later calls; in
// data-protection mode a read that finds nothing also looks in the legacy store and moves the item
// over. read, write and remove return statuses, and the public operations turn bad ones into
// exceptions through fail. fail also records the name for a retry and the first error in a
// process-wide latch; forget_failure clears the name after a success.
bool valid_identifier(std::string_view text) { return !text.empty() && text.find('\0') == std::string_view::npos; }

void check_name(std::string_view name) {
  if (!valid_identifier(name)) {
    throw core::ValueError("Keychain secret names must be nonempty.");
  }
}

// Shared by all vaults in the process, so a failure stays available even if the vault that met it
// is gone or its constructor threw.
struct FailureLatch {
  std::mutex mutex;
  std::shared_ptr<const KeyVaultError> held;
};

FailureLatch& failure_latch() {
  static FailureLatch* latch = new FailureLatch();  // never destroyed: lane threads may outlive exit
  return *latch;
}

}  // namespace

std::string_view to_token(KeychainMode mode) noexcept {
  return mode == KeychainMode::kDataProtection ? "data-protection" : "legacy";
}

// Checks the options first, then readies a client, then settles the mode. The order matters: the
// probe needs a client that is initialised and has its access group.
MacOSKeychainVault::MacOSKeychainVault(Options options)
    : service_(std::move(options.service)),
      read_timeout_(options.read_timeout),
      write_timeout_(options.write_timeout),
      lane_(ks::kNotAvailable),
      client_(std::move(options.client)) {
  if (!valid_identifier(service_)) {
    throw core::ValueError("The Keychain service must be nonempty.");
  }
  if (read_timeout_ <= Duration::zero()) {
    throw core::ValueError("The Keychain read timeout must be positive.");
  }
  if (write_timeout_ <= Duration::zero()) {
    throw core::ValueError("The Keychain write timeout must be positive.");
  }
  // A client supplied in the options is used as it is, without initialize or set_access_group.
  // Otherwise loading and setup run on the lane, so a hanging library costs at most the read
  // time-out.
  if (!client_) {
    client_ = lane_.run("keychain-initialize", read_timeout_,
                        [load = std::move(options.load_client), group = std::move(options.access_group)] {
                          try {
                            if (!load) {
                              throw core::RuntimeError("The Keychain adapter is unavailable.");
                            }
                            std::shared_ptr<KeychainNativeClient> client = load();
                            if (const auto status = client->initialize(); status != ks::kSuccess) {
                              throw KeyVaultUnavailable(status);
                            }
                            if (const auto status = client->set_access_group(group); status != ks::kSuccess) {
                              throw KeyVaultUnavailable(status);
                            }
                            // Vault errors keep their status, such as the one initialize returned;
                            // any other exception becomes kNotAvailable, so callers see a single
                            // family of errors for a failed setup.
                            return client;
                          } catch (const KeyVaultError&) {
                            throw;
                          } catch (...) {
                            throw KeyVaultUnavailable(ks::kNotAvailable);
                          }
                        });
  }
  // A mode given by name is taken without probing, and probe_status_ is not assigned.
  if (options.mode) {
    if (*options.mode == "data-protection") {
      mode_ = KeychainMode::kDataProtection;
    } else if (*options.mode == "legacy") {
      mode_ = KeychainMode::kLegacy;
    } else {
      throw core::ValueError("Unsupported macOS Keychain mode.");
    }
    return;
  }
  std::int32_t status = ks::kNotAvailable;
  try {
    status = lane_.run("keychain-probe", read_timeout_,
                       [client = client_, service = service_] { return client->probe_data_protection(service); });
  } catch (...) {
    status = ks::kNotAvailable;
  }
  probe_status_ = status;
  // Only a missing entitlement (-34018) selects the legacy store. Any other failure, such as a
  // time-out, makes construction fail, because falling back then would put secrets in the legacy
  // store on a Mac that can use the better one.
  if (status == ks::kSuccess) {
    mode_ = KeychainMode::kDataProtection;
  } else if (status == ks::kMissingEntitlement) {
    mode_ = KeychainMode::kLegacy;
  } else {
    fail(status, std::nullopt);
  }
}

KeychainStore MacOSKeychainVault::current_store() const noexcept {
  return mode_ == KeychainMode::kDataProtection ? KeychainStore::kDataProtection : KeychainStore::kLegacy;
}

// Guarantees that a kSuccess result holds a value, possibly an empty one, and that a failed result
// from the native call holds none. Callers rely on this when they dereference the value without a
// check.
MacOSKeychainVault::ReadResult MacOSKeychainVault::read(std::string_view name, KeychainStore store) {
  try {
    return lane_.run(
        "keychain-read", read_timeout_,
        [client = client_, service = service_, name = std::string(name), store] {
          const std::byte* data = nullptr;
          std::size_t length = 0;
          ReadResult result;
          result.status = client->copy_password(service, name, store, &data, &length);
          // The adapter's memory is copied and given back even when the status is a failure,
          // otherwise it would leak.
          if (data != nullptr) {
            result.value = SecureBytes::copy_of(std::span(data, length));
            client->free_password(data, length);
          }
          // Success with a null pointer is an empty secret if the length is 0. With a length of 5,
          // say, the answer contradicts itself and becomes kParam, so it is not taken for an empty
          // secret.
          if (result.status == ks::kSuccess && !result.value) {
            if (length == 0) {
              result.value.emplace(0);
            } else {
              result.status = ks::kParam;
            }
          }
          // Bytes that came along with a failure must not reach a caller.
          if (result.status != ks::kSuccess) {
            result.value.reset();
          }
          return result;
        },
        [](ReadResult& late) { late.value.reset(); }, [] {});
  } catch (...) {
    return {};
  }
}

std::int32_t MacOSKeychainVault::write(std::string_view name, KeychainStore store, SecureBytes value) {
  try {
    // The thread owns the value's buffer and wipes it as soon as the native
    // call returns, never earlier: the adapter may still read it after the
    // caller gave up. An unsubmitted call wipes it when the work is dropped.
    return lane_.run(
        "keychain-write", write_timeout_,
        [client = client_, service = service_, name = std::string(name), store, value = std::move(value)]() mutable {
          // An empty value still needs a valid pointer, so it points at this zero byte with length
          // 0. It is static, so it stays valid however late the call runs.
          static const std::byte kEmpty{0};
          const std::byte* data = value.empty() ? &kEmpty : value.data();
          const std::int32_t status = client->set_password(service, name, store, data, value.size());
          value.wipe();
          return status;
        });
  } catch (...) {
    return ks::kNotAvailable;
  }
}

// Returns kItemNotFound like any other status and leaves it to the caller to decide whether
// absence matters.
std::int32_t MacOSKeychainVault::remove(std::string_view name, KeychainStore store) {
  try {
    return lane_.run("keychain-delete", write_timeout_,
                     [client = client_, service = service_, name = std::string(name), store] {
                       return client->delete_password(service, name, store);
                     });
  } catch (...) {
    return ks::kNotAvailable;
  }
}

// Always throws, so code after a call to it runs only on success. The name is none for the
// constructor's probe, which belongs to no secret.
void MacOSKeychainVault::fail(std::int32_t status, std::optional<std::string_view> name) {
  std::shared_ptr<const KeyVaultError> failure;
  if (ks::is_interaction(status)) {
    failure = std::make_shared<const KeyVaultInteractionRequired>();
  } else {
    failure = std::make_shared<const KeyVaultUnavailable>(status);
  }
  if (name) {
    // This lock is released before the latch's is taken. The two are never held together, so they
    // need no fixed order.
    std::lock_guard lock(failures_mutex_);
    failed_reads_.emplace(*name);
  }
  {
    FailureLatch& latch = failure_latch();
    std::lock_guard lock(latch.mutex);
    // The first failure wins until it is consumed: after -25291 and then -50, the latch still
    // holds -25291, the one closer to the cause.
    if (!latch.held) {
      latch.held = failure;
    }
  }
  if (ks::is_interaction(status)) {
    throw KeyVaultInteractionRequired();
  }
  throw KeyVaultUnavailable(status);
}

// Called once an operation has a definite answer, including that nothing is stored, so the name is
// not retried.
void MacOSKeychainVault::forget_failure(std::string_view name) {
  std::lock_guard lock(failures_mutex_);
  if (const auto found = failed_reads_.find(name); found != failed_reads_.end()) {
    failed_reads_.erase(found);
  }
}

// The name is dropped from the failed set only after the value has passed every check. In
// data-protection mode, not found is not yet the answer, because the item may still be in the
// legacy store.
std::optional<SecureBytes> MacOSKeychainVault::get_secret(std::string_view name) {
  check_name(name);
  ReadResult result = read(name, current_store());
  if (result.status == ks::kItemNotFound) {
    if (mode_ == KeychainMode::kDataProtection) {
      return migrate_from_legacy(name);
    }
    forget_failure(name);
    return std::nullopt;
  }
  if (result.status != ks::kSuccess) {
    fail(result.status, name);
  }
  // The bytes may have been written by another program, so they are checked before being handed
  // out as text.
  if (!core::unicode::is_valid_utf8(result.value->text())) {
    fail(ks::kDecode, name);
  }
  forget_failure(name);
  return std::move(result.value);
}

// Copies first and deletes afterwards, so a failed write leaves the legacy item as the surviving
// copy and the next read tries again.
std::optional<SecureBytes> MacOSKeychainVault::migrate_from_legacy(std::string_view name) {
  ReadResult legacy = read(name, KeychainStore::kLegacy);
  if (legacy.status == ks::kItemNotFound || ks::is_interaction(legacy.status)) {
    // A legacy item that would need a prompt stays where it is, unread.
    forget_failure(name);
    return std::nullopt;
  }
  if (legacy.status != ks::kSuccess) {
    fail(legacy.status, name);
  }
  if (!core::unicode::is_valid_utf8(legacy.value->text())) {
    fail(ks::kDecode, name);
  }
  // write takes over its buffer and wipes it, so it gets a clone and the original remains to be
  // returned.
  const std::int32_t written = write(name, KeychainStore::kDataProtection, legacy.value->clone());
  if (written != ks::kSuccess) {
    fail(written, name);
  }
  (void)remove(name, KeychainStore::kLegacy);
  // The result of the legacy removal is ignored: the secret is already in the new store, which
  // reads consult first, so a leftover does not make this read fail.
  forget_failure(name);
  return std::move(legacy.value);
}

void MacOSKeychainVault::set_secret(std::string_view name, std::string_view value) {
  check_name(name);
  if (!core::unicode::is_valid_utf8(value)) {
    throw core::TypeError("Credential-vault values must be strings.");
  }
  // Writes to the current store only. In data-protection mode an older legacy copy stays but is
  // hidden, since the new item is found first.
  const std::int32_t status = write(name, current_store(), SecureBytes::copy_of(value));
  if (status != ks::kSuccess) {
    fail(status, name);
  }
  forget_failure(name);
}

void MacOSKeychainVault::delete_secret(std::string_view name) {
  check_name(name);
  // The legacy copy goes first. If the new item were deleted first and the legacy removal then
  // failed, the next read would find nothing, migrate the old copy and bring the deleted secret
  // back.
  if (mode_ == KeychainMode::kDataProtection) {
    const std::int32_t legacy = remove(name, KeychainStore::kLegacy);
    if (legacy != ks::kSuccess && legacy != ks::kItemNotFound) {
      fail(legacy, name);
    }
  }
  const std::int32_t status = remove(name, current_store());
  // Not found counts as success, so deleting twice is harmless and a delete that failed halfway
  // can be repeated.
  if (status != ks::kSuccess && status != ks::kItemNotFound) {
    fail(status, name);
  }
  forget_failure(name);
}

// Takes the error and empties the latch under one lock, so two threads cannot both receive it and
// the next failure can be held.
std::shared_ptr<const KeyVaultError> MacOSKeychainVault::consume_latched_failure() {
  FailureLatch& latch = failure_latch();
  std::lock_guard lock(latch.mutex);
  return std::exchange(latch.held, nullptr);
}

// Returns a copy, so callers can go through the names without the lock. Names whose store or
// delete failed are in it too.
std::set<std::string> MacOSKeychainVault::failed_reads() const {
  std::lock_guard lock(failures_mutex_);
  return {failed_reads_.begin(), failed_reads_.end()};
}

void MacOSKeychainVault::retry_failed_reads() {
  std::exception_ptr first;
  // The loop runs over that copy because forget_failure and fail change the live set as it goes,
  // and both take its mutex.
  for (const std::string& name : failed_reads()) {
    try {
      if (mode_ == KeychainMode::kLegacy) {
        (void)get_secret(name);
        continue;
      }
      // Reads only the data-protection store and does not migrate. Not found settles the name
      // here, since the store did answer; a legacy item is left for the next get_secret.
      ReadResult result = read(name, KeychainStore::kDataProtection);
      if ((result.status == ks::kSuccess && result.value) || result.status == ks::kItemNotFound) {
        forget_failure(name);
      } else if (result.status == ks::kSuccess) {
        fail(ks::kParam, name);
      } else {
        fail(result.status, name);
      }
    } catch (const KeyVaultError&) {
      // Keeps the first error and goes on, so one bad name does not stop the rest from being
      // retried. fail has already put the name back in the set.
      if (!first) {
        first = std::current_exception();
      }
    }
  }
  if (first) {
    std::rethrow_exception(first);
  }
}

}  // namespace elvarin::security
