// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace elvarin::test_support {

// A fresh private folder removed with everything in it at scope end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string, and it
    // then holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "elvarin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // A test may have taken the owner's rights off the folder, which would stop remove_all from
    // emptying it. Errors are dropped, since a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace elvarin::test_support
