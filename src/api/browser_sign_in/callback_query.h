// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvarin::api {

using QueryFields = std::vector<std::pair<std::string, std::string>>;

// The fields of a URL query in order, as a form decoder reads them: fields
// split on "&" (empty ones skipped), name and value split on the first "="
// (a field without one has an empty value), "+" read as a space, then
// percent-decoding (a "%" not followed by two hex digits stays as it is) and
// the bytes read as UTF-8 with each invalid byte replaced by U+FFFD.
//
// None when the query holds more than `max_fields` fields, counted as one
// more than its "&" characters, before anything is decoded.
std::optional<QueryFields> parse_query(std::string_view query, std::size_t max_fields);

}  // namespace elvarin::api
