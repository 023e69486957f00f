// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/canonical_json.h"

namespace elvarin::crypto::pairing {

// Hands the value to the core JSON writer with its canonical options and adds nothing of its own.
std::string canonical_json(const core::json::Value& value) { return core::json::dump(value, core::json::canonical()); }

}  // namespace elvarin::crypto::pairing
