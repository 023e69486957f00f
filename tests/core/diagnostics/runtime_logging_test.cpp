// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/runtime_logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace elvarin::core::diagnostics {
namespace {

// Exercises the process-wide runtime log: where its folder lies, that setting it up is decided
// once, and that records written by several threads stay whole JSON lines. The fixture resets the
// logger's global state around each test and points the log at a temporary folder. A test
// therefore configures, emits through log_event and reads the files back from disk. Environment
// variables are changed through a scoped guard that restores the earlier value.
class ScopedEnv {
 public:
  // A null value unsets the variable. The old value is copied into a string first, because setenv
  // may invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An engaged optional means the variable existed, even as an empty string, so "set but empty"
    // is put back as such and not unset.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Held as a bare pointer, so the name must outlive the guard; the callers pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RuntimeLogging : public ::testing::Test {
 protected:
  // The set-up answer lasts for the process, so without a reset on both sides a test would inherit
  // the previous one's logger.
  void SetUp() override { reset_runtime_logging_for_tests(); }
  void TearDown() override { reset_runtime_logging_for_tests(); }

  RuntimeLogOptions options(std::uintmax_t rotate_at = kRotateAtBytes) const {
    RuntimeLogOptions o;
    o.folder = temp_.path() / "elvarin";
    o.app_version = "9.9.9";
    o.rotate_at_bytes = rotate_at;
    return o;
  }

  test_support::TempDir temp_;
};

TEST_F(RuntimeLogging, FolderFollowsXdgStateHome) {
  {
    ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(runtime_log_dir(), std::filesystem::path("/srv/state/elvarin"));
  }
  ScopedEnv home("HOME", "/home/ana");
  // Unset and empty must both fall back to HOME. The cast gives both list elements the type const
  // char*, which the loop needs to deduce its list.
  for (const char* unset_or_empty : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv state("XDG_STATE_HOME", unset_or_empty);
    EXPECT_EQ(runtime_log_dir(), std::filesystem::path("/home/ana/.local/state/elvarin"));
  }
}

TEST_F(RuntimeLogging, DefaultSetUpUsesTheStateFolder) {
  ScopedEnv state("XDG_STATE_HOME", temp_.path().c_str());
  ASSERT_TRUE(configure_runtime_logging());
  log_event("pairing.baseline_sync_failed");
  auto lines = read_lines(temp_.path() / "elvarin" / "desktop-runtime.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  auto record = nlohmann::ordered_json::parse(lines[0]);
  EXPECT_EQ(record["event"], "pairing.baseline_sync_failed");
  EXPECT_TRUE(record["app_version"].is_string());
  EXPECT_FALSE(record["app_version"].get<std::string>().empty());
}

TEST_F(RuntimeLogging, NothingIsWrittenBeforeSetUp) {
  log_event("pairing.baseline_sync_failed");
  ASSERT_TRUE(configure_runtime_logging(options()));
  // The earlier event is dropped, not held back for later. read_lines also gives an empty list
  // when the file does not exist.
  EXPECT_TRUE(read_lines(temp_.path() / "elvarin" / "desktop-runtime.jsonl").empty());
}

TEST_F(RuntimeLogging, SetUpHappensOnceAndKeepsItsFirstAnswer) {
  { std::ofstream(temp_.path() / "blocked") << "x"; }
  RuntimeLogOptions failing = options();
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // the user's rights.
  failing.folder = temp_.path() / "blocked" / "elvarin";
  EXPECT_FALSE(configure_runtime_logging(failing));
  EXPECT_FALSE(configure_runtime_logging(options()));  // stays off for the process
  log_event("pairing.baseline_sync_failed");           // and emitting is harmless
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "elvarin"));

  reset_runtime_logging_for_tests();
  EXPECT_TRUE(configure_runtime_logging(options()));
  // The failing folder now yields true: the remembered answer is returned and the new options are
  // not tried.
  EXPECT_TRUE(configure_runtime_logging(failing));
}

TEST_F(RuntimeLogging, ConcurrentRecordsNeverInterleave) {
  ASSERT_TRUE(configure_runtime_logging(options(4096)));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        log_event("fd.lifecycle", {{"stage", "open"}, {"action", "open"}, {"fd", t}, {"generation", i}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path() / "elvarin")) {
    ++files;
    for (const std::string& line : read_lines(entry.path())) {
      // With exceptions turned off, a torn line gives a discarded value, so the assertion can
      // print it.
      auto record = nlohmann::ordered_json::parse(line, nullptr, false);
      ASSERT_FALSE(record.is_discarded()) << line;
      EXPECT_EQ(record["event"], "fd.lifecycle");
    }
  }
  // 3200 records overrun 4096 bytes many times: even at 40 bytes each they make 128000. Old
  // generations are dropped, so the files are counted and not the records.
  EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace elvarin::core::diagnostics
