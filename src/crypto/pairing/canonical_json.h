// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "core/json/json.h"

namespace elvarin::crypto::pairing {

// The pairing codecs' one JSON form, so equal bodies are equal bytes: keys
// sorted by code point, "," and ":" with no white space, plain decimal
// integers, everything outside ASCII as lower-case \u escapes (surrogate
// pairs above U+FFFF).
std::string canonical_json(const core::json::Value& value);

}  // namespace elvarin::crypto::pairing
