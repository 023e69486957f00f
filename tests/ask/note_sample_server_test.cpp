// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The reader server: it gives each file a reader of its own, the spare
// forked ahead of it or one forked for it, dies with its socket, survives
// what arrives on it, and a server or a spare that fails costs no file.
#include "ask/note_sample_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "ask/note_sample_fixtures.h"
#include "ask/note_sample_isolation.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::ask {
namespace {

using namespace std::chrono_literals;

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

template <class Condition>
bool soon(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

// Each open descriptor of `pid` with what it is ("3 socket", "2 /dev/null"),
// in order.
std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> held;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    target = target.substr(0, target.find(':'));
    held.push_back(entry.path().filename().string() + " " + target);
  }
  std::sort(held.begin(), held.end());
  return held;
}

// What a spare holds before its file: its socket to the server and our
// standard error (the null device, as the server's).
const std::vector<std::string> kSpareHolds = {"2 /dev/null", "3 socket"};

// The server's one child besides `reader` (if any) once it is a spare
// waiting for its file.
std::optional<pid_t> waiting_spare(pid_t server, pid_t reader = 0) {
  std::optional<pid_t> spare;
  (void)soon([&] {
    std::vector<pid_t> children = children_of(server);
    std::erase(children, reader);
    if (children.size() == 1 && descriptors_of(children[0]) == kSpareHolds) spare = children[0];
    return spare.has_value();
  });
  return spare;
}

// The kilobytes `pid`'s smaps gives, field by field ("Size", "Rss",
// "Shared_Dirty"...), summed over its mappings with these permissions
// ("r-xp") whose file name starts with `name` ("libc.so.", "[heap]").
std::map<std::string, long, std::less<>> pages_of(pid_t pid, std::string_view permissions, std::string_view name) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long, std::less<>> pages;
  bool in_mapping = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream fields(line);
    std::string first, second;
    fields >> first >> second;
    if (first.find('-') != std::string::npos && second.size() == 4) {
      std::string offset, device, inode, path;
      fields >> offset >> device >> inode >> path;
      in_mapping = second == permissions && std::filesystem::path(path).filename().string().starts_with(name);
    } else if (in_mapping && first.ends_with(':') && !second.empty() && std::isdigit(second[0])) {
      pages[first.substr(0, first.size() - 1)] += std::stol(second);
    }
  }
  return pages;
}

std::optional<pid_t> reader_pid(const std::string& text) {
  if (!text.starts_with("pid ")) return std::nullopt;
  return static_cast<pid_t>(std::stol(text.substr(4)));
}

bool readable_within(int fd, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, static_cast<int>(timeout.count())) == 1;
}

class NoteSampleServerTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& bytes = "x") {
    const auto path = dir_.path() / name;
    test_support::write_bytes(path, bytes);
    return path;
  }
  IsolatedExtractOptions through(NoteSampleServer& server) {
    IsolatedExtractOptions options;
    options.helper = std::filesystem::path(ELVARIN_FAKE_NOTE_READER);
    options.clock = &clock_;
    options.server = &server;
    return options;
  }
  std::string read_whole(NoteSampleServer& server, const std::string& name) {
    return extract_isolated(file(name), cancel_, through(server)).text;
  }

  test_support::TempDir dir_;
  test_support::FakeMonotonicClock clock_;
  std::atomic<bool> cancel_{false};
};

struct Failure {
  const char* name;
  int signal;
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class FailedServerTest : public NoteSampleServerTest, public ::testing::WithParamInterface<Failure> {};

// A server that died or stopped answering costs no file: the file is read
// by a reader started afresh or by a new server, and a new server serves
// the files after it.
TEST_P(FailedServerTest, TheFilesAfterItAreStillRead) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> first = server.pid();
  ASSERT_TRUE(first);
  ASSERT_EQ(::kill(*first, GetParam().signal), 0);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> next = server.pid();
  ASSERT_TRUE(next) << "no server started again";
  EXPECT_NE(*next, *first);
  EXPECT_TRUE(soon([&] { return process_gone(*first); }));
}

