// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::core::json {

// The fast path of parse_strict: RapidJSON's SAX reader under a tree builder
// of our own. It answers a tree only for a document it reads exactly as
// nlohmann's path does: an array or object, valid, no duplicate member names,
// nesting within kMaxDepth, every number of a form both read alike. For
// anything else (malformed or ambiguous text, integers beyond 64 bits, a
// scalar at top level) it answers nothing, and parse_strict takes nlohmann's
// answer or error instead. Only the text's own bytes are read; `readable`
// (what parse_strict_padded was given) is not needed. Size is not checked
// here.
std::optional<Value> decode_fast(std::string_view bytes, std::size_t readable);

// parse_strict without the fast path: the checks before parsing, then
// nlohmann's lexer under the strict handler. What parse_strict answers
// whenever decode_fast answers nothing; tests hold the two against each other.
Value parse_strict_without_fast_path(std::string_view bytes, std::size_t max_bytes);

}  // namespace elvarin::core::json
