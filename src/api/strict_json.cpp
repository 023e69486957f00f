// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/strict_json.h"

namespace elvarin::api {

core::json::Value strict_json_value(std::string_view bytes, long long max_bytes) {
  return core::json::parse_strict(bytes, max_bytes);
}

}  // namespace elvarin::api
