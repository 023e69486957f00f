// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <fstream>
#include <future>
#include <string>

#include "app/instance/instance_channel.h"
#include "app/instance/single_instance_guard.h"
#include "core/error.h"
#include "qt_test_app.h"
#include "support/temp_dir.h"

namespace elvarin::app {
namespace {

// Exercises SingleInstanceGuard with real lock files, sockets and processes: the lock beside the
// configuration decides who is primary, and the socket carries short text requests to that
// primary. The guard answers from the event loop of the test thread, so a client that blocks has
// to run on another thread or in a forked child while pump_until keeps the loop turning. Children
// leave through _exit, so they never run the parent's cleanup or the remaining tests, and they
// report by exit code or pipe.
int connect_unix(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request`, optionally closes the sending side, and collects what
// the server answers until it closes (or 3 s pass).
std::string exchange(const std::filesystem::path& path, const std::string& request, bool half_close) {
  const int fd = connect_unix(path);
  // This text differs from every reply the tests expect, so a failed connection cannot pass for an
  // empty answer.
  if (fd < 0) return "<no connection>";
  (void)!::write(fd, request.data(), request.size());
  // Closes only the sending direction: the server sees the end of the input but could still reply.
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[64];
  pollfd entry{fd, POLLIN, 0};
  // The 3 s apply to each wait and start anew after every chunk. When the server closes, poll
  // reports the descriptor as ready, read returns 0 and the loop ends.
  while (::poll(&entry, 1, 3000) > 0) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return reply;
}

// Runs the client exchange on its own thread while this thread serves.
std::string serve_exchange(const std::filesystem::path& path, const std::string& request, bool half_close = false) {
  // Captures by value, so the client thread works on its own copies of the path and the request.
  auto reply = std::async(std::launch::async, [=] { return exchange(path, request, half_close); });
  // Asks for the future's state without waiting. Calling get() straight away would block the loop
  // that has to answer the client, and the exchange would only end by its timeout.
  EXPECT_TRUE(pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return reply.get();
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Only the socket's folder is created here. The configuration folder is left out, so a test that
  // needs it beforehand makes it itself, and otherwise the guard has to create it for its lock
  // file.
  void SetUp() override {
    qt_app();
    config_path_ = temp_.path() / "config" / "config.json";
    options_.socket_path = temp_.path() / "run" / "Elvarin-test";
    std::filesystem::create_directories(temp_.path() / "run");
  }

  elvarin::test_support::TempDir temp_;
  std::filesystem::path config_path_;
  SingleInstanceGuard::Options options_;
};

TEST(InstanceServerName, IsStablePerConfigurationFile) {
  const std::string name = instance_server_name("/home/ana/.config/Elvarin/config.json");
  EXPECT_EQ(name.rfind("Elvarin-", 0), 0u);
  // The prefix "Elvarin-" has 8 characters, and 24 lowercase hexadecimal digits follow it.
  EXPECT_EQ(name.size(), 8u + 24u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 8), std::string::npos);
  // The path is normalised before the name is derived, so "./" makes no difference, while another
  // user's path gives another name.
  EXPECT_EQ(name, instance_server_name("/home/ana/.config/Elvarin/./config.json"));
  EXPECT_NE(name, instance_server_name("/home/bo/.config/Elvarin/config.json"));
}

TEST_F(SingleInstanceTest, PrimaryAnswersTheTwoCommandsAndRefusesEverythingElse) {
  SingleInstanceGuard guard(config_path_, true, options_);
  ASSERT_TRUE(guard.is_primary());
  EXPECT_TRUE(std::filesystem::exists(config_path_.parent_path() / "elvarin-instance.lock"));
  int activations = 0;
  guard.set_activation_handler([&] { ++activations; });

  // activations is the running total after the row, not the number that the row adds.
  struct Case {
    std::string request;
    bool half_close;
    std::string reply;
    int activations;
  };
  // The total goes 1, 2, 2, 3 over the first four rows: surrounding blanks are trimmed, and
  // "background" is accepted without activating. The later rows leave it at 3, and two commands in
  // one request are refused as a whole. The last request is built with an explicit length of 3,
  // since its leading zero byte would otherwise end the string.
  const std::vector<Case> cases = {
      {"activate\n", false, "accepted\n", 1},
      {"  activate \r\n", false, "accepted\n", 2},
      {"background\n", false, "accepted\n", 2},
      {"activate", true, "", 3},  // no line feed, then the client goes: still counts
      {"garbage\n", false, "", 3},
      {"activate\nbackground\n", false, "", 3},
      {std::string(33, 'a'), false, "", 3},  // over the limit without a line feed
      {std::string(4096, 'x') + "\n", false, "", 3},
      {std::string("\0\xff\n", 3), false, "", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serve_exchange(*options_.socket_path, c.request, c.half_close), c.reply) << c.request.substr(0, 20);
    // The half-closed "activate" gets no reply to wait for, so its activation may come after the
    // exchange has ended; this gives it up to 500 ms.
    pump_until([&] { return activations == c.activations; }, std::chrono::milliseconds(500));
    EXPECT_EQ(activations, c.activations) << c.request.substr(0, 20);
  }
  guard.close();
  EXPECT_FALSE(guard.is_primary());
  // After close the path no longer accepts connections, so a later client cannot reach a guard
  // that has stopped serving.
  EXPECT_EQ(connect_unix(*options_.socket_path), -1);
}

TEST_F(SingleInstanceTest, EarlyActivationsRunTheHandlerOnceWhenItIsInstalled) {
  SingleInstanceGuard guard(config_path_, true, options_);
  EXPECT_EQ(serve_exchange(*options_.socket_path, "activate\n"), "accepted\n");
  EXPECT_EQ(serve_exchange(*options_.socket_path, "activate\n"), "accepted\n");
  int activations = 0;
  // Both requests came before there was a handler. They collapse into one call, made inside
  // set_activation_handler itself, as no events are pumped before the check.
  guard.set_activation_handler([&] { ++activations; });
  EXPECT_EQ(activations, 1);
  // The pending activation was used up by the first handler, so a replacement is not called for it
  // again.
  guard.set_activation_handler([&] { ++activations; });
  EXPECT_EQ(activations, 1);
}

TEST_F(SingleInstanceTest, AStaleSocketOfThisUserIsReplaced) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", options_.socket_path->c_str());
  // bind creates the socket file and closing the descriptor does not remove it, which leaves a
  // path with nobody listening. A plain bind to that path would fail, so the guard has to clear it
  // away first.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  SingleInstanceGuard guard(config_path_, true, options_);
  EXPECT_TRUE(guard.is_primary());
  EXPECT_EQ(serve_exchange(*options_.socket_path, "background\n"), "accepted\n");
}

TEST_F(SingleInstanceTest, AnOrdinaryFileAtTheSocketPathFailsAndReleasesTheLock) {
  std::ofstream(*options_.socket_path) << "not a socket";
  try {
    SingleInstanceGuard guard(config_path_, true, options_);
    FAIL() << "listening succeeded";
  } catch (const core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "Elvarin could not create its local single-instance channel.");
  }
  // The guard may replace a dead socket but must leave a file of another kind as it was.
  std::ifstream kept(*options_.socket_path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a socket");
  QLockFile lock(QString::fromStdString((config_path_.parent_path() / "elvarin-instance.lock").string()));
  // The constructor threw, so the guard's destructor never ran; the lock taken on the way must
  // have been released all the same, or this attempt would fail.
  EXPECT_TRUE(lock.tryLock(0));
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
  std::filesystem::create_directories(config_path_.parent_path());
  const QString lock_path = QString::fromStdString((config_path_.parent_path() / "elvarin-instance.lock").string());
  const pid_t child = ::fork();
  if (child == 0) {
    QLockFile lock(lock_path);
    // A stale time of 0 turns off expiry by age, so the lock can only count as stale because its
    // process is gone.
    lock.setStaleLockTime(0);
    ::_exit(lock.tryLock(0) ? 0 : 1);  // leaves the lock file behind
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Confirms the starting point: without a leftover file the guard would simply take a free lock
  // and the test would show nothing.
  ASSERT_TRUE(std::filesystem::exists(lock_path.toStdString()));
  SingleInstanceGuard guard(config_path_, true, options_);
  EXPECT_TRUE(guard.is_primary());
}

// Not being able to create the lock is a failure, never "already running".
TEST_F(SingleInstanceTest, AConfigurationFolderThatCannotBeWrittenFailsInsteadOfHandingOver) {
  const std::filesystem::path folder = config_path_.parent_path();
  std::filesystem::create_directories(folder);
  // Root writes anywhere, so the guard runs in a child that gives up root.
  std::filesystem::permissions(temp_.path(), std::filesystem::perms::all);
  // Everyone may list and enter the folder but nobody may write to it, so the lock file cannot be
  // created there.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                           std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is given up first, because a process that has dropped its root user id may no
    // longer change its group. When the tests do not run as root, the child keeps its current
    // user.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    try {
      SingleInstanceGuard guard(config_path_, true, options_);
      ::_exit(guard.is_primary() ? 3 : 4);
    } catch (const core::RuntimeError& error) {
      ::_exit(std::string_view(error.what()) == kLockUnavailableMessage ? 0 : 5);
    } catch (...) {
      ::_exit(6);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: became primary, 4: reported a running instance, 5/6: another failure";
  // Gives the owner write access again, without which the folder's contents could not be deleted.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

TEST_F(SingleInstanceTest, ASecondaryWithNobodyListeningGivesUpWithinItsDeadline) {
  std::filesystem::create_directories(config_path_.parent_path());
  // Holding the lock plays a running instance, but nothing listens at the socket path.
  QLockFile held(QString::fromStdString((config_path_.parent_path() / "elvarin-instance.lock").string()));
  ASSERT_TRUE(held.tryLock(0));
  options_.notify_deadline = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  SingleInstanceGuard guard(config_path_, true, options_);
  EXPECT_FALSE(guard.is_primary());
  // Not primary and not notified together mean that the lock is taken while nobody could be
  // reached.
  EXPECT_FALSE(guard.notified_existing());
  // The deadline is 300 ms; the limit of 2 s leaves room for a slow machine while still catching a
  // guard that waits on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A listener of another user at the path is never told anything.
TEST_F(SingleInstanceTest, ASecondaryDoesNotHandOverToAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  std::filesystem::permissions(temp_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(temp_.path() / "run", std::filesystem::perms::all);
  // The child writes one byte after listen has succeeded. Without this handshake the guard could
  // run before the socket exists and fail to notify for that reason alone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", options_.socket_path->c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    while (true) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) ::_exit(4);
      char buffer[64];
      // Answers exactly as a real primary would, so only a check of who owns the listener can keep
      // notified_existing false.
      if (::read(client, buffer, sizeof(buffer)) > 0) (void)!::write(client, "accepted\n", 9);
      ::close(client);
    }
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  std::filesystem::create_directories(config_path_.parent_path());
  QLockFile held(QString::fromStdString((config_path_.parent_path() / "elvarin-instance.lock").string()));
  ASSERT_TRUE(held.tryLock(0));
  options_.notify_deadline = std::chrono::milliseconds(300);
  SingleInstanceGuard guard(config_path_, true, options_);
  EXPECT_FALSE(guard.notified_existing());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A connection from another user gets no answer and activates nothing.
TEST_F(SingleInstanceTest, APrimaryIgnoresAnotherUsersRequest) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::filesystem::permissions(temp_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(temp_.path() / "run", std::filesystem::perms::all);
  SingleInstanceGuard guard(config_path_, true, options_);
  ASSERT_TRUE(guard.is_primary());
  // Opens the socket file to everyone, so the other user's connection succeeds and the refusal has
  // to come from the guard, not from file permissions.
  std::filesystem::permissions(*options_.socket_path, std::filesystem::perms::all);
  int activations = 0;
  guard.set_activation_handler([&] { ++activations; });
  int reply_pipe[2];
  ASSERT_EQ(::pipe(reply_pipe), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const std::string reply = exchange(*options_.socket_path, "activate\n", false);
    (void)!::write(reply_pipe[1], reply.data(), reply.size());
    ::_exit(0);
  }
  ::close(reply_pipe[1]);
  int status = 0;
  // WNOHANG keeps the wait from blocking: the guard can only deal with the child's connection
  // while this thread runs its event loop.
  ASSERT_TRUE(pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
  char buffer[64];
  // The child has ended and this process closed its own writing end, so 0 is the end of the data
  // and the child's reply was empty. Had it failed to connect, "<no connection>" would be read
  // here.
  EXPECT_EQ(::read(reply_pipe[0], buffer, sizeof(buffer)), 0);
  EXPECT_EQ(activations, 0);
  // The same request from the guard's own user still works, so the guard goes on serving after the
  // refusal.
  EXPECT_EQ(serve_exchange(*options_.socket_path, "activate\n"), "accepted\n");
  EXPECT_EQ(activations, 1);
}

}  // namespace
}  // namespace elvarin::app
