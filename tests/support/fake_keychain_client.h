// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "security/keychain_native_client.h"

namespace elvarin::test_support {

// The native Keychain adapter's contract over two in-memory stores (legacy
// and data-protection). Tests script statuses per call kind, store and
// account, hold probes, and check that every returned buffer was freed.
// Thread-safe; header-only.
class FakeKeychainClient final : public security::KeychainNativeClient {
 public:
  // Keys for the call counters and the scripted statuses. The remaining calls have no kind here:
  // initialize, access group and probe answer from the status fields below.
  enum class Op { kCopy, kSet, kDelete };
  using Store = security::KeychainStore;

  // Zero is success, as in the password calls.
  std::int32_t initialize_status = 0;
  std::int32_t access_group_status = 0;
  std::int32_t probe_status = 0;
  // Copies then succeed with the item's length but no pointer.
  bool drop_copy_pointer = false;

  // Seeds or replaces an item directly, without raising a call count or consulting the scripted
  // statuses.
  void put(Store store, const std::string& account, const std::string& value) {
    std::lock_guard lock(mutex_);
    items_[{store, account}] = value;
  }
  // An item stored with an empty value comes back as an empty string, not as nullopt.
  std::optional<std::string> item(Store store, const std::string& account) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find({store, account});
    return found == items_.end() ? std::nullopt : std::optional(found->second);
  }
  // Scripts the status of every later call of this kind, store and account.
  void answer(Op op, Store store, const std::string& account, std::int32_t status) {
    std::lock_guard lock(mutex_);
    // Stays in force until clear_answer or a new status. A scripted 0 also skips the real work: a
    // set then reports success but stores nothing.
    scripted_[{op, store, account}] = status;
  }
  void clear_answer(Op op, Store store, const std::string& account) {
    std::lock_guard lock(mutex_);
    scripted_.erase({op, store, account});
  }
  // Probes block until release_probe().
  void hold_probe() {
    std::lock_guard lock(mutex_);
    probe_held_ = true;
  }
  void release_probe() {
    {
      std::lock_guard lock(mutex_);
      probe_held_ = false;
    }
    changed_.notify_all();
  }
  int calls(Op op) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(op);
    return found == counts_.end() ? 0 : found->second;
  }
  // Copies raise the count and free_password lowers it, so zero after a test means every buffer
  // came back.
  int outstanding_buffers() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
  }
  std::string last_access_group() const {
    std::lock_guard lock(mutex_);
    return access_group_;
  }

  std::int32_t initialize() override { return initialize_status; }
  std::int32_t set_access_group(std::string_view group) override {
    std::lock_guard lock(mutex_);
    access_group_ = group;
    return access_group_status;
  }
  std::int32_t probe_data_protection(std::string_view) override {
    std::unique_lock lock(mutex_);
    // Waiting gives up the mutex, so other threads can still use the client while a probe is held.
    changed_.wait(lock, [&] { return !probe_held_; });
    return probe_status;
  }
  std::int32_t copy_password(std::string_view, std::string_view account, Store store, const std::byte** value,
                             std::size_t* length) override {
    std::lock_guard lock(mutex_);
    // Counted before anything can fail, so scripted failures and missing items are included.
    ++counts_[Op::kCopy];
    *value = nullptr;
    *length = 0;
    // The script beats the store. The outputs are already null and zero at this point, so a
    // scripted status never comes with a buffer.
    if (auto status = scripted(Op::kCopy, store, account)) {
      return *status;
    }
    const auto found = items_.find({store, std::string(account)});
    if (found == items_.end()) {
      return security::keychain_status::kItemNotFound;
    }
    // Nothing is allocated here, so the outstanding count stays as it is and there is nothing to
    // free.
    if (drop_copy_pointer) {
      *length = found->second.size();
      return 0;
    }
    // An empty item succeeds with a null pointer and length zero, without a buffer to free.
    if (!found->second.empty()) {
      auto* copy = new std::byte[found->second.size()];
      std::memcpy(copy, found->second.data(), found->second.size());
      *value = copy;
      *length = found->second.size();
      ++outstanding_;
    }
    return 0;
  }
  std::int32_t set_password(std::string_view, std::string_view account, Store store, const std::byte* value,
                            std::size_t length) override {
    std::lock_guard lock(mutex_);
    ++counts_[Op::kSet];
    // Tested before the script, so a null value gives this status even when another one is
    // scripted. An empty value therefore needs a non-null pointer and length zero.
    if (value == nullptr) {
      return -50;  // the contract: always a valid pointer
    }
    if (auto status = scripted(Op::kSet, store, account)) {
      return *status;
    }
    // Built from pointer and length, so zero bytes inside the value survive. An existing item is
    // replaced.
    items_[{store, std::string(account)}] = std::string(reinterpret_cast<const char*>(value), length);
    return 0;
  }
  std::int32_t delete_password(std::string_view, std::string_view account, Store store) override {
    std::lock_guard lock(mutex_);
    ++counts_[Op::kDelete];
    if (auto status = scripted(Op::kDelete, store, account)) {
      return *status;
    }
    return items_.erase({store, std::string(account)}) == 1 ? 0 : security::keychain_status::kItemNotFound;
  }
  void free_password(const std::byte* value, std::size_t) override {
    std::lock_guard lock(mutex_);
    // Lowered for a null value too, so callers should pass only buffers that a copy handed out or
    // the count drifts below zero.
    --outstanding_;
    delete[] value;
  }

 private:
  // The caller must already hold the mutex. It is not recursive, so locking it here would break
  // every password call.
  std::optional<std::int32_t> scripted(Op op, Store store, std::string_view account) const {
    const auto found = scripted_.find({op, store, std::string(account)});
    return found == scripted_.end() ? std::nullopt : std::optional(found->second);
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool probe_held_ = false;
  std::string access_group_;
  int outstanding_ = 0;
  std::map<Op, int> counts_;
  // Keyed by store and account, so the same account can hold different values in the two stores.
  std::map<std::pair<Store, std::string>, std::string> items_;
  std::map<std::tuple<Op, Store, std::string>, std::int32_t> scripted_;
};

}  // namespace elvarin::test_support
