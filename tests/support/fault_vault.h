// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"

namespace elvarin::test_support {

// An in-memory KeyVault whose reads, writes or deletes fail on demand with
// the exception given (for example KeyVaultUnavailable(-1) or
// KeyVaultInteractionRequired), so callers' "failure is never absence"
// handling can be tested. Thread-safe; header-only.
class FaultVault final : public security::KeyVault {
 public:
  void fail_reads(std::exception_ptr failure) { set(read_failure_, std::move(failure)); }
  void fail_writes(std::exception_ptr failure) { set(write_failure_, std::move(failure)); }
  void fail_deletes(std::exception_ptr failure) { set(delete_failure_, std::move(failure)); }
  // Holds an access failure for the window to consume, as the platform
  // keychains do; retry_failed_reads then raises the read failure, if any.
  void latch_access_failure(std::shared_ptr<const security::KeyVaultError> failure) {
    std::lock_guard lock(mutex_);
    latched_ = std::move(failure);
  }
  bool tracks_access_failures() const noexcept override { return true; }
  std::shared_ptr<const security::KeyVaultError> consume_access_failure() override {
    std::lock_guard lock(mutex_);
    return std::exchange(latched_, nullptr);
  }
  void retry_failed_reads() override { raise_if(read_failure_); }
  // Called with the name before each delete, on the caller's thread (to
  // see which thread deletes, or to hold a delete).
  void on_delete(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    delete_hook_ = std::move(hook);
  }
  // Called with the name before each read, on the reading thread (to see
  // which thread reads).
  void on_read(std::function<void(std::string_view)> hook) {
    std::lock_guard lock(mutex_);
    read_hook_ = std::move(hook);
  }

  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = read_hook_;
    }
    if (hook) hook(name);
    raise_if(read_failure_);
    return store_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    raise_if(write_failure_);
    store_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    std::function<void(std::string_view)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = delete_hook_;
    }
    if (hook) hook(name);
    raise_if(delete_failure_);
    store_.delete_secret(name);
  }

 private:
  void set(std::exception_ptr& slot, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    slot = std::move(failure);
  }
  void raise_if(const std::exception_ptr& slot) {
    std::exception_ptr failure;
    {
      std::lock_guard lock(mutex_);
      failure = slot;
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
  }

  std::mutex mutex_;
  std::exception_ptr read_failure_;
  std::exception_ptr write_failure_;
  std::exception_ptr delete_failure_;
  std::function<void(std::string_view)> delete_hook_;
  std::function<void(std::string_view)> read_hook_;
  std::shared_ptr<const security::KeyVaultError> latched_;
  security::InMemoryVault store_;
};

}  // namespace elvarin::test_support
