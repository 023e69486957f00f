// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "fuzz_input.h"
#include "storage/style_import.h"

using namespace elvarin;

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto made = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("elvarin-style-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(made);
    return made;
  }();
  return path;
}

}  // namespace

// The input is one archive, read as the import reads a chosen ".zip" file;
// the same bytes as a ".md" file exercise the text path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::array<std::filesystem::path, 2> paths = {folder() / "styles.zip", folder() / "style.md"};
  for (const auto& path : paths) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    (void)storage::import_style_files(paths);
  } catch (const core::ValueError&) {
    // A limit was exceeded.
  }
  return 0;
}