const Failure kFailures[] = {{"Killed", SIGKILL}, {"Stopped", SIGSTOP}};
INSTANTIATE_TEST_SUITE_P(Failures, FailedServerTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The server's readers die with it: one killed mid-file ends as a reader
// that crashed, with the text it had sent, and neither it nor the next
// spare stays.
TEST_F(NoteSampleServerTest, AServerKilledWhileItsReaderReadsEndsThatReadAsACrash) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  IsolatedExtractOptions options = through(server);
  std::vector<pid_t> children;
  options.on_received = [&](std::size_t) {
    const std::optional<pid_t> pid = server.pid();
    ASSERT_TRUE(pid);
    children = children_of(*pid);
    ::kill(*pid, SIGKILL);
  };
  const ExtractedDocument document = extract_isolated(file("hangs-after-text.pdf"), cancel_, options);
  EXPECT_TRUE(document.truncated);
  EXPECT_TRUE(document.text.ends_with("first page")) << document.text;
  ASSERT_FALSE(children.empty());
  EXPECT_TRUE(soon([&] { return std::all_of(children.begin(), children.end(), process_gone); }));
}

// Whatever way each file ended, the server is left with no reader, running
// or dead: its one child is a spare that was given no file.
TEST_F(NoteSampleServerTest, NoReaderStaysAfterTheReads) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  for (const char* name : {"finishes.pdf", "crashes-after-text.pdf", "crashes-at-once.pdf", "refuses.pdf", "lies.pdf",
                           "garbles.pdf", "floods.pdf"}) {
    SCOPED_TRACE(name);
    try {
      (void)extract_isolated(file(name), cancel_, through(server));
    } catch (const UnsupportedDocumentError&) {
    }
  }
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(waiting_spare(*pid)) << "children: " << children_of(*pid).size();
}

constexpr std::array<std::string_view, 5> kWordReadLibraries = {"libc.so.", "libstdc++.so.", "libxml2.so.",
                                                                "libzip.so.", "libz.so."};

// The Word read's libraries the scripted reader's server has loaded: which
// depends on how it was linked, but the C and C++ runtimes it always does.
std::vector<std::string_view> word_libraries_of(pid_t server) {
  std::vector<std::string_view> loaded;
  for (const std::string_view library : kWordReadLibraries) {
    if (library == "libc.so." || library == "libstdc++.so." || pages_of(server, "r-xp", library)["Size"] > 0) {
      loaded.push_back(library);
    }
  }
  return loaded;
}

// A waiting spare has the code a Word read runs in mapped in already, so
// its reader does not fault it in page by page; a library outside that
// read (libm here; the PDF reader's in the real reader) is left out.
TEST_F(NoteSampleServerTest, AWaitingSpareHasTheWordReadersCodeMappedIn) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  const std::optional<pid_t> spare = waiting_spare(*pid);
  ASSERT_TRUE(spare);
  for (const std::string_view library : word_libraries_of(*pid)) {
    SCOPED_TRACE(library);
    long size = 0;
    long mapped = 0;
    EXPECT_TRUE(soon([&] {
      auto code = pages_of(*spare, "r-xp", library);
      size = code["Size"];
      mapped = code["Rss"];
      return size > 0 && mapped == size;
    })) << mapped
        << " of " << size << " kB";
  }
  auto other = pages_of(*spare, "r-xp", "libm.so.");
  ASSERT_GT(other["Size"], 0);
  EXPECT_LT(other["Rss"], other["Size"] / 4);
}

// A waiting spare has its own copy of what a read writes first: no page of
// the Word read's libraries' data, or of the heap it was forked with, is
// still shared with the server, so its reader copies none of them on its
// first write. The C++ runtime's data is written before any fork.
TEST_F(NoteSampleServerTest, AWaitingSpareSharesNoWrittenDataWithTheServer) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  const std::optional<pid_t> spare = waiting_spare(*pid);
  ASSERT_TRUE(spare);
  std::vector<std::string_view> mappings = word_libraries_of(*pid);
  mappings.push_back("[heap]");
  for (const std::string_view mapping : mappings) {
    SCOPED_TRACE(mapping);
    long shared = 0;
    EXPECT_TRUE(soon([&] {
      shared = pages_of(*spare, "rw-p", mapping)["Shared_Dirty"];
      return shared == 0;
    })) << shared
        << " kB shared";
  }
  EXPECT_GT(pages_of(*spare, "rw-p", "libstdc++.so.")["Private_Dirty"], 0);
}

