// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "export_flow/publication_gate.h"

// The files of a publication test: small readers and writers, and a disk
// whose operations are the system's with chosen ones made to fail.
namespace elvarin::export_flow {

namespace fs = std::filesystem;

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
inline std::span<const std::uint8_t> view(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The operating system's replace and unlink, with the n-th call of either
// made to fail, and every call and warning recorded.
struct Disk {
  int replace_calls = 0;
  int fail_replace_at = 0;  // 1-based; 0: never
  std::function<void()> replace_failure = [] { throw core::OSError("No space left.", ENOSPC); };
  std::set<fs::path> unlink_refused;
  std::vector<fs::path> unlinked;
  std::vector<std::string> warnings;

  PublicationGate gate() {
    return PublicationGate(
        [this](const fs::path& source, const fs::path& destination) {
          if (++replace_calls == fail_replace_at) replace_failure();
          replace_file(source, destination);
        },
        [this](const fs::path& path) {
          unlinked.push_back(path);
          if (unlink_refused.count(path) != 0) throw core::OSError("Not permitted.", EACCES);
          unlink_file(path);
        },
        [this](std::string_view line) { warnings.emplace_back(line); });
  }
};

}  // namespace elvarin::export_flow
