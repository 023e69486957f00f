// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/linux_executables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pipeline/call_classifier.h"
#include "support/temp_dir.h"

namespace elvarin::pipeline {
namespace {

TEST(LinuxExecutablesTest, MapsTheProgramsOntoTheTablesNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zoom", "zoom.exe"},
      {"ZoomWebinar", "zoom.exe"},
      {"teams-for-linux", "teams.exe"},
      {"teams", "teams.exe"},
      {"CiscoCollabHost", "ciscocollabhost.exe"},
      {"chrome", "chrome.exe"},
      {"chromium", "chrome.exe"},
      {"google-chrome", "chrome.exe"},
      {"firefox", "firefox.exe"},
      {"firefox-esr", "firefox.exe"},
      {"msedge", "msedge.exe"},
      {"microsoft-edge", "msedge.exe"},
      {"brave", "brave.exe"},
      {"vivaldi-bin", "vivaldi.exe"},
      {"opera", "opera.exe"},
      // Not in the call tables: never looked at.
      {"slack", ""},
      {"bash", ""},
      {"zoom.exe", ""},
      {"", ""},
  };
  for (const auto& [linux_name, table_name] : cases) {
    SCOPED_TRACE(linux_name);
    const std::string mapped = table_name_for_linux_executable(linux_name);
    EXPECT_EQ(mapped, table_name);
    if (!mapped.empty()) {
      EXPECT_TRUE(is_supported_executable(mapped));
    }
  }
}

TEST(LinuxExecutablesTest, ReadsTheExecutableLinkThenTheCommandName) {
  test_support::TempDir proc;
  std::filesystem::create_directories(proc.path() / "100");
  std::filesystem::create_symlink("/opt/zoom/zoom", proc.path() / "100" / "exe");
  std::filesystem::create_directories(proc.path() / "200");
  std::filesystem::create_symlink("/usr/lib/firefox-esr/firefox-esr (deleted)", proc.path() / "200" / "exe");
  std::filesystem::create_directories(proc.path() / "300");
  std::ofstream(proc.path() / "300" / "comm") << "teams-for-linux\n";

  EXPECT_EQ(linux_executable_of(100, proc.path()), "zoom");
  EXPECT_EQ(linux_executable_of(200, proc.path()), "firefox-esr");
  EXPECT_EQ(linux_executable_of(300, proc.path()), "teams-for-linux");
  EXPECT_EQ(linux_executable_of(400, proc.path()), "");
  EXPECT_EQ(linux_executable_of(0, proc.path()), "");
}

TEST(LinuxExecutablesTest, ReadsThisProcess) {
  const std::string own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(linux_executable_of(::getpid()), own);
}

}  // namespace
}  // namespace elvarin::pipeline
