// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/vault_json.h"

namespace elvarin::api::detail {

std::optional<core::json::Value> parse_vault_json(std::string_view text) noexcept {
  try {
    core::json::Value value = core::json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::string dump_vault_json(const core::json::Value& value) {
  return core::json::dump(value, core::json::python_default());
}

}  // namespace elvarin::api::detail
