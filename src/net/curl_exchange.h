// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>

#include "net/socket_registry.h"
#include "net_port/http_transport.h"

namespace elvarin::net {

// The state of one CurlTransport::send and the libcurl callbacks that feed
// it. Callbacks never let an exception cross libcurl: the first one is kept
// in failure and the transfer is ended; send rethrows it afterwards.
struct CurlExchange {
  CurlExchange(CURL* easy, const HttpRequest& request, ResponseHandler& handler, SocketRegistry& sockets)
      : easy(easy), request(request), handler(handler), sockets(sockets) {}

  CURL* easy;
  const HttpRequest& request;
  ResponseHandler& handler;
  SocketRegistry& sockets;

  std::size_t body_sent = 0;
  int attempts = 0;
  ResponseHead head;
  bool head_delivered = false;
  bool stopped = false;
  std::exception_ptr failure;
  // Idle time-out: libcurl's own low-speed check averages over seconds
  // of history, so the last moment a byte moved is tracked here.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  bool idle_expired = false;

  // CURLOPT_HEADERFUNCTION: one header line per call.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  // CURLOPT_WRITEFUNCTION: one piece of the body.
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  // CURLOPT_READFUNCTION: the next piece of the request body.
  static std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* self);
  // CURLOPT_PREREQFUNCTION: connected, the request is about to be written.
  static int on_ready(void* self, char*, char*, int, int);
  // CURLOPT_XFERINFOFUNCTION: ends a transfer that was aborted before its
  // socket existed, or that sat idle past its idle time-out.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // CURLOPT_OPENSOCKETFUNCTION / CURLOPT_CLOSESOCKETFUNCTION; their user
  // data is the transport's SocketRegistry (connections outlive exchanges).
  static curl_socket_t on_open_socket(void* registry, curlsocktype purpose, curl_sockaddr* address);
  static int on_close_socket(void* registry, curl_socket_t socket);
  // CURLOPT_SOCKOPTFUNCTION: reports the new socket to the observer.
  static int on_socket_options(void* self, curl_socket_t socket, curlsocktype purpose);

 private:
  void header_line(std::string_view line);
  void deliver_head();
};

}  // namespace elvarin::net
