// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/note_sample_server.h"

#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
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
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "ask/note_sample_isolation.h"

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

// A reader forked before its file, waiting on a socket of its own for the
// one request it will serve. None while pid is 0.
struct Spare {
  pid_t pid = 0;
  int pidfd = -1;
  int socket = -1;
};

// What the serving loop keeps between requests.
struct Serving {
  int socket = -1;
  pid_t self = 0;
  sigset_t mask{};  // the one the server was started with
  int (*read_file)(int, char**) = nullptr;
  void (*ready_spare)() = nullptr;
  // Where the heap begins; 0 when the system did not say.
  std::uintptr_t heap = 0;
  Spare spare;
  // A spare given up on, until it is reaped.
  pid_t dropped = 0;
  // The next spare is forked as soon as the one waiting is taken, so it is
  // ready, its heap faulted in, when the next file of a run comes: forked
  // only once that reader had ended, it made each short file read right
  // after another wait for the fork and the pre-fault. A spare that died is
  // replaced only after the next reader, so one that cannot start never
  // loops.
  bool want_spare = true;
};

// A spare that did not answer in time is taken for broken; then, killed,
// it has this long to end before its request counts as lost.
constexpr auto kHandOverWait = std::chrono::milliseconds(500);
constexpr auto kSpareEndWait = std::chrono::milliseconds(500);
constexpr const char* kBindNow = "LD_BIND_NOW";
// The spare's socket, the one descriptor of ours it holds besides standard
// error.
constexpr int kSpareSocket = STDERR_FILENO + 1;

// The spare faults in, as huge pages, the heap a long document's read
// grows into: one fault a huge page where the reader would take one each
// small page, and a cheaper teardown at its exit. Allocations below the
// threshold come from that heap and what is freed stays in it. 4 MiB read
// a long Word document as fast as 8 or 16 and cost less when files come
// back to back (BM_NoteSampleWordIsolatedAgainstBare, ReaderStart).
constexpr std::size_t kPrefaultBytes = std::size_t{4} << 20;
constexpr std::size_t kHeapThreshold = std::size_t{32} << 20;
constexpr std::size_t kHeapPad = std::size_t{1} << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
static_assert(kPrefaultBytes + kHugePage + kHeapPad <= kHelperAddressSpaceBytes / 64,
              "the pre-fault stays far inside the reader's own limit");

void forget(Spare& spare) noexcept {
  if (spare.pidfd >= 0) ::close(spare.pidfd);
  if (spare.socket >= 0) ::close(spare.socket);
  spare = {};
}

void reap_children(Serving& serving) noexcept {
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (ended == serving.spare.pid) {
      forget(serving.spare);
    } else if (ended == serving.dropped) {
      serving.dropped = 0;
    } else if (serving.spare.pid == 0) {
      // A reader ended with no spare waiting (the last one died or was
      // given up on): the next one is forked now. One that ends while a
      // spare waits leaves nothing to do.
      serving.want_spare = true;
    }
  }
}

// The signal mask the server was started with comes back, and the child
// dies with the server.
void confine_child(pid_t server, const sigset_t& mask) noexcept {
  if (::sigprocmask(SIG_SETMASK, &mask, nullptr) != 0) ::_exit(kBroken);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != server) ::_exit(kBroken);
}

// Exactly the reader body, with the file as standard input and the pipe as
// standard output.
[[noreturn]] void run_reader(std::string& name, int (*read_file)(int, char**)) {
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kBroken);
  std::string program = "elvarin-note-sample";
  std::string flag = "--name";
  std::array<char*, 4> argv = {program.data(), flag.data(), name.data(), nullptr};
  ::_exit(read_file(3, argv.data()));
}

// The child forked for a file on demand: only the file, the pipe and
// standard error stay.
[[noreturn]] void read_in_child(int file, int output, std::string& name, pid_t server, const sigset_t& mask,
                                int (*read_file)(int, char**)) {
  if (::dup2(file, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(kBroken);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) ::_exit(kBroken);
  confine_child(server, mask);
  run_reader(name, read_file);
}

bool plain_name(std::string_view name) {
  return !name.empty() && name.size() <= NAME_MAX && name.find('\0') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

void prefault_heap() noexcept {
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kHeapThreshold)) == 0 || ::mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 ||
      ::mallopt(M_TOP_PAD, static_cast<int>(kHeapPad)) == 0 || ::mallopt(M_ARENA_MAX, 1) == 0) {
    return;
  }
  auto* block = static_cast<char*>(std::malloc(kPrefaultBytes + kHugePage));
  if (block == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  if (::madvise(reinterpret_cast<void*>(begin), kPrefaultBytes, MADV_HUGEPAGE) == 0) {
    // One touch per huge page; where the system gives none it costs one
    // small page each.
    for (std::uintptr_t page = begin; page < begin + kPrefaultBytes; page += kHugePage) {
      *reinterpret_cast<volatile char*>(page) = 0;
    }
  }
  std::free(block);
  // What lies below the first huge page stays held, untouched, so the
  // read's allocations start in the faulted pages (exactly so with glibc's
  // chunk layout, a little off elsewhere).
  [[maybe_unused]] static void* volatile below = nullptr;
  if (begin > at) below = std::malloc(begin - at);
}

