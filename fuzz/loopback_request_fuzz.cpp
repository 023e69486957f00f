// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "net/loopback_listener.h"

using namespace elvarin;

namespace {

// One listener for the whole run; every input is one request on a fresh
// connection, through the parser the browser's redirect reaches.
net::LoopbackListener& listener() {
  static const auto instance = [] {
    auto made = std::make_unique<net::LoopbackListener>(
        net::LoopbackLimits{.max_connections = 8, .max_head_bytes = 16384, .io_timeout = std::chrono::seconds{5}});
    made->serve([](std::string_view target) {
      if (target.empty()) __builtin_trap();  // the parser hands over a target only when there is one
      return net::LoopbackAnswer{.status = 200, .headers = {}, .body = "ok"};
    });
    return made;
  }();
  return *instance;
}

void send_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;  // the listener may answer and close before reading everything
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint16_t port = listener().port();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // A listener that stopped answering shows as a slow unit, not a hang.
  const timeval bound{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    send_all(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    char answer[4096];
    while (::recv(fd, answer, sizeof answer, 0) > 0) {
    }
  }
  ::close(fd);
  return 0;
}
