// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/json/json.h"

namespace elvarin::core {

inline constexpr std::string_view kLenientJsonInvalid = "The managed file is not valid JSON.";

// Reads JSON the forgiving way, for files written by hand on a managed
// machine, where refusing a slightly malformed file would drop its
// restrictions, and for the small caches only we write, where one odd member
// must not cost every other entry: a member repeated in one object keeps its first place and
// its last value; NaN, Infinity and -Infinity are read as those floats, and
// a number too large for a double as an infinity; a leading byte-order mark
// is skipped. Everything else is as strict as json::parse_strict (nesting at
// most json::kMaxDepth, no NUL byte, no trailing text). Failures are
// core::ValueError with kLenientJsonInvalid. Configuration files never come
// here: a file the strict decoder refuses is doubtful.
json::Value parse_lenient_json(std::string_view text);

}  // namespace elvarin::core
