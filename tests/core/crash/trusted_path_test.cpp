// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/trusted_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace elvarin::core::crash {
namespace {

namespace fs = std::filesystem;

// Builds a small folder tree and checks which absolute paths a rule turns into names relative to a
// root and which it refuses. The constructor lays out own sources, a bundle and a home folder
// outside both, then points rule_ at the first two. Each test starts with a fresh tree and rule,
// and at most changes the rule's settings before asking for a name again.
class TrustedPath : public ::testing::Test {
 protected:
  TrustedPath() {
    fs::create_directories(root() / "src" / "core");
    fs::create_directories(root() / "bundle" / "lib");
    fs::create_directories(root() / "home");
    touch(root() / "src" / "core" / "error.cpp");
    touch(root() / "src" / "core" / "notes.txt");
    touch(root() / "bundle" / "lib" / "loaded.h");
    touch(root() / "bundle" / "lib" / "other.h");
    touch(root() / "home" / "secret.cpp");
    // The link lies under the code root and has a code extension; only following it reveals the
    // target in the home folder.
    fs::create_symlink(root() / "home" / "secret.cpp", root() / "src" / "core" / "link.cpp");
    rule_.code_root = root() / "src";
    rule_.bundle_root = root() / "bundle";
    rule_.loaded_modules = {root() / "bundle" / "lib" / "loaded.h"};
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next step.
  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
  fs::path root() const { return temp_.path(); }
  std::optional<std::string> name(const fs::path& path) const { return rule_.relative_name(path.string()); }

  test_support::TempDir temp_;
  TrustedPathRule rule_;
};

TEST_F(TrustedPath, OnlyOwnCodeIsNamedRelativeToItsRoot) {
  EXPECT_EQ(name(root() / "src" / "core" / "error.cpp"), "core/error.cpp");
  EXPECT_EQ(name(root() / "src" / "core" / "missing.cpp"), std::nullopt);  // must exist
  EXPECT_EQ(name(root() / "src" / "core" / "notes.txt"), std::nullopt);    // not code
  EXPECT_EQ(name(root() / "src" / "core" / "link.cpp"), std::nullopt);     // resolves outside
  EXPECT_EQ(name(root() / "home" / "secret.cpp"), std::nullopt);
  // Leads to the same error.cpp that was accepted above, but the ".." step is enough to have it
  // refused.
  EXPECT_EQ(rule_.relative_name((root() / "src" / "core" / ".." / "core" / "error.cpp").string()), std::nullopt);
  EXPECT_EQ(rule_.relative_name("core/error.cpp"), std::nullopt);
  EXPECT_EQ(rule_.relative_name(""), std::nullopt);
}

TEST_F(TrustedPath, BundleFilesOnlyInPackagedBuildsAndOnlyLoadedOnes) {
  EXPECT_EQ(name(root() / "bundle" / "lib" / "loaded.h"), std::nullopt);
  rule_.packaged = true;
  EXPECT_EQ(name(root() / "bundle" / "lib" / "loaded.h"), "lib/loaded.h");
  // Sits beside loaded.h with the same extension; it is refused because loaded_modules does not
  // list it.
  EXPECT_EQ(name(root() / "bundle" / "lib" / "other.h"), std::nullopt);
}

TEST_F(TrustedPath, RuntimeLibraryFoldersOnlyInDevelopmentRuns) {
  rule_.runtime_library_roots = {root() / "bundle"};
  // other.h is not a listed module, so its name can come only from the runtime library root.
  EXPECT_EQ(name(root() / "bundle" / "lib" / "other.h"), "lib/other.h");
  rule_.packaged = true;
  EXPECT_EQ(name(root() / "bundle" / "lib" / "other.h"), std::nullopt);
}

}  // namespace
}  // namespace elvarin::core::crash
