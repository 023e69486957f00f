// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/launch_installer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.h"
#include "support/raised.h"
#include "support/temp_dir.h"
#include "update/update_error.h"

namespace elvarin::update {
namespace {

class LaunchInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { core::atomic_write_bytes(installer_, "MZ"); }

  std::string refusal(const InstallerStarter& starter) {
    const auto error = test_support::raised<UpdateError>([&] { launch_installer(installer_, starter); });
    return error ? error->message() : std::string("(none)");
  }

  test_support::TempDir folder_;
  std::filesystem::path installer_ = folder_.path() / "Elvarin-2.1.0-Setup.exe";
};

TEST_F(LaunchInstallerTest, ThisPlatformNeverStartsAnInstaller) {
  EXPECT_FALSE(platform_installer_starter());
  EXPECT_EQ(refusal(platform_installer_starter()), kInstallerUnavailable);
}

TEST_F(LaunchInstallerTest, StartsTheInstallerSilentlyForTheCurrentUser) {
  std::vector<std::string> arguments;
  std::filesystem::path program;
  const bool started = launch_installer(installer_, [&](const std::filesystem::path& file, const auto& switches) {
    program = file;
    arguments.assign(switches.begin(), switches.end());
    return true;
  });
  EXPECT_TRUE(started);
  EXPECT_EQ(program, installer_);
  EXPECT_EQ(arguments, (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CURRENTUSER",
                                                 "/CLOSEAPPLICATIONS", "/RESTARTAPPLICATIONS", "/ELVARINRELAUNCH=1"}));
}

TEST_F(LaunchInstallerTest, AMissingInstallerIsNeverHandedToTheStarter) {
  std::filesystem::remove(installer_);
  bool called = false;
  EXPECT_EQ(refusal([&](const auto&, const auto&) { return called = true; }), kInstallerUnavailable);
  EXPECT_FALSE(called);
  std::filesystem::create_directory(installer_);
  EXPECT_EQ(refusal([&](const auto&, const auto&) { return called = true; }), kInstallerUnavailable);
  EXPECT_FALSE(called);
}

TEST_F(LaunchInstallerTest, AProcessThatCouldNotBeCreatedIsReported) {
  EXPECT_EQ(refusal([](const auto&, const auto&) { return false; }), kInstallerNotStarted);
  EXPECT_EQ(refusal([](const auto&, const auto&) -> bool { throw std::runtime_error("spawn"); }), kInstallerNotStarted);
}

}  // namespace
}  // namespace elvarin::update