// The server holds its socket, the null device as its output streams, its
// own wait for ended readers and its spare's socket and process
// descriptor, nothing else of ours.
TEST_F(NoteSampleServerTest, TheServerHoldsNothingElseOfOurs) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  ASSERT_TRUE(waiting_spare(*pid));
  EXPECT_EQ(descriptors_of(*pid), (std::vector<std::string>{"0 socket", "1 /dev/null", "2 /dev/null", "3 anon_inode",
                                                            "4 socket", "5 anon_inode"}));
}

// A spare holds only its socket and standard error before its file, with
// the signal mask the server was started with, and dies with the server.
TEST_F(NoteSampleServerTest, ASpareHoldsOnlyItsSocketBeforeItsFile) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  const std::optional<pid_t> spare = waiting_spare(*pid);
  ASSERT_TRUE(spare) << "no spare holding only its socket";
  std::ifstream status("/proc/" + std::to_string(*spare) + "/status");
  std::string blocked;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) blocked = line.substr(line.find_first_not_of(" \t", 7));
  }
  EXPECT_EQ(blocked, "0000000000000000");
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  EXPECT_TRUE(soon([&] { return process_gone(*spare); })) << "the spare outlived the server";
}

// Each file is read by a process of its own: the spare waiting when it
// came, which then holds that file alone.
TEST_F(NoteSampleServerTest, EachFileGetsAFreshReader) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  std::vector<pid_t> readers;
  for (const char* name : {"first.txt", "second.txt"}) {
    SCOPED_TRACE(name);
    const std::optional<pid_t> spare = waiting_spare(*pid);
    ASSERT_TRUE(spare);
    const std::string text = extract_isolated(file("reports-itself.pdf", name), cancel_, through(server)).text;
    EXPECT_NE(text.find(" fds 0 1 2 | env LC_ALL=C.UTF-8 | blocked 0000000000000000 | stdin " + std::string(name)),
              std::string::npos)
        << text;
    const std::optional<pid_t> reader = reader_pid(text);
    ASSERT_TRUE(reader);
    EXPECT_EQ(*reader, *spare) << "not read by the spare";
    readers.push_back(*reader);
  }
  EXPECT_NE(readers[0], readers[1]);
}

class FailedSpareTest : public NoteSampleServerTest, public ::testing::WithParamInterface<Failure> {};

// A spare that died or stopped before its request costs no file: a reader
// forked for it reads it, the spare is gone, and a new spare follows.
TEST_P(FailedSpareTest, TheFileIsReadByAReaderForkedForIt) {
  NoteSampleServer server(ELVARIN_FAKE_NOTE_READER);
  EXPECT_EQ(read_whole(server, "finishes.pdf"), "whole text");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  const std::optional<pid_t> spare = waiting_spare(*pid);
  ASSERT_TRUE(spare);
  ASSERT_EQ(::kill(*spare, GetParam().signal), 0);
  // No reader started afresh to fall back on: the server's own reads it.
  IsolatedExtractOptions served_only = through(server);
  served_only.helper = dir_.path() / "no-reader";
  const std::string text = extract_isolated(file("reports-itself.pdf", "kept"), cancel_, served_only).text;
  EXPECT_NE(text.find(" fds 0 1 2 | env LC_ALL=C.UTF-8 | blocked 0000000000000000 | stdin kept"), std::string::npos)
      << text;
  const std::optional<pid_t> reader = reader_pid(text);
  ASSERT_TRUE(reader);
  EXPECT_NE(*reader, *spare);
  EXPECT_EQ(server.pid(), pid) << "the server was given up on";
  EXPECT_TRUE(soon([&] { return process_gone(*spare); }));
  const std::optional<pid_t> next = waiting_spare(*pid);
  ASSERT_TRUE(next) << "no spare after the failed one";
  EXPECT_NE(*next, *spare);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedSpareTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Readers on several threads at once each get their own file's text from
// one server.
TEST_F(NoteSampleServerTest, ThreadsReadingAtOnceGetTheirOwnFiles) {
  IsolatedExtractOptions options;
  options.helper = note_sample_helper();
  ASSERT_TRUE(options.helper);
  constexpr int kThreads = 3;
  constexpr int kFiles = 8;
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> texts;
  for (int thread = 0; thread < kThreads; ++thread) {
    const std::string text = "Notes of thread " + std::to_string(thread);
    texts.push_back(text);
    paths.push_back(thread % 2 == 0 ? file("t" + std::to_string(thread) + ".docx",
                                           test_support::make_docx(test_support::docx_paragraph(text)))
                                    : file("t" + std::to_string(thread) + ".txt", text));
  }
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kFiles; ++round) {
        try {
          got[thread].push_back(extract_isolated(paths[thread], cancel_, options).text);
        } catch (const std::exception& error) {
          got[thread].push_back(error.what());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int thread = 0; thread < kThreads; ++thread) {
    EXPECT_EQ(got[thread], std::vector<std::string>(kFiles, texts[thread])) << thread;
  }
}

// The field `key` of a thread's status ("State", "voluntary_ctxt_switches").
std::string status_of(pid_t process, pid_t thread, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(process) + "/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return line.substr(line.find_first_not_of(" \t", key.size() + 1));
    }
  }
  return {};
}

