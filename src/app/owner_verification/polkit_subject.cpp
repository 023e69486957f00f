// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/polkit_subject.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "core/error.h"

namespace elvarin::app {

// Identifies the running process to polkit by its pid, real uid and start time.
// polkit_subject_of_this_process reads the stat text and start_time_from_proc_stat parses it
// without any file access. An empty result from the parser becomes an exception, so no subject is
// built without a start time.
std::optional<std::uint64_t> start_time_from_proc_stat(std::string_view stat_line) {
  const std::size_t close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_line.substr(close + 1);
  // After the command come fields 3 (state) onwards; the start time is the 20th of them.
  constexpr int kFieldsToSkip = 19;
  // Index 0 is field 3 and index 19 is field 22. In "7 (a) b) S 1 ..." the first pass consumes "S"
  // and the second "1".
  for (int field = 0; field <= kFieldsToSkip; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field == kFieldsToSkip) {
      std::uint64_t start_time = 0;
      const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), start_time);
      // The whole field must be a number: "123x" stops before the end, and a value above 64 bits
      // sets ec.
      if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
      return start_time;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

PolkitSubject polkit_subject_of_this_process() {
  // If the file cannot be opened the text is empty, has no ')' and leads to the throw below.
  std::ifstream file("/proc/self/stat");
  const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::optional<std::uint64_t> start_time = start_time_from_proc_stat(line);
  if (!start_time) throw core::RuntimeError("The process start time is unavailable");
  return PolkitSubject{static_cast<std::uint32_t>(::getpid()), *start_time, static_cast<std::int32_t>(::getuid())};
}

}  // namespace elvarin::app
