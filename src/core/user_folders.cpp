// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace elvarin::core {
namespace {

// Each folder comes from the environment first and the account database second. The XDG helpers
// take their variable only when it starts with a slash and otherwise build on home_dir(), which is
// worked out even when the variable wins. Nothing here creates a folder or checks that one exists.
constexpr const char* kApplicationFolder = "Elvarin";

std::filesystem::path from_env(const char* name, const std::filesystem::path& fallback) {
  const char* value = std::getenv(name);
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return fallback;
}

}  // namespace

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home);
  }
  // sysconf may return -1 when the system sets no limit, so 16384 bytes stand in. A record too
  // large for the buffer fails the lookup and the result is "/".
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return std::filesystem::path(result->pw_dir);
  }
  return std::filesystem::path("/");
}

std::filesystem::path user_config_dir() {
  return from_env("XDG_CONFIG_HOME", home_dir() / ".config") / kApplicationFolder;
}

std::filesystem::path user_data_dir() {
  return from_env("XDG_DATA_HOME", home_dir() / ".local" / "share") / kApplicationFolder;
}

std::filesystem::path user_state_dir() { return from_env("XDG_STATE_HOME", home_dir() / ".local" / "state"); }

}  // namespace elvarin::core
