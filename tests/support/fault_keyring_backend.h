// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "security/keyring_backend.h"

namespace elvarin::test_support {

// A KeyringBackend over a map whose calls a test can hold (stuck until
// released), fail, and observe: how many calls reached it and how many ran
// at once. Thread-safe; header-only so any test target can use it.
class FaultKeyringBackend final : public security::KeyringBackend {
 public:
  // Calls from now on block inside the backend until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // The next calls fail with this exception (until cleared with nullptr).
  void fail_with(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Blocks until `count` calls have entered the backend in total.
  void wait_for_calls(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= count; });
  }
  // Blocks until no call is inside the backend.
  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return in_flight_ == 0; });
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mutex_);
    return max_in_flight_;
  }
  std::optional<std::string> stored(const std::string& service, const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find({service, name});
    return found == entries_.end() ? std::nullopt : std::optional(found->second);
  }

  std::optional<security::SecureBytes> read(std::string_view service, std::string_view name) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    const auto found = entries_.find({std::string(service), std::string(name)});
    if (found == entries_.end()) {
      return std::nullopt;
    }
    return security::SecureBytes::copy_of(found->second);
  }
  void write(std::string_view service, std::string_view name, std::string_view value) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign({std::string(service), std::string(name)}, std::string(value));
  }
  bool remove(std::string_view service, std::string_view name) override {
    Call call(*this);
    std::lock_guard lock(mutex_);
    return entries_.erase({std::string(service), std::string(name)}) == 1;
  }

 private:
  // Counts the call, waits while held, then raises the scripted failure.
  class Call {
   public:
    explicit Call(FaultKeyringBackend& backend) : backend_(backend) {
      std::exception_ptr failure;
      {
        std::unique_lock lock(backend_.mutex_);
        ++backend_.calls_;
        ++backend_.in_flight_;
        backend_.max_in_flight_ = std::max(backend_.max_in_flight_, backend_.in_flight_);
        backend_.changed_.notify_all();
        backend_.changed_.wait(lock, [&] { return !backend_.held_; });
        failure = backend_.failure_;
      }
      if (failure) {
        leave();
        std::rethrow_exception(failure);
      }
    }
    ~Call() {
      if (!left_) {
        leave();
      }
    }

   private:
    void leave() {
      {
        std::lock_guard lock(backend_.mutex_);
        --backend_.in_flight_;
        left_ = true;
      }
      backend_.changed_.notify_all();
    }
    FaultKeyringBackend& backend_;
    bool left_ = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::exception_ptr failure_;
  int calls_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace elvarin::test_support