std::vector<pid_t> threads_of(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    threads.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return threads;
}

// The installed reader's spare has the thread that sends a read's pieces
// running before its file comes, and that thread sleeps until a piece
// does: a spare may wait a long while. The spare then reads its file.
TEST_F(NoteSampleServerTest, TheInstalledReadersSpareHoldsItsSenderAsleep) {
  const std::optional<std::filesystem::path> helper = note_sample_helper();
  ASSERT_TRUE(helper);
  NoteSampleServer server(*helper);
  IsolatedExtractOptions options = through(server);
  options.helper = *helper;
  EXPECT_EQ(extract_isolated(file("first.txt", "first"), cancel_, options).text, "first");
  const std::optional<pid_t> pid = server.pid();
  ASSERT_TRUE(pid);
  const std::optional<pid_t> spare = waiting_spare(*pid);
  ASSERT_TRUE(spare);
  pid_t sender = 0;
  ASSERT_TRUE(soon([&] {
    for (const pid_t thread : threads_of(*spare)) {
      // Named, it has begun its wait.
      if (thread != *spare && status_of(*spare, thread, "Name") == "elvarin-note-pi" &&
          status_of(*spare, thread, "State").starts_with("S")) {
        sender = thread;
      }
    }
    return sender != 0;
  })) << threads_of(*spare).size()
      << " threads";
  const std::string switches = status_of(*spare, sender, "voluntary_ctxt_switches");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status_of(*spare, sender, "voluntary_ctxt_switches"), switches) << "the sender woke while the spare waited";
  std::string body;
  for (int i = 0; i < 2000; ++i) body += test_support::docx_paragraph("Paragraph " + std::to_string(i));
  const ExtractedDocument read = extract_isolated(file("long.docx", test_support::make_docx(body)), cancel_, options);
  EXPECT_FALSE(read.truncated);
  EXPECT_TRUE(read.text.ends_with("Paragraph 1999")) << read.text.size();
}

