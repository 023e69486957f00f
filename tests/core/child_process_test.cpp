// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace elvarin::core {
namespace {

using namespace std::chrono_literals;

// Starts real programs such as sh, cat and sleep through ChildProcess and checks stream wiring,
// exit statuses, signals, timeouts and what a child inherits. A typical test spawns, uses the pipe
// ends it asked for, waits for the exit and only then decodes the raw status with the system's
// wait macros. An input pipe is closed before output is read, because cat ends only when its input
// does. This limit is an upper bound for a wait that should succeed; a child that ends sooner does
// not use it up.
constexpr auto kPatience = 30s;

// Everything left on `fd` up to its end.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before data arrives; that is not the end of the stream, so
    // the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    // Zero means that the write ends are closed. Another error also stops the loop and returns
    // what was read so far.
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// ASSERT macros return from the function they stand in, so this one has to be void, and a failure
// here does not stop the caller. One write is enough because the test inputs are a few bytes long.
void write_text(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

struct StreamCase {
  const char* name;
  std::vector<std::string> argv;
  ChildStreams streams;
  std::string input;
  std::string output;
  std::string error;
  int exit_code;
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kNull = ChildStream::null_device;
constexpr auto kPipe = ChildStream::pipe;

class ChildProcessStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ChildProcessStreamTest, EachStreamGoesWhereItWasSentAndTheExitStatusIsKept) {
  const StreamCase& c = GetParam();
  auto child = ChildProcess::spawn(c.argv, c.streams);
  ASSERT_NE(child, nullptr);
  // The parent holds an end only for a stream sent to a pipe; for the others the descriptor is
  // negative.
  EXPECT_EQ(child->input_fd() >= 0, c.streams.input == kPipe);
  EXPECT_EQ(child->output_fd() >= 0, c.streams.output == kPipe);
  EXPECT_EQ(child->error_fd() >= 0, c.streams.error == kPipe);
  if (child->input_fd() >= 0) {
    write_text(child->input_fd(), c.input);
    child->close_input();
  }
  if (child->output_fd() >= 0) {
    // Output is read to its end before error is touched. This works because the rows write a few
    // bytes: a child blocked on a full error pipe would never close its output.
    EXPECT_EQ(read_to_end(child->output_fd()), c.output);
  }
  if (child->error_fd() >= 0) {
    EXPECT_EQ(read_to_end(child->error_fd()), c.error);
  }
  // The status has a value only once the exit has been seen, so the wait comes first.
  ASSERT_TRUE(child->wait_exit(kPatience));
  const auto status = child->wait_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ChildProcessStreamTest,
    ::testing::Values(StreamCase{"OutputAndErrorPipes",
                                 {"/bin/sh", "-c", "printf out; printf err >&2; exit 3"},
                                 {kNull, kPipe, kPipe},
                                 "",
                                 "out",
                                 "err",
                                 3},
                      StreamCase{"InputPipeErrorDiscarded",
                                 {"/bin/sh", "-c", "cat; echo lost >&2"},
                                 {kPipe, kPipe, kNull},
                                 "hello\n",
                                 "hello\n",
                                 "",
                                 0},
                      // Reading the null device gives its end at once.
                      StreamCase{"InputFromTheNullDevice", {"/bin/cat"}, {kNull, kPipe, kNull}, "", "", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcessTest, AProgramThatCannotStartGivesNoChild) {
  EXPECT_EQ(ChildProcess::spawn({}, {}), nullptr);
  // A failed start has to come back from spawn itself, not as a child that exits at once with an
  // error code.
  EXPECT_EQ(ChildProcess::spawn({"/nonexistent/elvarin-helper"}, {kPipe, kPipe, kPipe}), nullptr);
}

TEST(ChildProcessTest, AKilledChildIsReapedWithItsSignal) {
  auto child = ChildProcess::spawn({"/bin/sleep", "60"}, {});
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(child->exited());
  EXPECT_FALSE(child->wait_status().has_value());
  child->kill();
  ASSERT_TRUE(child->wait_exit(kPatience));
  const auto status = child->wait_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  // SIGKILL cannot be caught or ignored, so the signal number shows that the child ended through
  // kill() and not on its own.
  EXPECT_EQ(WTERMSIG(*status), SIGKILL);
  // Once reaped, the pid is no longer ours: nothing is signalled.
  child->terminate();
  child->kill();
  EXPECT_TRUE(child->exited());
}

// The wait gives up at its timeout while the child runs, and sees the end
// of a child that ends meanwhile, however it ends.
TEST(ChildProcessTest, WaitingEndsAtTheTimeoutOrWithTheChild) {
  auto running = ChildProcess::spawn({"/bin/sleep", "60"}, {});
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(running->wait_exit(std::chrono::milliseconds(20)));
  EXPECT_FALSE(running->wait_exit(std::chrono::milliseconds(0)));
  running->kill();
  EXPECT_TRUE(running->wait_exit(kPatience));
  // Once the child is gone even a zero timeout succeeds, because there is nothing left to wait
  // for.
  EXPECT_TRUE(running->wait_exit(std::chrono::milliseconds(0)));

  // The short sleep keeps the child alive when the wait begins, so the exit normally happens
  // during the wait.
  auto ending = ChildProcess::spawn({"/bin/sh", "-c", "sleep 0.2; exit 3"}, {});
  ASSERT_NE(ending, nullptr);
  ASSERT_TRUE(ending->wait_exit(kPatience));
  const auto status = ending->wait_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
}

// Restores the calling thread's signal state when the test leaves.
class IgnoredTerm {
 public:
  IgnoredTerm() {
    struct sigaction ignore = {};
    // An ignored signal stays ignored across exec, and the blocked mask set below is inherited as
    // well. Unless spawn resets both, the child would never react to SIGTERM.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &previous_action_);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous_mask_);
  }
  ~IgnoredTerm() {
    // The mask goes back first, while SIGTERM is still ignored, so one that arrived meanwhile is
    // discarded. In the opposite order it would meet the restored action, which by default ends
    // the process.
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    sigaction(SIGTERM, &previous_action_, nullptr);
  }
  // A copy would restore the signal state a second time, possibly after other code had changed it.
  IgnoredTerm(const IgnoredTerm&) = delete;
  IgnoredTerm& operator=(const IgnoredTerm&) = delete;

 private:
  struct sigaction previous_action_ = {};
  sigset_t previous_mask_;
};

TEST(ChildProcessTest, TerminateReachesAChildOfAParentThatIgnoresAndBlocksIt) {
  // Has to exist before the spawn, since the child takes over the signal state at its creation.
  IgnoredTerm ignored;
  auto child = ChildProcess::spawn({"/bin/sleep", "60"}, {});
  ASSERT_NE(child, nullptr);
  child->terminate();
  ASSERT_TRUE(child->wait_exit(kPatience));
  const auto status = child->wait_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
}

TEST(ChildProcessTest, TheChildInheritsNoOtherDescriptor) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(inherited, 0);
  // The command exits with 0 if that descriptor number is open in the child and with 1 if not, so
  // the expected code below is 1.
  auto child = ChildProcess::spawn({"/bin/sh", "-c", "test -e /proc/self/fd/" + std::to_string(inherited)}, {});
  ::close(inherited);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(child->wait_exit(kPatience));
  const auto status = child->wait_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
}

}  // namespace
}  // namespace elvarin::core

namespace elvarin::core {
namespace {

// A child given an environment sees only it, and one given a descriptor
// reads it as its input from where it stands.
TEST(ChildProcessOptionsTest, AGivenEnvironmentAndInputDescriptorAreAllTheChildGets) {
  setenv("ELVARIN_CHILD_SECRET", "not for the child", 1);
  auto listed = ChildProcess::spawn({"/usr/bin/env"}, {ChildStream::null_device, ChildStream::pipe}, {"ONLY=this"});
  ASSERT_TRUE(listed);
  // Compared as a whole, so one further variable in the child would fail the test.
  EXPECT_EQ(read_to_end(listed->output_fd()), "ONLY=this\n");
  ASSERT_TRUE(listed->wait_exit(kPatience));
  unsetenv("ELVARIN_CHILD_SECRET");

  char name[] = "/tmp/elvarin-child-input-XXXXXX";
  // mkstemp writes the final name into the array, which is why it is not a constant. Once the name
  // is unlinked, the file lives only as long as a descriptor to it stays open.
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  ASSERT_EQ(::write(file, "skip:kept", 9), 9);
  // "skip:" is five bytes long, so the child starts at "kept". The offset belongs to the open
  // file, which the inherited descriptor shares.
  ASSERT_EQ(::lseek(file, 5, SEEK_SET), 5);
  ChildStreams streams{ChildStream::descriptor, ChildStream::pipe};
  streams.input_descriptor = file;
  auto reading = ChildProcess::spawn({"/bin/cat"}, streams, {});
  ::close(file);
  ASSERT_TRUE(reading);
  // The child reads the file directly, so there is no pipe end for the parent to write to.
  EXPECT_EQ(reading->input_fd(), -1);
  EXPECT_EQ(read_to_end(reading->output_fd()), "kept");
  ASSERT_TRUE(reading->wait_exit(kPatience));

  EXPECT_FALSE(ChildProcess::spawn({"/bin/cat"}, {ChildStream::descriptor, ChildStream::pipe}, {}))
      << "a descriptor stream needs its descriptor";
}

}  // namespace
}  // namespace elvarin::core
