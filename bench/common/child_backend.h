// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/wire/sign_in_records.h"
#include "support/fake_backend/fake_backend.h"

namespace elvarin::bench {

// Blocking pipe transfers between a benchmark and its child; a short or
// failed transfer throws, which is how the child notices its parent left.
inline void write_all(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, at, size);
    if (done <= 0) throw std::runtime_error("pipe write");
    at += done;
    size -= static_cast<std::size_t>(done);
  }
}

inline void read_all(int fd, void* data, std::size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t done = ::read(fd, at, size);
    if (done <= 0) throw std::runtime_error("pipe read");
    at += done;
    size -= static_cast<std::size_t>(done);
  }
}

// A text as its 32-bit length in host order, then its bytes.
inline void write_text(int fd, const std::string& text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  write_all(fd, &size, sizeof size);
  write_all(fd, text.data(), text.size());
}

inline std::string read_text(int fd) {
  std::uint32_t size = 0;
  read_all(fd, &size, sizeof size);
  std::string text(size, '\0');
  read_all(fd, text.data(), size);
  return text;
}

// The fake backend in a forked child, so its storing, hashing and page
// building cost neither the client's time nor its heap. The child runs
// `prepare` on its backend, starts it, hands over its port and seeded pair,
// then runs `serve` with the pipe from the parent and the pipe back to it.
// The default serve waits until the parent closes its pipe.
//
// Fork it before the benchmark starts a thread: a forked child holds only
// the forking thread.
class ChildBackend {
 public:
  using Backend = test_support::fake_backend::FakeBackend;
  using Prepare = std::function<void(Backend&)>;
  using Serve = std::function<void(Backend&, int requests, int answers)>;

  explicit ChildBackend(Prepare prepare, Serve serve = wait_for_parent) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      run_child(prepare, serve, to_child[0], to_parent[1]);
      _exit(0);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    from_child_ = to_parent[0];
    to_child_ = to_child[1];
    read_all(from_child_, &port_, sizeof port_);
    pair_.access_token = read_text(from_child_);
    pair_.refresh_token = read_text(from_child_);
  }
  ~ChildBackend() {
    ::close(to_child_);
    ::close(from_child_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ChildBackend(const ChildBackend&) = delete;
  ChildBackend& operator=(const ChildBackend&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base_url() + path; }
  // The seeded account's pair, with no expiry.
  const api::TokenPair& pair() const { return pair_; }

  // The parent's ends of the pipes, for a serve step that answers questions.
  int to_child() const noexcept { return to_child_; }
  int from_child() const noexcept { return from_child_; }

  static void wait_for_parent(Backend&, int requests, int) {
    char ignored = 0;
    while (::read(requests, &ignored, 1) > 0) {
    }
  }

 private:
  static void run_child(const Prepare& prepare, const Serve& serve, int requests, int answers) {
    try {
      Backend backend;
      if (prepare) prepare(backend);
      backend.start();
      const auto tokens = backend.accounts().seeded().tokens;
      const std::uint16_t port = backend.port();
      write_all(answers, &port, sizeof port);
      write_text(answers, tokens.access_token);
      write_text(answers, tokens.refresh_token);
      serve(backend, requests, answers);
    } catch (...) {
      // The parent closed the pipe: the run is over.
    }
  }

  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  std::uint16_t port_ = 0;
  api::TokenPair pair_;
};

}  // namespace elvarin::bench
