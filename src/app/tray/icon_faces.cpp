// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/tray/icon_faces.h"

#include <unistd.h>

#include <system_error>

#include "elvarin/build_settings.h"

namespace elvarin::app {
namespace {

// Decides which icon face applies and finds its file on disk. The preference, theme and dark flag
// reduce to Day or Night, the face and use give a file name, and that name is looked up under the
// asset roots in order. No image is loaded here, and a missing file comes back as an empty result.
std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  // This link names the running program, so the folder does not depend on the working directory.
  // With the error_code form an unreadable link gives none instead of an exception.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::string_view to_token(IconFace face) noexcept { return face == IconFace::kNight ? "night" : "day"; }

IconFace application_icon_mode(std::string_view preference) {
  // An exact match, so "Night" or an unknown value also gives Day.
  return preference == "night" ? IconFace::kNight : IconFace::kDay;
}

IconFace tray_icon_mode(std::string_view preference, std::string_view theme, std::optional<bool> os_dark) {
  // The order of the tests sets the priority: "day" with theme "dark" gives Day, while "automatic"
  // with "system" and a true dark flag gives Night.
  if (preference == "day") return IconFace::kDay;
  if (preference == "night") return IconFace::kNight;
  if (theme == "dark") return IconFace::kNight;
  if (theme == "light") return IconFace::kDay;
  // No system-wide app theme value is read here; the window passes the
  // applied scheme.
  return os_dark.value_or(false) ? IconFace::kNight : IconFace::kDay;
}

std::string_view icon_file_name(IconUse use, IconFace face) {
  if (use == IconUse::kTray) return face == IconFace::kNight ? "elvarin-tray-night.ico" : "elvarin-tray-day.ico";
  return face == IconFace::kNight ? "elvarin-night.ico" : "elvarin-day.ico";
}

std::vector<std::filesystem::path> icon_asset_roots() {
  std::vector<std::filesystem::path> roots;
  if (build::kPackagedBuild) {
    if (auto folder = executable_folder()) roots.push_back(*folder / ".." / "share" / "elvarin" / "assets");
  }
  // Added in packaged builds too, but last, so a packaged file wins over one in the source tree.
  roots.push_back(std::filesystem::path(build::kSourceDir) / "assets" / "windows");
  return roots;
}

std::optional<std::filesystem::path> asset_path(std::string_view name,
                                                const std::vector<std::filesystem::path>& roots) {
  for (const std::filesystem::path& root : roots) {
    std::error_code error;
    const std::filesystem::path candidate = root / name;
    // A folder of this name or a failed lookup counts as no match, and the search goes on to the
    // next root.
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> application_icon_path(std::string_view preference) {
  return asset_path(icon_file_name(IconUse::kApplication, application_icon_mode(preference)));
}

std::optional<std::filesystem::path> tray_icon_path(std::string_view preference, std::string_view theme,
                                                    std::optional<bool> os_dark) {
  return asset_path(icon_file_name(IconUse::kTray, tray_icon_mode(preference, theme, os_dark)));
}

}  // namespace elvarin::app