// The server program spoken to directly over its socket.
class ServerProgramTest : public NoteSampleServerTest {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { close_socket(); }
  void start() {
    std::array<int, 2> ends{-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()), 0);
    core::ChildStreams streams;
    streams.input = core::ChildStream::descriptor;
    streams.input_descriptor = ends[1];
    server_ = core::ChildProcess::spawn({ELVARIN_FAKE_NOTE_READER, "--serve"}, streams, note_reader_environment());
    ::close(ends[1]);
    socket_ = ends[0];
    ASSERT_TRUE(server_);
  }
  void close_socket() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  void send(const std::string& bytes, const std::vector<int>& fds) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 8)> control{};
    if (!fds.empty()) {
      message.msg_control = control.data();
      message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
      std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    }
    ASSERT_EQ(::sendmsg(socket_, &message, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The answer's byte and its descriptors; nothing when none came in time.
  std::optional<std::pair<char, std::vector<int>>> answer() {
    if (!readable_within(socket_, 5000ms)) return std::nullopt;
    char byte = 0;
    iovec io{&byte, 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * 8)> control{};
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(socket_, &message, MSG_CMSG_CLOEXEC) != 1) return std::nullopt;
    std::vector<int> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t index = 0; index < count; ++index) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + index * sizeof(int), sizeof(int));
        fds.push_back(fd);
      }
    }
    return std::make_pair(byte, fds);
  }

  // A reader asked for `name`: its pidfd and our end of its output.
  std::pair<int, int> ask(const std::string& name) {
    const int input = ::open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
    std::array<int, 2> pipe{-1, -1};
    EXPECT_EQ(::pipe2(pipe.data(), O_CLOEXEC), 0);
    send(name, {input, pipe[1]});
    ::close(input);
    ::close(pipe[1]);
    const auto got = answer();
    EXPECT_TRUE(got && got->first == 'Y' && got->second.size() == 1);
    return {got && !got->second.empty() ? got->second[0] : -1, pipe[0]};
  }

  std::unique_ptr<core::ChildProcess> server_;
  int socket_ = -1;
};

struct Malformed {
  const char* name;
  std::string bytes;
  int descriptors;
};

// A request cut short, with the wrong descriptors or a name that is not
// one is refused, and the server serves the next one.
TEST_F(ServerProgramTest, AMalformedRequestIsRefusedAndTheServerGoesOn) {
  const Malformed requests[] = {
      {"no descriptors", "a.txt", 0},
      {"one descriptor", "a.txt", 1},
      {"three descriptors", "a.txt", 3},
      {"a path for a name", "../a.txt", 2},
      {"a nul in the name", std::string("a\0b.txt", 7), 2},
      {"a name past the longest", std::string(NAME_MAX + 40, 'a'), 2},
  };
  for (const Malformed& request : requests) {
    SCOPED_TRACE(request.name);
    std::vector<int> fds;
    for (int index = 0; index < request.descriptors; ++index) fds.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    send(request.bytes, fds);
    for (const int fd : fds) ::close(fd);
    const auto got = answer();
    ASSERT_TRUE(got) << "no answer";
    EXPECT_EQ(got->first, 'N');
    EXPECT_TRUE(got->second.empty());
  }
  const auto [pidfd, output] = ask("finishes.pdf");
  ASSERT_GE(pidfd, 0);
  EXPECT_TRUE(readable_within(output, 5000ms));
  ::close(pidfd);
  ::close(output);
}

// The process a pidfd stands for.
std::optional<pid_t> pid_of(int pidfd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("Pid:")) return static_cast<pid_t>(std::stol(line.substr(4)));
  }
  return std::nullopt;
}

// The next spare is forked as soon as the waiting one takes its file, so
// a run of files never waits for a fork: one waits while that file is
// still being read.
TEST_F(ServerProgramTest, TheNextSpareWaitsWhileAFileIsRead) {
  const auto [pidfd, output] = ask("hangs-silently.pdf");
  ASSERT_GE(pidfd, 0);
  const std::optional<pid_t> reader = pid_of(pidfd);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(waiting_spare(server_->pid(), *reader)) << "no spare beside the reader";
  EXPECT_FALSE(readable_within(pidfd, 0ms)) << "the reader ended";
  ::close(pidfd);
  ::close(output);
}

// The server ends by itself when its socket closes or says nothing, and a
// reader it had running ends with it.
TEST_F(ServerProgramTest, TheServerEndsWhenItsSocketCloses) {
  for (const bool empty_request : {false, true}) {
    SCOPED_TRACE(empty_request ? "empty request" : "socket closed");
    if (empty_request) start();
    const auto [pidfd, output] = ask("hangs-silently.pdf");
    ASSERT_GE(pidfd, 0);
    if (empty_request) {
      send("", {});
    } else {
      close_socket();
    }
    EXPECT_TRUE(server_->wait_exit(5s));
    const std::optional<int> status = server_->wait_status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(readable_within(pidfd, 5000ms)) << "the reader outlived the server";
    ::close(pidfd);
    ::close(output);
    close_socket();
  }
}

}  // namespace
}  // namespace elvarin::ask
