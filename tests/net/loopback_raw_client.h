// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvarin::test_support {

// A bare TCP client for the loopback listener: it sends exactly the bytes a
// test gives (bad methods, huge targets, duplicate fields) and reads until
// the server closes. Every read gives up after ten seconds so a broken
// server fails the test instead of hanging it.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const noexcept { return connected_; }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Everything until the server closes (or the read limit passes).
  std::string read_all() {
    std::string out;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

  // True when the server closed the connection (not a read time-out).
  // An orderly close or a reset both count; a read time-out does not. A
  // connection still queued when the listener closes is reset by the kernel.
  bool closed_by_peer() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

struct RawResponse {
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline RawResponse parse_raw_response(const std::string& raw) {
  RawResponse response;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return response;
  std::string_view head(raw.data(), head_end);
  auto line_end = head.find("\r\n");
  response.status_line = std::string(head.substr(0, line_end));
  if (response.status_line.size() >= 12) response.status = std::stoi(response.status_line.substr(9, 3));
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto colon = line.find(": ");
    if (colon != std::string_view::npos) {
      response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
  }
  response.body = raw.substr(head_end + 4);
  return response;
}

// Sends the bytes on a fresh connection and parses what comes back.
inline RawResponse raw_exchange(std::uint16_t port, std::string_view request) {
  RawConnection connection(port);
  if (!connection.connected() || !connection.send(request)) return {};
  return parse_raw_response(connection.read_all());
}

inline RawResponse http_get(std::uint16_t port, std::string_view target) {
  return raw_exchange(
      port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
}

// True when nothing listens on the port any more.
inline bool connection_refused(std::uint16_t port) { return !RawConnection(port).connected(); }

}  // namespace elvarin::test_support
