// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/crash/crash_transport.h"

namespace elvarin::core::crash {

// What a fake network leg saw, shared with the test after the leg itself
// has been handed to (and possibly outlived by) the report queue.
struct FakeNetwork {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> sent;  // every envelope a send began with
  bool blocked = false;           // while true, a send waits (an unreachable network)

  void release() {
    std::lock_guard lock(mutex);
    blocked = false;
    changed.notify_all();
  }
  bool wait_for_sends(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds{10}) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return sent.size() >= count; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class FakeCrashTransport final : public CrashTransport {
 public:
  explicit FakeCrashTransport(std::shared_ptr<FakeNetwork> network) : network_(std::move(network)) {}
  bool send(const std::string& envelope) override {
    std::unique_lock lock(network_->mutex);
    network_->sent.push_back(envelope);
    network_->changed.notify_all();
    network_->changed.wait(lock, [&] { return !network_->blocked; });
    return true;
  }

 private:
  std::shared_ptr<FakeNetwork> network_;
};

inline CrashTransportFactory fake_factory(std::shared_ptr<FakeNetwork> network) {
  return [network](const Dsn&) { return std::make_unique<FakeCrashTransport>(network); };
}

}  // namespace elvarin::core::crash
