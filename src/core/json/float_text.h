// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

namespace elvarin::core::json {

// Appends a finite double as Python's repr writes it: the shortest digits that
// read back to the same double, fixed notation for decimal exponents from -4
// to 15 (always with a fraction, "1.0"), otherwise "1e+16", "1.5e-07".
// The caller refuses non-finite values first.
void append_float(std::string& out, double value);

}  // namespace elvarin::core::json
