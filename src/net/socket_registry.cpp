// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/socket_registry.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace elvarin::net {

void SocketRegistry::begin_exchange() {
  std::lock_guard lock(mutex_);
  in_flight_ = true;
  aborted_.store(false, std::memory_order_release);
}

void SocketRegistry::end_exchange() {
  std::lock_guard lock(mutex_);
  in_flight_ = false;
}

void SocketRegistry::abort() noexcept {
  std::lock_guard lock(mutex_);
  if (!in_flight_) return;
  aborted_.store(true, std::memory_order_release);
  for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

void SocketRegistry::add(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.push_back(socket);
  if (in_flight_ && aborted_.load(std::memory_order_acquire)) ::shutdown(socket, SHUT_RDWR);
}

int SocketRegistry::find_by_local_port(int port) const {
  std::lock_guard lock(mutex_);
  for (int socket : sockets_) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int bound = -1;
    if (address.ss_family == AF_INET) bound = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) bound = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    if (bound == port) return socket;
  }
  return -1;
}

void SocketRegistry::close(int socket) noexcept {
  std::lock_guard lock(mutex_);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
  ::close(socket);
}

}  // namespace elvarin::net
