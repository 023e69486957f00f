// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/thread_role.h"

#include <pthread.h>

namespace elvarin::core {
namespace {

thread_local std::string current_role;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

void ThreadRole::set_current(std::string_view role) {
  current_role.assign(role);
  // The OS name is a debugging aid only; a refusal changes nothing we rely on.
  (void)::pthread_setname_np(::pthread_self(), os_name(role).c_str());
}

const std::string& ThreadRole::current() noexcept { return current_role; }

std::string ThreadRole::os_name(std::string_view role) {
  if (role.size() <= kOsNameMaxBytes) return std::string(role);
  std::size_t cut = kOsNameMaxBytes;
  while (cut > 0 && is_continuation_byte(role[cut])) --cut;
  return std::string(role.substr(0, cut));
}

}  // namespace elvarin::core
