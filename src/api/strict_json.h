// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "api/client_constants.h"
#include "core/json/json.h"

namespace elvarin::api {

// Decodes one backend answer (or the update manifest) strictly: the size is
// checked before parsing (exactly max_bytes is accepted), then a BOM,
// duplicate members at any depth, non-finite numbers, bad UTF-8, syntax
// errors and excessive depth are refused. Integers stay integers, members keep
// their order. Every failure is a core::ValueError with one of the JSON
// layer's four fixed messages (a ceiling of 0 or less: "JSON size limit must
// be positive."). Text and bytes are the same thing here: invalid UTF-8 is
// refused as invalid JSON. Pure; any thread.
core::json::Value strict_json_value(std::string_view bytes,
                                    long long max_bytes = static_cast<long long>(MAX_RESPONSE_BYTES));

}  // namespace elvarin::api
