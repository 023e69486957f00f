// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "core/notes.h"
#include "core/transcript.h"

namespace elvarin::export_flow {

// The opened plaintext of a sealed section, decoded: UTF-8 JSON holding an
// object with "segments" and "status" (read through the transcript wire
// record) or with "notes", "model" and "generated_at" (through the notes
// envelope). None for anything else. Total over any bytes; pure.
std::optional<core::Transcript> decode_opened_transcript(std::string_view plaintext);
std::optional<core::Notes> decode_opened_notes(std::string_view plaintext);

}  // namespace elvarin::export_flow
