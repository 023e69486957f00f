// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "export_flow/opened_section.h"

#include <algorithm>
#include <exception>
#include <initializer_list>

#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "core/json/json.h"

namespace elvarin::export_flow {
namespace {

using core::json::Value;

// The object when the bytes are one strict JSON object holding every name.
std::optional<Value> object_with(std::string_view plaintext, std::initializer_list<std::string_view> names) {
  Value body;
  try {
    // The second argument follows the input's own size and is 1 for empty input, so it is never 0.
    body = core::json::parse_strict(plaintext, std::max<std::size_t>(plaintext.size(), 1));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!body.is_object()) return std::nullopt;
  for (const std::string_view name : names) {
    // Only presence is tested, so a name holding null passes here and is left to the wire record.
    if (body.find(name) == body.end()) return std::nullopt;
  }
  return body;
}

}  // namespace

std::optional<core::Transcript> decode_opened_transcript(std::string_view plaintext) {
  const std::optional<Value> body = object_with(plaintext, {"segments", "status"});
  if (!body) return std::nullopt;
  // A body with the right names can still hold values the record rejects; that exception becomes
  // none, like a parse failure.
  try {
    return api::RemoteTranscript::from_dict(*body).transcript;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<core::Notes> decode_opened_notes(std::string_view plaintext) {
  // All three names are required although only the notes are returned, so a bare notes object is
  // not accepted as an envelope.
  const std::optional<Value> body = object_with(plaintext, {"notes", "model", "generated_at"});
  if (!body) return std::nullopt;
  try {
    return api::NotesEnvelope::from_dict(*body).notes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace elvarin::export_flow
