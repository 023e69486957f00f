// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The suites' entry point: Google Test's, then a bounded wait for threads
// the code left to end on their own. A process that exits under such a
// thread cuts it off mid-work (OpenSSL's per-thread state, for one, is
// freed only when the thread ends), and the leak check would report what
// it held.
//
// Each process also gets its own data, state, cache and configuration
// folders unless the environment names them: suites run in parallel, and
// state the code keeps per user (the content-mode latch, logs, caches)
// must not pass from one test process to another, nor into the home of
// whoever runs them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::string comm_of(const std::filesystem::path& task) {
  std::ifstream in(task / "comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Threads of ours still running: named with a role, a QThread, or unnamed
// (a thread without a role keeps the name of the thread that started it).
std::vector<std::string> our_threads() {
  const std::string self = std::to_string(::getpid());
  const std::string main_name = comm_of(std::filesystem::path("/proc/self/task") / self);
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (task.path().filename() == self) continue;
    const std::string name = comm_of(task.path());
    // The quit's own threads end the process themselves.
    if (name.rfind("elvarin-quit-", 0) == 0) continue;
    if (name.rfind("elvarin-", 0) == 0 || name == "QThread" || name == main_name) found.push_back(name);
  }
  return found;
}

// Removes the folder at exit, whatever the outcome.
class PrivateUserFolders {
 public:
  PrivateUserFolders() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/elvarin-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      if (std::getenv(name) != nullptr) continue;
      const std::filesystem::path folder = root_ / name;
      std::error_code error;
      std::filesystem::create_directories(folder, error);
      if (!error) ::setenv(name, folder.c_str(), 1);
    }
  }
  ~PrivateUserFolders() {
    std::error_code error;
    if (!root_.empty()) std::filesystem::remove_all(root_, error);
  }
  PrivateUserFolders(const PrivateUserFolders&) = delete;
  PrivateUserFolders& operator=(const PrivateUserFolders&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  const PrivateUserFolders folders;
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // A failed run has nothing left to prove; it exits at once.
  if (result != 0) return result;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<std::string> running = our_threads();
  while (!running.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running = our_threads();
  }
  if (!running.empty()) {
    std::cerr << "threads still running at exit:";
    for (const std::string& name : running) std::cerr << ' ' << name;
    std::cerr << '\n';
  }
  return result;
}
