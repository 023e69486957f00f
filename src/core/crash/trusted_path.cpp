// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/trusted_path.h"

#include <algorithm>

#include "elvarin/build_settings.h"

namespace elvarin::core::crash {
namespace {

namespace fs = std::filesystem;

// Decides whether a path may be named in a report, and if so gives its name relative to a known
// root. The path is resolved through links and checked by suffix, then tried against the code
// root, and after that against the bundle's loaded modules or the runtime library folders,
// depending on the build kind. Roots are resolved too, so that real locations are compared. A
// file-system error counts as no match.
std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  fs::path out = fs::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return out;
}

// The "/"-separated name of `path` below `root`, when it lies below it.
std::optional<std::string> below(const fs::path& path, const fs::path& root) {
  // An empty root has no components and would otherwise count as a prefix of every path.
  if (root.empty()) return std::nullopt;
  auto canonical_root = resolved(root);
  if (!canonical_root) return std::nullopt;
  // Compares whole components, so /a/src does not contain /a/src2/x.cpp. The root itself is
  // refused because no name is left.
  auto [root_end, path_it] = std::mismatch(canonical_root->begin(), canonical_root->end(), path.begin(), path.end());
  if (root_end != canonical_root->end() || path_it == path.end()) return std::nullopt;
  std::string name;
  for (auto it = path_it; it != path.end(); ++it) {
    if (!name.empty()) name += '/';
    name += it->string();
  }
  return name;
}

bool exists_as_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

TrustedPathRule TrustedPathRule::for_this_build() {
  TrustedPathRule rule;
  rule.code_root = fs::path(build::kSourceDir) / "src";
  rule.packaged = build::kPackagedBuild;
  if (!rule.packaged) {
    rule.runtime_library_roots = {"/usr/include/c++", "/usr/lib/gcc"};
  }
  return rule;
}

std::optional<std::string> TrustedPathRule::relative_name(std::string_view text) const {
  const fs::path path(text);
  if (!path.is_absolute()) return std::nullopt;
  // Must look at the path as given, since resolving it folds ".." away.
  for (const auto& part : path) {
    if (part == "..") return std::nullopt;
  }
  auto real = resolved(path);
  if (!real) return std::nullopt;
  const std::string extension = real->extension().string();
  // The suffix is that of the link's target, and the comparison is case-sensitive.
  if (std::find(code_suffixes.begin(), code_suffixes.end(), extension) == code_suffixes.end()) {
    return std::nullopt;
  }
  if (auto name = below(*real, code_root); name && exists_as_file(*real)) return name;
  // This branch returns either way, so a packaged build does not consult runtime_library_roots.
  if (packaged) {
    auto name = below(*real, bundle_root);
    if (!name) return std::nullopt;
    for (const fs::path& module : loaded_modules) {
      if (auto real_module = resolved(module); real_module && *real_module == *real) return name;
    }
    return std::nullopt;
  }
  for (const fs::path& root : runtime_library_roots) {
    if (auto name = below(*real, root); name && exists_as_file(*real)) return name;
  }
  return std::nullopt;
}

}  // namespace elvarin::core::crash
