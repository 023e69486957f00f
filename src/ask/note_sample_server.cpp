// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_server.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>

namespace elvarin::ask {
namespace {

// A request is one datagram: the file's name, with the file and the write
// end of its output pipe attached. An answer is one byte, with the
// reader's pidfd attached when it is kYes.
constexpr char kYes = 'Y';
constexpr char kNo = 'N';
constexpr std::size_t kRequestDescriptors = 2;
// A server that has not answered by then is taken for broken.
constexpr auto kAnswerWait = std::chrono::seconds(2);
// How long a server whose socket closed has to end by itself, and then,
// killed, to be reaped before it is left to the reaper of its process.
constexpr auto kQuitWait = std::chrono::milliseconds(100);
constexpr auto kStopWait = std::chrono::seconds(2);
constexpr int kBroken = 4;

void close_all(const std::vector<int>& fds) noexcept {
  for (const int fd : fds) ::close(fd);
}

// Sends one datagram with `fds` attached; false when the peer is gone.
bool send_message(int socket, const void* bytes, std::size_t size, const int* fds, std::size_t count) noexcept {
  if (count > kRequestDescriptors) return false;
  iovec io{const_cast<void*>(bytes), size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kRequestDescriptors)> control{};
  if (count > 0) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
  }
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

struct Received {
  ssize_t size = -1;  // -1: the socket failed
  bool cut = false;   // the bytes or the descriptors did not fit
  std::vector<int> fds;
};

// One datagram into `buffer`, with whatever descriptors came with it (room
// for one more than `wanted`, so that extras show).
Received receive_message(int socket, char* buffer, std::size_t size, std::size_t wanted) noexcept {
  Received got;
  iovec io{buffer, size};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * (kRequestDescriptors + 1))> control{};
  message.msg_control = control.data();
  message.msg_controllen = CMSG_SPACE(sizeof(int) * (wanted + 1));
  do {
    got.size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got.size < 0 && errno == EINTR);
  if (got.size < 0) return got;
  got.cut = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t index = 0; index < count; ++index) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
      try {
        got.fds.push_back(fd);
      } catch (...) {
        ::close(fd);
        got.cut = true;
      }
    }
  }
  return got;
}

