// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace elvarin::core {

// A placeholder's value: text as given, or an integer rendered in decimal.
using CopyFieldValue = std::variant<std::string, std::int64_t>;
// Named placeholder values, by name.
using CopyFields = std::map<std::string, CopyFieldValue, std::less<>>;

// Fills `text` by the brace grammar of format strings: "{name}" is a
// placeholder whose name is everything between the braces (a vertical bar is
// an ordinary character), "{{" and "}}" are literal braces. `key` only names
// the text in errors. Throws MissingCopyFieldError when a declared name has
// no field (checked first), UnknownCopyFieldError when a field is not
// declared; names in both messages are sorted in code-point order. A
// malformed text (a lone brace) is a ValueError. Values are never re-read
// for placeholders.
std::string fill_copy_template(std::string_view key, std::string_view text, const CopyFields& fields);

}  // namespace elvarin::core
