// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace elvarin::pipeline {

// The Windows name the call tables know a Linux program by ("zoom" ->
// "zoom.exe", "firefox-esr" -> "firefox.exe"), matched without regard to
// case; empty for any other program, so it is never looked at.
std::string table_name_for_linux_executable(std::string_view linux_name);

// The file name of a process's executable from <proc>/<pid>/exe (a
// replaced binary's " (deleted)" mark dropped), else its <proc>/<pid>/comm;
// empty when neither can be read. The proc folder is a seam for tests.
std::string linux_executable_of(std::int64_t process_id, const std::filesystem::path& proc = "/proc");

}  // namespace elvarin::pipeline
