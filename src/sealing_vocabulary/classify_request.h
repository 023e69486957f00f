// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.h"
#include "sealing_vocabulary/field_kind.h"

namespace elvarin::sealing {

// Query parameters as a request gives them: name/value pairs (from a map or
// a list of pairs), or the text of a URL query string.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
using RequestParams = std::variant<QueryPairs, std::string>;

// The guarded plaintext fields a request carries, in the route's order;
// empty for every request whose route is not guarded. The path is split
// into segments before each is decoded, so an id holding an encoded "/"
// stays one segment; a path that names a guarded route once decoded whole
// is guarded as well.
//
// `json_body` is the structured body (nullptr when none); `content` the raw
// body bytes (UTF-8, UTF-16 or UTF-32 JSON). Raw content on a guarded route
// that does not decode counts as carrying every field of the route. Pure:
// keeps nothing, logs nothing, never throws for any input. Any thread.
std::vector<FieldKind> classify_request(std::string_view method, std::string_view path,
                                        const core::json::Value* json_body = nullptr,
                                        std::optional<std::string_view> content = std::nullopt,
                                        const RequestParams* params = nullptr);

}  // namespace elvarin::sealing
