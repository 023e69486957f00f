// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/curl_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "net/content_length.h"
#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

// Returned to libcurl to end a transfer from a data callback.
constexpr std::size_t kStopTransfer = 0;

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

int status_of(std::string_view status_line) {
  // "HTTP/1.1 200 OK": the code is the second word.
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4) {
    throw TransportError(TransportFailure::kProtocol);
  }
  int status = 0;
  const char* first = status_line.data() + space + 1;
  const auto [end, error] = std::from_chars(first, first + 3, status);
  if (error != std::errc{} || end != first + 3 || status < 100) throw TransportError(TransportFailure::kProtocol);
  return status;
}

}  // namespace

void CurlExchange::deliver_head() {
  declared_content_length(head);
  if (request.observer) request.observer->on_connection_step(ConnectionStep::kHeadReceived, -1);
  head_delivered = true;
  if (handler.on_head(head) == BodyDecision::kStop) stopped = true;
}

void CurlExchange::header_line(std::string_view raw) {
  if (head_delivered) return;  // trailers of a chunked body are not part of the head
  if (request.observer) request.observer->on_socket_operation(SocketOperation::kRead);
  if (raw.starts_with("HTTP/")) {
    // A new head: an interim 1xx answer is replaced by the final one.
    head.status = status_of(trim(raw));
    head.headers.clear();
    return;
  }
  const std::string_view line = trim(raw);
  if (line.empty()) {
    if (head.status >= 200) deliver_head();
    return;
  }
  if ((raw.front() == ' ' || raw.front() == '\t') && !head.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    head.headers.back().value.append(" ").append(line);
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) throw TransportError(TransportFailure::kProtocol);
  head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
}

std::size_t CurlExchange::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  const std::size_t length = size * count;
  try {
    exchange.header_line(std::string_view(data, length));
  } catch (...) {
    exchange.failure = std::current_exception();
    return kStopTransfer;
  }
  return exchange.stopped ? kStopTransfer : length;
}

std::size_t CurlExchange::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  const std::size_t length = size * count;
  try {
    if (!exchange.head_delivered) throw TransportError(TransportFailure::kProtocol);
    if (exchange.request.observer) exchange.request.observer->on_socket_operation(SocketOperation::kRead);
    if (exchange.handler.on_body(std::string_view(data, length)) == BodyDecision::kStop) {
      exchange.stopped = true;
      return kStopTransfer;
    }
  } catch (...) {
    exchange.failure = std::current_exception();
    return kStopTransfer;
  }
  return length;
}

std::size_t CurlExchange::on_upload(char* buffer, std::size_t size, std::size_t count, void* self) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  const std::string_view body = exchange.request.body;
  const std::size_t room = size * count;
  const std::size_t length = std::min(room, body.size() - exchange.body_sent);
  if (length == 0) return 0;
  try {
    if (exchange.request.observer) exchange.request.observer->on_socket_operation(SocketOperation::kWrite);
  } catch (...) {
    exchange.failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  std::memcpy(buffer, body.data() + exchange.body_sent, length);
  exchange.body_sent += length;
  return length;
}

int CurlExchange::on_ready(void* self, char*, char*, int, int local_port) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  try {
    if (exchange.sockets.aborted()) throw TransportError(TransportFailure::kAborted);
    // libcurl quietly sends the request again when a pooled connection
    // died before answering; a request is sent once, so that second
    // attempt fails the exchange as the lost connection it is.
    if (++exchange.attempts > 1) throw TransportError(TransportFailure::kReceive);
    if (exchange.request.observer) {
      // libcurl names the connection only by its addresses here.
      const int socket = exchange.sockets.find_by_local_port(local_port);
      exchange.request.observer->on_connection_step(ConnectionStep::kReady, socket);
      // The request head is written right after this returns.
      exchange.request.observer->on_socket_operation(SocketOperation::kWrite);
    }
  } catch (...) {
    exchange.failure = std::current_exception();
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int CurlExchange::on_progress(void* self, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  if (exchange.sockets.aborted()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (down != exchange.seen_down || up != exchange.seen_up) {
    exchange.seen_down = down;
    exchange.seen_up = up;
    exchange.last_activity = now;
  } else if (now - exchange.last_activity > exchange.request.timeouts.idle) {
    exchange.idle_expired = true;
    return 1;
  }
  return 0;
}

curl_socket_t CurlExchange::on_open_socket(void* registry, curlsocktype, curl_sockaddr* address) {
  auto& sockets = *static_cast<SocketRegistry*>(registry);
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  try {
    sockets.add(socket);
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

int CurlExchange::on_close_socket(void* registry, curl_socket_t socket) {
  static_cast<SocketRegistry*>(registry)->close(socket);
  return 0;
}

int CurlExchange::on_socket_options(void* self, curl_socket_t socket, curlsocktype) {
  auto& exchange = *static_cast<CurlExchange*>(self);
  try {
    if (exchange.sockets.aborted()) throw TransportError(TransportFailure::kAborted);
    if (exchange.request.observer) {
      exchange.request.observer->on_connection_step(ConnectionStep::kSocketOpened, static_cast<int>(socket));
    }
  } catch (...) {
    exchange.failure = std::current_exception();
    return CURL_SOCKOPT_ERROR;
  }
  return CURL_SOCKOPT_OK;
}

}  // namespace elvarin::net
