// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/wipe.h"

namespace elvarin::core::json {

// Text whose heap storage is zeroed when freed. A short text lives inline,
// inside its owner: it is wiped only if that owner is.
using SecretString = std::basic_string<char, std::char_traits<char>, core::ZeroingAllocator<char>>;

// A JSON tree for documents that carry keys, tokens or passwords: every
// string, member name, node and container of it is allocated through the
// zeroing allocator, so short texts inside nodes are wiped with the nodes.
// Members keep their order, as in Value.
using SecretValue = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString, bool, std::int64_t,
                                         std::uint64_t, double, core::ZeroingAllocator>;

// parse_strict for secret text: the same rules and the same fixed
// messages. Every heap block the tree and the decoder use is zeroed as it is
// freed: strings, member names, nodes, nlohmann's token buffers, the staged
// members; nlohmann's error text, when a document is refused, never quotes
// the input. Not reached: the caller's input, and the inline buffer of a
// short last token in the decoder's stack frame.
SecretValue parse_strict_secret(std::string_view bytes, std::size_t max_bytes);

}  // namespace elvarin::core::json
