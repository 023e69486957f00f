// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/app_config.h"
#include "fuzz_input.h"

using namespace elvarin;

namespace {

// One file per process, rewritten for every input: load() reads a path.
const std::filesystem::path& config_file() {
  static const std::filesystem::path path = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto folder =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("elvarin-config-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder / "config.json";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(config_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Never raises: a file it cannot trust gives the doubtful record.
  const core::AppConfig config = core::AppConfig::load(config_file());
  (void)config.to_dict();
  return 0;
}
