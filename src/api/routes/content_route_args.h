// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/field.h"
#include "core/json/json.h"

// The arguments of the content routes that take more than one or two values.
namespace elvarin::api {

// A meeting to create on the server.
struct NewMeeting {
  std::string id;                    // the client-generated uuid7
  std::string started_at;            // ISO-8601; a naive time gets the local offset before sending
  std::string source;                // the source tag
  std::optional<std::string> title;  // absent is sent as null, never as ""
  bool participant_notification_confirmed = false;
  std::optional<bool> capture_started;  // sent only when given
};

// The members of a meeting update. Only the named fields are sent: absent
// stays out of the body, null is sent as null (folder_id null moves the
// meeting to the top level). Sent in this order.
struct MeetingPatch {
  core::Field<std::string> title;
  core::Field<std::map<std::string, std::string>> speaker_renames;  // the whole map
  core::Field<bool> flagged;
  core::Field<std::string> folder_id;
  core::Field<std::string> ended_at;  // a naive time gets the local offset before sending
};

// The transcription job to start. The repair of an empty final transcript
// sets both repair members; ordinary transcription sets neither.
struct TranscribeOptions {
  std::vector<std::string> vocabulary;         // in order
  std::optional<std::string> language;         // null: automatic detection
  std::optional<std::string> idempotency_key;  // else the body-bound key
  bool recover_empty_final = false;
  std::optional<std::string> recovery_audio_sha256;  // 64 lowercase hex digits
};

// One correction of a transcript: new text for the listed segments.
struct TranscriptCorrection {
  std::vector<std::int64_t> segment_indices;
  std::string text;
};

// Notes generation options; each is left out of the body when not given.
struct NotesOptions {
  std::optional<std::string> style_id;
  std::optional<std::string> style_instructions;
  std::optional<std::string> model;
};

// The members of a note-style update; only the named ones are sent.
struct NoteStylePatch {
  core::Field<std::string> name;
  core::Field<std::string> instructions;
  core::Field<bool> is_default;
};

// A cloud search.
struct SearchQuery {
  std::string q;
  std::int64_t limit = 100;
  std::int64_t offset = 0;
  std::optional<std::string> folder_id;  // sent only when given
  std::optional<bool> flagged;           // sent only when given, as "true" or "false"
};

// A cloud Ask. Scope "meeting" (with a meeting id) or "all".
struct AskQuestion {
  std::string question;
  std::string scope = "all";
  std::optional<std::string> meeting_id;
  // Objects of text members (role, content), passed through; only the
  // last eight are sent.
  std::vector<core::json::Value> history;
};

// A server-rendered document of one meeting.
struct DocumentRequest {
  std::string format = "docx";  // "docx" or "pdf"
  bool include_notes = true;
  bool include_transcript = true;
};

// Writes a patch member only when the caller named it: null as null, a
// value as its JSON form.
template <class T>
void put_field(core::json::Value& body, const char* name, const core::Field<T>& field) {
  if (field.is_null()) body[name] = nullptr;
  if (field.has_value()) body[name] = field.value();
}

}  // namespace elvarin::api
