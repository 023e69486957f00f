// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/linux_executables.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace elvarin::pipeline {
namespace {

struct LinuxName {
  std::string_view linux_name;  // lower case
  std::string_view table_name;
};

// The programs' own Linux executables (not their launcher scripts, which
// exec these).
constexpr std::array<LinuxName, 20> kLinuxNames = {{
    {"zoom", "zoom.exe"},
    {"zoomwebinar", "zoom.exe"},
    {"teams", "teams.exe"},
    {"teams-for-linux", "teams.exe"},
    {"ms-teams", "ms-teams.exe"},
    {"webex", "webex.exe"},
    {"ciscocollabhost", "ciscocollabhost.exe"},
    {"chrome", "chrome.exe"},
    {"chromium", "chrome.exe"},
    {"google-chrome", "chrome.exe"},
    {"firefox", "firefox.exe"},
    {"firefox-esr", "firefox.exe"},
    {"firefox-bin", "firefox.exe"},
    {"msedge", "msedge.exe"},
    {"microsoft-edge", "msedge.exe"},
    {"brave", "brave.exe"},
    {"brave-browser", "brave.exe"},
    {"opera", "opera.exe"},
    {"vivaldi", "vivaldi.exe"},
    {"vivaldi-bin", "vivaldi.exe"},
}};

constexpr std::string_view kDeletedMark = " (deleted)";

std::string read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::array<char, 64> buffer{};
  const ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  return got > 0 ? std::string(buffer.data(), static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

std::string table_name_for_linux_executable(std::string_view linux_name) {
  std::string lower(linux_name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const LinuxName& entry : kLinuxNames) {
    if (entry.linux_name == lower) return std::string(entry.table_name);
  }
  return {};
}

std::string linux_executable_of(std::int64_t process_id, const std::filesystem::path& proc) {
  if (process_id <= 0) return {};
  const std::filesystem::path folder = proc / std::to_string(process_id);
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink((folder / "exe").c_str(), target.data(), target.size());
  if (length > 0 && static_cast<std::size_t>(length) < target.size()) {
    std::string path(target.data(), static_cast<std::size_t>(length));
    if (path.ends_with(kDeletedMark)) path.resize(path.size() - kDeletedMark.size());
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!name.empty()) return name;
  }
  // Another user's process hides its exe link but still shows its name.
  std::string comm = read_small_file(folder / "comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
  return comm;
}

}  // namespace elvarin::pipeline
