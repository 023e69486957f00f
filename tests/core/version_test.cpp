// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/version.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace elvarin::core {
namespace {

namespace fs = std::filesystem;

// Tests how the version is chosen from a list of release files, falling back to the package
// version when none is usable. The fixture writes small files into a temporary folder and passes
// their paths as candidates. The last test looks at the real candidate list instead and needs no
// folder.
class VersionTest : public ::testing::Test {
 protected:
  fs::path write(std::string_view name, std::string_view content) {
    const fs::path path = dir_.path() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a reader opens it. Binary mode keeps the bytes as given, and an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }

  test_support::TempDir dir_;
  // Refers to the path held by dir_ and must stay declared after it, because members are
  // initialised in order of declaration.
  const fs::path& folder_ = dir_.path();
};

std::string padded_release(std::size_t total_bytes) {
  const std::string head = R"({"version": "2.1.0", "pad": ")";
  const std::string tail = "\"}";
  // The head is 29 bytes and the tail 2, so 65536 gives 65505 letters of padding. A total below 31
  // would wrap around in the unsigned subtraction.
  return head + std::string(total_bytes - head.size() - tail.size(), 'p') + tail;
}

TEST_F(VersionTest, ReleaseFileContentDecidesTheVersion) {
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"version": "2.1.0"})", "2.1.0"},
      {"{\"version\": \" \\t2.1.0\\u3000\\n\"}", "2.1.0"},  // Unicode white space trimmed
      {"\xEF\xBB\xBF{\"version\": \"2.1.0\"}", "2.1.0"},    // byte-order mark
      {R"({"version": "2.1.0", "channel": 7})", "2.1.0"},   // other members ignored
      {padded_release(65536), "2.1.0"},                     // exactly the limit
      {padded_release(65537), kPackageVersion},             // over the limit: skipped
      {R"(["2.1.0"])", kPackageVersion},
      {R"("2.1.0")", kPackageVersion},
      {"{}", kPackageVersion},
      {R"({"version": 2})", kPackageVersion},
      {R"({"version": null})", kPackageVersion},
      {R"({"version": " \u2003 "})", kPackageVersion},    // blank
      {R"({"version": "2.1.0")", kPackageVersion},        // not JSON
      {"{\"version\": \"2.1.0\xFF\"}", kPackageVersion},  // not UTF-8
      {"", kPackageVersion},
  };
  for (const auto& [content, expected] : cases) {
    // Each round rewrites the same path, so a result remembered by path would show up here. The
    // message is cut to keep the 64 KiB cases out of the output.
    EXPECT_EQ(current_version_from({write("release.json", content)}), expected) << content.substr(0, 60);
  }
  EXPECT_EQ(current_version_from({folder_ / "absent.json"}), kPackageVersion);
  EXPECT_EQ(current_version_from({}), kPackageVersion);
}

TEST_F(VersionTest, FirstUsableCandidateWinsAndNothingIsCached) {
  const fs::path blank = write("blank.json", R"({"version": ""})");
  const fs::path second = write("second.json", R"({"version": "2.2.0"})");
  const fs::path third = write("third.json", R"({"version": "2.3.0"})");
  // A missing file and a blank version are both passed over; the search stops at the second file
  // and never reports the third.
  EXPECT_EQ(current_version_from({folder_ / "absent.json", blank, second, third}), "2.2.0");
  write("second.json", R"({"version": "2.2.1"})");
  EXPECT_EQ(current_version_from({blank, second, third}), "2.2.1");
}

TEST(VersionDefaultsTest, LooksBesideTheExecutableLast) {
  const auto candidates = release_file_candidates();
  // Must stop the test on failure, since back() on an empty list is undefined.
  ASSERT_FALSE(candidates.empty());
  // On Linux this link names the running program, so the expected folder does not depend on the
  // working directory.
  EXPECT_EQ(candidates.back(), fs::read_symlink("/proc/self/exe").parent_path() / "release.json");
  // No release metadata sits beside the test program.
  EXPECT_EQ(current_version(), kPackageVersion);
}

}  // namespace
}  // namespace elvarin::core
