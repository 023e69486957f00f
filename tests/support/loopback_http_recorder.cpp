// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/loopback_http_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>

namespace elvarin::test_support {
namespace {

// Runs a small HTTP/1.1 server on the loopback address that records well-formed requests and
// answers them with one preset status and body. The constructor binds the port and starts a single
// thread, where serve() accepts a connection and handle() reads, stores and answers one request
// before the next connection is taken. The reply settings, the stored requests and the stop flag
// are shared with calling threads under mutex_, and received_ signals each stored request. A
// malformed or cut-off request is dropped without a record.
constexpr std::size_t kMaxRequestBytes = 16 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first because this form of std::equal trusts b to be as long as a. The
  // casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// send() may take only part of the data, so the view shrinks by what was taken until it is empty.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> LoopbackHttpRecorder::Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

LoopbackHttpRecorder::LoopbackHttpRecorder() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("loopback recorder: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("loopback recorder: bind failed");
  }
  port_ = ntohs(address.sin_port);
  // Started last: serve() needs the listening socket, and a throw above leaves no running thread
  // behind.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpRecorder::~LoopbackHttpRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);  // wakes the poll below
  // Join before closing, so the thread cannot poll a descriptor number that has been closed or
  // reused.
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpRecorder::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpRecorder::respond_with(int status, std::string body) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
}

bool LoopbackHttpRecorder::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts all requests since construction, not just new ones; false means the timeout passed
  // first.
  return received_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::vector<LoopbackHttpRecorder::Request> LoopbackHttpRecorder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpRecorder::serve() {
  for (;;) {
    pollfd waiting{listener_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, 200);
    {
      std::lock_guard lock(mutex_);
      // Checked before the poll result, so a wake-up caused by shutdown ends the loop instead of
      // reaching accept4().
      if (stopping_) return;
    }
    if (ready <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle(client);
    ::close(client);
  }
}

void LoopbackHttpRecorder::handle(int client) {
  std::string data;
  char buffer[8192];
  std::size_t header_end = std::string::npos;
  std::size_t body_length = 0;
  Request request;
  bool continued = false;
  for (;;) {
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string_view head(data.data(), header_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        std::size_t first_space = request_line.find(' ');
        std::size_t second_space = request_line.find(' ', first_space + 1);
        if (first_space == std::string_view::npos || second_space == std::string_view::npos) return;
        request.method = std::string(request_line.substr(0, first_space));
        // For "POST /a HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from
        // 5.
        request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
        // The head excludes the final blank line, so the last header has no line end and npos
        // stops the loop after it.
        while (line_end != std::string_view::npos) {
          std::size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          std::string_view line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
          std::size_t colon = line.find(':');
          if (colon == std::string_view::npos) continue;
          request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
        }
        if (auto length = request.header("Content-Length")) {
          try {
            body_length = std::stoul(*length);
          } catch (...) {
            return;
          }
        }
        auto expect = request.header("Expect");
        // A client sending this header may hold back its body until the interim reply arrives.
        if (expect && iequals(*expect, "100-continue") && !continued) {
          continued = true;
          if (!send_all(client, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
      }
    }
    // With header_end 40 and a 10-byte body, 54 bytes must have arrived; without Content-Length
    // the body counts as empty.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
    if (data.size() > kMaxRequestBytes) return;
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  request.body = data.substr(header_end + 4, body_length);

  int status;
  std::string body;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock so the reply is sent without holding it.
    status = status_;
    body = body_;
    requests_.push_back(std::move(request));  // kept before answering, so a caller sees it once answered
  }
  received_.notify_all();
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  send_all(client, response);
}

}  // namespace elvarin::test_support
