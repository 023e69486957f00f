// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvarin::core {

// The name of the calling thread's job, such as "elvarin-quit-watchdog".
// The full name is kept here; the OS name (ps, gdb, /proc) holds only its
// first 15 bytes, the most Linux keeps.
class ThreadRole {
 public:
  static constexpr std::size_t kOsNameMaxBytes = 15;

  // Names the calling thread. A thread that was never named has an empty
  // role; a new thread does not inherit its creator's role.
  static void set_current(std::string_view role);
  static const std::string& current() noexcept;

  // The prefix the OS is given: at most kOsNameMaxBytes bytes, never
  // ending inside a UTF-8 sequence.
  static std::string os_name(std::string_view role);
};

}  // namespace elvarin::core
