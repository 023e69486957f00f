// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace elvarin::core::json {

// Every JSON value in the program: members keep their order.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects the strict decoder accepts.
inline constexpr std::size_t kMaxDepth = 512;

// The four fixed messages of the strict decoder; none repeats received text.
inline constexpr std::string_view kSizeLimitNotPositive = "JSON size limit must be positive.";
inline constexpr std::string_view kInvalidJson = "The service returned invalid JSON.";
inline constexpr std::string_view kTooLarge = "The service JSON response exceeded its size limit.";
inline constexpr std::string_view kNonFinite =
    "The service returned a non-finite JSON number for a field such as duration.";
inline constexpr std::string_view kAmbiguous = "The service returned invalid or ambiguous JSON.";

// Decodes one JSON text strictly: no byte-order mark, no duplicate member
// names at any depth, nesting at most kMaxDepth, finite numbers only, UTF-8
// only. Integers stay integers (signed or unsigned), numbers with a fraction
// or exponent are floats, booleans are booleans. Size is checked before any
// parsing; exactly max_bytes is accepted. Every failure is a core::ValueError
// with one of the fixed messages above.
Value parse_strict(std::string_view bytes, std::size_t max_bytes);
// Same, with a signed ceiling as callers may compute it; 0 or less is refused.
Value parse_strict(std::string_view bytes, long long max_bytes);

// The output forms the program writes.
struct DumpOptions {
  bool sort_keys = false;
  bool ensure_ascii = true;  // non-ASCII as \uXXXX escapes (surrogate pairs above U+FFFF)
  int indent = -1;           // -1: one line; otherwise spaces per level, newline separated
  std::string_view item_separator = ", ";
  std::string_view key_separator = ": ";
};

// Sorted keys, "," and ":", ASCII escapes: for anything hashed, signed or
// used as associated data.
DumpOptions canonical();
// ", " and ": ", ASCII escapes, member order kept.
DumpOptions python_default();
// "," and ":", non-ASCII written as itself, member order kept.
DumpOptions compact_utf8();
// Sorted keys, two-space indent, ASCII escapes (config files).
DumpOptions indented(int indent = 2, bool sort_keys = true);

// Serializes a value. Floats print in the shortest form that reads back to
// the same double, always with a fraction or exponent (1.0, 1e+300).
// Non-finite floats are refused with core::ValueError, text that is not
// UTF-8 with core::ValueError (a fixed message, never the text), binary
// values with core::TypeError. Strings escape as Python's json module does
// (\u00XX for other controls, lowercase hex; DEL too when ensure_ascii).
// Both functions are pure and may run on any thread.
std::string dump(const Value& value, const DumpOptions& options);

}  // namespace elvarin::core::json
