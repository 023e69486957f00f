// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace elvarin::app {

// The notification-settings key is missing on this Windows version.
ELVARIN_DEFINE_ERROR(RegistryKeyMissing, core::OSError, "FileNotFoundError");

// One registry value as read: text, a number, or another kind.
using RegistryValue = std::variant<std::monostate, std::string, std::uint32_t>;

// The per-user registry as tray promotion needs it. Paths are relative to
// the current user's hive. Failures are core::Error subtypes; listing a
// missing key is RegistryKeyMissing. There is no implementation on this
// system; tests use a fake.
class Registry {
 public:
  virtual ~Registry();
  virtual std::vector<std::string> enum_subkeys(std::string_view path) = 0;
  // None when the value is missing.
  virtual std::optional<RegistryValue> read_value(std::string_view path, std::string_view name) = 0;
  virtual void write_dword(std::string_view path, std::string_view name, std::uint32_t value) = 0;
};

}  // namespace elvarin::app
