// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace elvarin::test_support {

// A tiny HTTP/1.1 server on 127.0.0.1 at an ephemeral port for tests. Each
// connection carries one request (body by Content-Length); the server keeps
// what it received and answers with the scripted status and body, then
// closes the connection. Thread-safe; serves on its own thread until
// destroyed.
class LoopbackHttpRecorder {
 public:
  struct Request {
    std::string method;
    std::string target;                                        // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
  };

  LoopbackHttpRecorder();
  ~LoopbackHttpRecorder();
  LoopbackHttpRecorder(const LoopbackHttpRecorder&) = delete;
  LoopbackHttpRecorder& operator=(const LoopbackHttpRecorder&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:PORT"
  std::string origin() const;

  // The answer to every later request.
  void respond_with(int status, std::string body = {});

  // Waits until at least `count` requests were received; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{10});
  std::vector<Request> requests() const;

 private:
  void serve();
  void handle(int client);

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable received_;
  std::vector<Request> requests_;  // guarded by mutex_
  int status_ = 200;               // guarded by mutex_
  std::string body_;               // guarded by mutex_
  bool stopping_ = false;          // guarded by mutex_
  std::thread thread_;
};

}  // namespace elvarin::test_support
