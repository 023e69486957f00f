// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "core/meeting.h"

namespace elvarin::storage {

// Reading of decrypted meeting payloads into records. A payload of the shape
// the store writes is decoded straight into the record, without a JSON tree;
// anything the direct reading is not certain to read exactly as the strict
// decoder and Meeting::from_dict do (unknown or repeated members, other
// value types, numbers outside what it parses exactly, surrogate escapes,
// invalid UTF-8, broken syntax) goes through parse_payload and
// meeting_from_payload instead, so every result and every failure is theirs.
// Pure functions; any thread.

// The meeting's content, its readable fields left empty (with_columns
// completes it): the record meeting_from_payload(parse_payload(payload), {})
// gives, or the same core::ValueError or core::KeyError.
core::Meeting read_meeting_content(std::string_view payload);

// The direct decoding alone; nullopt where read_meeting_content hands the
// payload to the general path.
std::optional<core::Meeting> read_meeting_content_directly(std::string_view payload);

}  // namespace elvarin::storage
