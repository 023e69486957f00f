// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The CA certificate set shipped with the program, and where a run finds it.
#include "net/ca_bundle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/websocket_connector.h"
#include "support/temp_dir.h"

namespace elvarin::net {
namespace {

std::string text_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t certificates_in(const std::string& pem) {
  std::size_t count = 0;
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++count;
  }
  return count;
}

// The build writes the set beside the build tree's programs, so a test run
// (tests/ beside src/) finds it as the application does.
TEST(ShippedCaBundleTest, ABuildTreeRunFindsTheMozillaSetBesideItsProgram) {
  const std::optional<std::filesystem::path> bundle = shipped_ca_bundle();
  ASSERT_TRUE(bundle.has_value()) << "no shipped CA set beside this test program";
  EXPECT_EQ(bundle->filename(), kShippedCaBundleName);
  EXPECT_EQ(bundle->parent_path().filename(), "elvarin");
  EXPECT_EQ(bundle->parent_path().parent_path().filename(), "share");

  const std::string pem = text_of(*bundle);
  EXPECT_EQ(pem.rfind("# Mozilla CA certificate set, from Debian's ca-certificates", 0), 0u);
  // The whole Mozilla set, not a handful of roots.
  EXPECT_GT(certificates_in(pem), 100u);
  EXPECT_NO_THROW(BeastWebSocketConnector(BeastWebSocketConnectorOptions{*bundle, {}}));
}

TEST(ShippedCaBundleTest, TheSetBesideTheProgramComesBeforeTheInstalledOne) {
  test_support::TempDir root;
  const std::filesystem::path program = root.path() / "bin" / "elvarin";
  const std::vector<std::filesystem::path> candidates = shipped_ca_bundle_candidates(program);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0], root.path() / "share" / "elvarin" / kShippedCaBundleName);
  EXPECT_TRUE(candidates[1].is_absolute());
  EXPECT_EQ(candidates[1].filename(), kShippedCaBundleName);
  EXPECT_EQ(candidates[1].parent_path().filename(), "elvarin");

  EXPECT_NE(shipped_ca_bundle_for(program), candidates[0]) << "nothing is there yet";
  std::filesystem::create_directories(root.path() / "share" / "elvarin");
  std::ofstream(candidates[0]) << "-----BEGIN CERTIFICATE-----\n";
  EXPECT_EQ(shipped_ca_bundle_for(program), candidates[0]);
}

}  // namespace
}  // namespace elvarin::net
