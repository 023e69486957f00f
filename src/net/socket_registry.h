// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

namespace elvarin::net {

// The sockets a transport's connections hold, so another thread can shut
// them down. Every member is thread-safe. Descriptors are added when
// libcurl opens them and closed here when libcurl lets them go, under the
// same mutex as the shutdown, so an abort never touches a descriptor
// number that has since been reused.
class SocketRegistry {
 public:
  SocketRegistry() = default;
  SocketRegistry(const SocketRegistry&) = delete;
  SocketRegistry& operator=(const SocketRegistry&) = delete;

  // Brackets one exchange; abort() acts only inside it.
  void begin_exchange();
  void end_exchange();
  bool aborted() const noexcept { return aborted_.load(std::memory_order_acquire); }

  // Marks the exchange in flight as aborted and shuts every socket down in
  // both directions (failures ignored). No effect outside an exchange.
  void abort() noexcept;

  // A socket libcurl just created; shut down at once when the exchange was
  // already aborted.
  void add(int socket);
  // The registered socket bound to that local TCP port, or -1.
  int find_by_local_port(int port) const;
  // Forgets and closes a socket libcurl is done with.
  void close(int socket) noexcept;

 private:
  mutable std::mutex mutex_;
  std::vector<int> sockets_;
  bool in_flight_ = false;
  std::atomic<bool> aborted_{false};
};

}  // namespace elvarin::net
