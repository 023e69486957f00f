// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/host_name.h"

#include <unistd.h>

#include <array>
#include <cstring>

namespace elvarin::sync {

std::string host_name() {
  std::array<char, 256> name{};
  // A name that fills the buffer may come back unterminated: keep the last byte zero.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data(), ::strnlen(name.data(), name.size() - 1));
}

}  // namespace elvarin::sync