// The code a Word, text or HTML read runs in: the program, the C and C++
// runtimes, zlib, libzip and libxml2. A fork shares the server's pages of
// them but not its page tables, so each reader would fault in anew every
// code page it runs (about a hundred faults for a long Word document); the
// spare maps them in before its file comes. The PDF and Outlook readers'
// libraries stay out: mapping in all the code took a spare longer than
// the gap between two short files read back to back. The same objects'
// written data (their globals, the C runtime's allocator) and the heap the
// server had at the fork stay shared until the first write, and each
// reader would copy them a page at a time: the spare copies them first.
constexpr std::array<std::string_view, 5> kMappedLibraries = {"libc.so.", "libstdc++.so.", "libz.so.", "libzip.so.",
                                                              "libxml2.so."};
// Mapped in a slice at a time, so a file that comes meanwhile waits for
// one slice, not for the rest.
constexpr std::uintptr_t kMapSlice = std::uintptr_t{256} << 10;
constexpr std::size_t kMaxRanges = 16;

struct Ranges {
  std::array<std::pair<std::uintptr_t, std::uintptr_t>, kMaxRanges> ranges{};
  std::size_t count = 0;

  void add(std::uintptr_t begin, std::uintptr_t end) noexcept {
    if (begin < end && count < kMaxRanges) ranges[count++] = {begin, end};
  }
};

struct SpareRanges {
  Ranges code;
  Ranges data;
};

bool mapped_library(std::string_view path) noexcept {
  if (path.empty()) return true;  // the program itself
  const std::string_view file = path.substr(path.rfind('/') + 1);
  return std::any_of(kMappedLibraries.begin(), kMappedLibraries.end(),
                     [file](std::string_view library) { return file.starts_with(library); });
}

int collect_ranges(dl_phdr_info* info, std::size_t, void* data) noexcept {
  auto& found = *static_cast<SpareRanges*>(data);
  if (!mapped_library(info->dlpi_name != nullptr ? info->dlpi_name : "")) return 0;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto down = [page](std::uintptr_t at) { return at & ~(page - 1); };
  const auto up = [page](std::uintptr_t at) { return (at + page - 1) & ~(page - 1); };
  // What the loader made read-only after relocation ends here.
  std::uintptr_t read_only_end = 0;
  for (int index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& header = info->dlpi_phdr[index];
    if (header.p_type == PT_GNU_RELRO) read_only_end = down(info->dlpi_addr + header.p_vaddr + header.p_memsz);
  }
  for (int index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& header = info->dlpi_phdr[index];
    if (header.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
    const std::uintptr_t end = up(start + header.p_memsz);
    if ((header.p_flags & PF_X) != 0) found.code.add(down(start), end);
    if ((header.p_flags & PF_W) != 0) found.data.add(std::max(down(start), read_only_end), end);
  }
  return 0;
}

// Where the heap begins, from the process's own map; 0 when it does not
// say.
std::uintptr_t heap_begin() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (!line.ends_with("[heap]")) continue;
    std::uintptr_t begin = 0;
    const auto [end, failed] = std::from_chars(line.data(), line.data() + line.size(), begin, 16);
    return failed == std::errc() && end != line.data() && *end == '-' ? begin : 0;
  }
  return 0;
}