// A second open of the same file, so the reader's reads do not move the
// offset of ours, which a reader started afresh would read from.
int reopen(int file) noexcept {
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  return ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

// --- The server's side ---

void reap_children() noexcept {
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// The forked child: only the file, the pipe and standard error stay, the
// signal mask the server was started with comes back, and it dies with the
// server. Then exactly the reader body.
[[noreturn]] void read_in_child(int file, int output, std::string& name, pid_t server, const sigset_t& mask,
                                int (*read_file)(int, char**)) {
  if (::dup2(file, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(kBroken);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kBroken);
  if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) ::_exit(kBroken);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != server) ::_exit(kBroken);
  std::string program = "elvarin-note-sample";
  std::string flag = "--name";
  std::array<char*, 4> argv = {program.data(), flag.data(), name.data(), nullptr};
  ::_exit(read_file(3, argv.data()));
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name.find('\0') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

// Serves one request; false once the socket is closed or broken.
bool serve_one(int socket, pid_t self, const sigset_t& mask, int (*read_file)(int, char**)) {
  std::array<char, NAME_MAX + 1> buffer{};
  const Received request = receive_message(socket, buffer.data(), buffer.size(), kRequestDescriptors);
  if (request.size <= 0) {
    // An empty datagram is taken for the end, as the socket's close is.
    const bool again = request.size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close_all(request.fds);
    return again;
  }
  std::string name(buffer.data(), static_cast<std::size_t>(request.size));
  if (request.cut || request.fds.size() != kRequestDescriptors || !plain_name(name)) {
    close_all(request.fds);
    return send_message(socket, &kNo, 1, nullptr, 0);
  }
  const pid_t child = ::fork();
  if (child == 0) read_in_child(request.fds[0], request.fds[1], name, self, mask, read_file);
  // The pipe's write end must live in the reader alone, or its end never
  // shows.
  close_all(request.fds);
  const int pidfd = child > 0 ? core::open_process_descriptor(child) : -1;
  if (pidfd < 0) {
    if (child > 0) ::kill(child, SIGKILL);
    return send_message(socket, &kNo, 1, nullptr, 0);
  }
  const bool sent = send_message(socket, &kYes, 1, &pidfd, 1);
  ::close(pidfd);
  return sent;
}

}  // namespace

std::vector<std::string> note_reader_environment() { return {"LC_ALL=C.UTF-8"}; }

// --- ServedReader ---

ServedReader::~ServedReader() {
  kill();
  close_output();
  ::close(pidfd_);
}

void ServedReader::close_output() noexcept {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

void ServedReader::kill() noexcept { (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0); }

bool ServedReader::wait_exit(std::chrono::steady_clock::duration timeout) noexcept {
  return core::wait_readable(pidfd_, timeout);
}

// --- NoteSampleServer ---

NoteSampleServer::~NoteSampleServer() {
  std::lock_guard lock(mutex_);
  stop();
}

std::optional<pid_t> NoteSampleServer::pid() {
  std::lock_guard lock(mutex_);
  if (!process_ || process_->exited()) return std::nullopt;
  return process_->pid();
}

bool NoteSampleServer::running() {
  if (process_ && !process_->exited()) return true;
  stop();
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return false;
  core::ChildStreams streams;
  streams.input = core::ChildStream::descriptor;
  streams.input_descriptor = ends[1];
  process_ = core::ChildProcess::spawn({helper_.string(), std::string(kNoteSampleServeFlag)}, streams,
                                       note_reader_environment());
  ::close(ends[1]);
  if (!process_) {
    ::close(ends[0]);
    return false;
  }
  socket_ = ends[0];
  return true;
}

void NoteSampleServer::stop() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  if (!process_) return;
  // Its socket closed, it ends by itself; a stuck one is killed.
  if (!process_->wait_exit(kQuitWait)) {
    process_->kill();
    (void)process_->wait_exit(kStopWait);
  }
  process_.reset();
}

std::unique_ptr<ServedReader> NoteSampleServer::start_reader(int file, const std::string& name) noexcept {
  if (!plain_name(name)) return nullptr;
  const int own = reopen(file);
  if (own < 0) return nullptr;
  std::array<int, 2> pipe{-1, -1};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    ::close(own);
    return nullptr;
  }
  const std::array<int, kRequestDescriptors> sent = {own, pipe[1]};
  std::lock_guard lock(mutex_);
  bool asked = false;
  try {
    asked = running() && send_message(socket_, name.data(), name.size(), sent.data(), sent.size());
  } catch (...) {
    // No memory for the server: the caller starts the reader itself.
  }
  ::close(own);
  ::close(pipe[1]);
  std::array<char, 2> answer{};
  Received got;
  if (asked && core::wait_readable(socket_, kAnswerWait))
    got = receive_message(socket_, answer.data(), answer.size(), 1);
  const bool yes = got.size == 1 && !got.cut && answer[0] == kYes && got.fds.size() == 1;
  const bool no = got.size == 1 && !got.cut && answer[0] == kNo && got.fds.empty();
  if (!yes) {
    close_all(got.fds);
    ::close(pipe[0]);
    if (!no) stop();
    return nullptr;
  }
  try {
    return std::make_unique<ServedReader>(got.fds[0], pipe[0]);
  } catch (...) {
    (void)::syscall(SYS_pidfd_send_signal, got.fds[0], SIGKILL, nullptr, 0);
    ::close(got.fds[0]);
    ::close(pipe[0]);
    return nullptr;
  }
}

NoteSampleServer& note_sample_server(const std::filesystem::path& helper) {
  static std::mutex mutex;
  // Never destroyed: readers may still be asked for while the process ends.
  static auto* servers = new std::map<std::filesystem::path, std::unique_ptr<NoteSampleServer>>();
  std::lock_guard lock(mutex);
  std::unique_ptr<NoteSampleServer>& server = (*servers)[helper];
  if (!server) server = std::make_unique<NoteSampleServer>(helper);
  return *server;
}

// --- The serving loop ---

int serve_note_samples(int socket, int (*read_file)(int argc, char** argv)) {
  // Never a core file, a debugger or a new privilege; each reader lowers
  // its own limits.
  const rlimit no_core{0, 0};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0 ||
      ::setrlimit(RLIMIT_CORE, &no_core) != 0) {
    return kBroken;
  }
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  sigset_t started{};
  if (::sigprocmask(SIG_BLOCK, &children, &started) != 0) return kBroken;
  const int exits = ::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
  if (exits < 0) return kBroken;
  const pid_t self = ::getpid();
  for (;;) {
    reap_children();
    std::array<pollfd, 2> waits{{{socket, POLLIN, 0}, {exits, POLLIN, 0}}};
    if (::poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents != 0) {
      signalfd_siginfo info{};
      while (::read(exits, &info, sizeof(info)) > 0) {
      }
    }
    if (waits[0].revents != 0 && !serve_one(socket, self, started, read_file)) break;
  }
  ::close(exits);
  reap_children();
  return 0;
}

}  // namespace elvarin::ask
