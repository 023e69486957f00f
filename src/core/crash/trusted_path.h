// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::core::crash {

// Which file names a crash report may carry: only paths of the program's own
// code, sent relative to their root. Everything else (a user's home, a
// document, a temporary folder) stays out. Reads the file system; any thread.
struct TrustedPathRule {
  // The program's own code; a file there must exist to be named.
  std::filesystem::path code_root;
  bool packaged = false;
  // Packaged builds: the bundle and the code files loaded out of it.
  std::filesystem::path bundle_root;
  std::vector<std::filesystem::path> loaded_modules;
  // Development runs also trust the runtime's own library folders.
  std::vector<std::filesystem::path> runtime_library_roots;
  std::vector<std::string> code_suffixes = {".cpp", ".cc", ".cxx", ".c", ".h", ".hpp", ".hh", ".tcc"};

  // The rule for this build: the source tree as code root, and in
  // development runs the C++ runtime's header folders.
  static TrustedPathRule for_this_build();

  // The root-relative name ("/" separated) of a trusted path, or nullopt.
  // A path is trusted when it is absolute, has no ".." component, resolves
  // through links to a file with a code suffix, and lies under the code root
  // (existing), or in a packaged build under the bundle root as one of the
  // loaded modules, or in a development run under a runtime library root.
  std::optional<std::string> relative_name(std::string_view path) const;
};

}  // namespace elvarin::core::crash