// Until a request comes; a system without MADV_POPULATE_READ and
// MADV_POPULATE_WRITE maps and copies nothing.
void prepare_pages(int socket, std::uintptr_t heap, std::uintptr_t heap_end) noexcept {
  SpareRanges found;
  (void)::dl_iterate_phdr(collect_ranges, &found);
  // The heap as the fork left it; what the spare grew since is its own.
  if (heap != 0) found.data.add(heap, heap_end);
  const auto populate = [socket](const Ranges& each, int advice) {
    for (std::size_t index = 0; index < each.count; ++index) {
      const auto [begin, end] = each.ranges[index];
      for (std::uintptr_t at = begin; at < end; at += kMapSlice) {
        if (core::wait_readable(socket, std::chrono::milliseconds(0))) return false;
        if (::madvise(reinterpret_cast<void*>(at), std::min(kMapSlice, end - at), advice) != 0 && errno == EINVAL) {
          return false;
        }
      }
    }
    return true;
  };
  if (populate(found.data, MADV_POPULATE_WRITE)) (void)populate(found.code, MADV_POPULATE_READ);
}

// The spare: standard error and its socket alone, confined as a reader is,
// its heap faulted in, `ready_spare` run, its data copied and its code
// mapped in; then one request's file and pipe become its standard input
// and output, it tells the server it took them, and it is the reader. It
// never reads a byte before it has said so, so a spare that ended without
// saying so wrote nothing to the pipe.
[[noreturn]] void wait_as_spare(int socket, const Serving& serving) {
  if (socket != kSpareSocket && ::dup2(socket, kSpareSocket) < 0) ::_exit(kBroken);
  if (::close_range(STDIN_FILENO, STDOUT_FILENO, 0) != 0 || ::close_range(kSpareSocket + 1, ~0U, 0) != 0) {
    ::_exit(kBroken);
  }
  confine_child(serving.self, serving.mask);
  // A request already waiting is not kept waiting for the pre-fault.
  if (!core::wait_readable(kSpareSocket, std::chrono::milliseconds(0))) {
    // Taken before the pre-fault grows it.
    const std::uintptr_t heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    prefault_heap();
    if (serving.ready_spare != nullptr) serving.ready_spare();
    prepare_pages(kSpareSocket, serving.heap, heap_end);
  }
  std::array<char, NAME_MAX + 1> buffer{};
  const Received request = receive_message(kSpareSocket, buffer.data(), buffer.size(), kRequestDescriptors);
  // The server went, or gave up on this spare.
  if (request.size <= 0) ::_exit(0);
  std::string name(buffer.data(), static_cast<std::size_t>(request.size));
  if (request.cut || request.fds.size() != kRequestDescriptors || !plain_name(name)) ::_exit(kBroken);
  int output = request.fds[1];
  if (output == STDIN_FILENO) output = ::fcntl(output, F_DUPFD_CLOEXEC, kSpareSocket + 1);
  if (output < 0 || ::dup2(request.fds[0], STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) ::_exit(kBroken);
  // A descriptor received straight into place keeps the receive's
  // close-on-exec; a reader forked on demand has none.
  if (::fcntl(STDIN_FILENO, F_SETFD, 0) != 0 || ::fcntl(STDOUT_FILENO, F_SETFD, 0) != 0) ::_exit(kBroken);
  if (!send_message(kSpareSocket, &kYes, 1, nullptr, 0)) ::_exit(kBroken);
  run_reader(name, serving.read_file);
}

// A spare connected by a socket made before the fork; none when the system
// refuses.
Spare fork_spare(const Serving& serving) noexcept {
  std::array<int, 2> ends{-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) wait_as_spare(ends[1], serving);
  ::close(ends[1]);
  const int pidfd = child > 0 ? core::open_process_descriptor(child) : -1;
  if (pidfd < 0) {
    if (child > 0) ::kill(child, SIGKILL);
    ::close(ends[0]);
    return {};
  }
  return {child, pidfd, ends[0]};
}

enum class HandOver {
  taken,    // the spare is the request's reader
  refused,  // the spare never held the request: a reader is forked for it
  unsure,   // the spare may have written to the pipe before it was killed
};

// Whether the spare's one answer, the byte that says it took the request,
// lies on its socket.
bool said_taken(int socket) noexcept {
  char taken = 0;
  Received got = receive_message(socket, &taken, 1, 0);
  close_all(got.fds);
  return got.size == 1 && !got.cut && got.fds.empty() && taken == kYes;
}

HandOver hand_over(Spare& spare, const std::string& name, const std::vector<int>& fds) noexcept {
  if (!send_message(spare.socket, name.data(), name.size(), fds.data(), fds.size())) return HandOver::refused;
  if (core::wait_readable(spare.socket, kHandOverWait)) {
    // Anything but its answer is its end, with nothing written.
    return said_taken(spare.socket) ? HandOver::taken : HandOver::refused;
  }
  (void)::syscall(SYS_pidfd_send_signal, spare.pidfd, SIGKILL, nullptr, 0);
  if (!core::wait_readable(spare.pidfd, kSpareEndWait)) return HandOver::unsure;
  // It ended: what it said before that is still on the socket.
  return core::wait_readable(spare.socket, std::chrono::milliseconds(0)) && said_taken(spare.socket)
             ? HandOver::unsure
             : HandOver::refused;
}

// The request's reader: the spare when it takes the request, otherwise a
// child forked for it now. Its pidfd, or -1 when there is none to give.
int reader_for(Serving& serving, std::string& name, const std::vector<int>& fds) {
  if (serving.spare.pid > 0) {
    const HandOver handed = hand_over(serving.spare, name, fds);
    if (handed == HandOver::taken) {
      serving.want_spare = true;
      const int pidfd = serving.spare.pidfd;
      serving.spare.pidfd = -1;
      forget(serving.spare);
      return pidfd;
    }
    (void)::syscall(SYS_pidfd_send_signal, serving.spare.pidfd, SIGKILL, nullptr, 0);
    serving.dropped = serving.spare.pid;
    forget(serving.spare);
    if (handed == HandOver::unsure) return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) read_in_child(fds[0], fds[1], name, serving.self, serving.mask, serving.read_file);
  const int pidfd = child > 0 ? core::open_process_descriptor(child) : -1;
  if (pidfd < 0 && child > 0) ::kill(child, SIGKILL);
  return pidfd;
}

// Serves one request; false once the socket is closed or broken.
bool serve_one(Serving& serving) {
  std::array<char, NAME_MAX + 1> buffer{};
  const Received request = receive_message(serving.socket, buffer.data(), buffer.size(), kRequestDescriptors);
  if (request.size <= 0) {
    // An empty datagram is taken for the end, as the socket's close is.
    const bool again = request.size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    close_all(request.fds);
    return again;
  }
  std::string name(buffer.data(), static_cast<std::size_t>(request.size));
  if (request.cut || request.fds.size() != kRequestDescriptors || !plain_name(name)) {
    close_all(request.fds);
    return send_message(serving.socket, &kNo, 1, nullptr, 0);
  }
  const int pidfd = reader_for(serving, name, request.fds);
  // The pipe's write end must live in the reader alone, or its end never
  // shows.
  close_all(request.fds);
  if (pidfd < 0) return send_message(serving.socket, &kNo, 1, nullptr, 0);
  const bool sent = send_message(serving.socket, &kYes, 1, &pidfd, 1);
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
  std::vector<std::string> environment = note_reader_environment();
  // Every symbol bound as the server starts, so no reader forked from it
  // stops to bind one; the server drops the variable before its first fork.
  environment.emplace_back(std::string(kBindNow) + "=1");
  process_ = core::ChildProcess::spawn({helper_.string(), std::string(kNoteSampleServeFlag)}, streams, environment);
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

int serve_note_samples(int socket, int (*read_file)(int argc, char** argv), void (*ready_spare)()) {
  // Never a core file, a debugger or a new privilege; each reader lowers
  // its own limits.
  const rlimit no_core{0, 0};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0 ||
      ::setrlimit(RLIMIT_CORE, &no_core) != 0) {
    return kBroken;
  }
  // Its readers get the environment the server was started with, less
  // what only the server's start needed.
  if (::unsetenv(kBindNow) != 0) return kBroken;
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t children;
  sigemptyset(&children);
  sigaddset(&children, SIGCHLD);
  sigset_t started{};
  if (::sigprocmask(SIG_BLOCK, &children, &started) != 0) return kBroken;
  const int exits = ::signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
  if (exits < 0) return kBroken;
  Serving serving;
  serving.socket = socket;
  serving.self = ::getpid();
  serving.mask = started;
  serving.read_file = read_file;
  serving.ready_spare = ready_spare;
  serving.heap = heap_begin();
  for (;;) {
    reap_children(serving);
    if (serving.want_spare && serving.spare.pid == 0) {
      serving.want_spare = false;
      serving.spare = fork_spare(serving);
    }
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
    if (waits[0].revents != 0 && !serve_one(serving)) break;
  }
  if (serving.spare.pid > 0) (void)::syscall(SYS_pidfd_send_signal, serving.spare.pidfd, SIGKILL, nullptr, 0);
  forget(serving.spare);
  ::close(exits);
  reap_children(serving);
  return 0;
}

}  // namespace elvarin::ask
