// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client_constants.h"
#include "api/routes/content_request.h"
#include "api/routes/content_route_args.h"
#include "api/routes/upload_reader.h"
#include "api/wire/content/folder_records.h"
#include "api/wire/content/meeting_records.h"
#include "api/wire/content/note_style_records.h"
#include "api/wire/content/notes_records.h"
#include "api/wire/content/search_records.h"
#include "api/wire/content/sync_records.h"
#include "api/wire/content/transcript_records.h"

namespace elvarin::api {

inline constexpr std::string_view kRepairArgumentsTogether =
    "recover_empty_final and recovery_audio_sha256 must be supplied together.";
inline constexpr std::string_view kRepairDigestMalformed =
    "recovery_audio_sha256 must be 64 lowercase hexadecimal characters.";
inline constexpr std::string_view kNoteStyleDescriptionRequired = "description or sample_notes is required";
inline constexpr std::string_view kDocumentFormatInvalid = "Meeting document format must be 'docx' or 'pdf'.";
inline constexpr std::string_view kDocumentInvalid = "The server did not return a valid meeting document.";
inline constexpr std::string_view kDocxMediaType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kPdfMediaType = "application/pdf";
inline constexpr std::int64_t kDefaultSyncLimit = 200;
inline constexpr std::size_t kAskHistoryLimit = 8;

// The meeting content operations of the backend client: meetings and Trash,
// the resumable audio upload, transcription, transcripts and notes, note
// styles, the sync feed, cloud search and Ask, the server export and
// folders. Each sends through the context's pipeline and decodes the answer
// with the wire records; only the upload and the transcription start retry.
// Argument checks fail before any request. A `boundary` fences the request
// to a credential boundary captured earlier. One thread at a time (a worker
// on its own client clone).
class ContentRoutes {
 public:
  explicit ContentRoutes(RouteContext context) : context_(std::move(context)) {}

  // Meetings.
  RemoteMeeting create_meeting(const NewMeeting& meeting, std::optional<std::uint64_t> boundary = std::nullopt);
  RemoteMeeting meeting(std::string_view meeting_id);
  // The undecoded answer; the caller owns every check.
  core::json::Value raw_meeting(std::string_view meeting_id, std::uint64_t boundary);
  RemoteMeeting update_meeting(std::string_view meeting_id, const MeetingPatch& patch,
                               std::optional<std::uint64_t> boundary = std::nullopt);
  std::vector<RemoteMeeting> meetings();
  void move_meeting_to_trash(std::string_view meeting_id);
  RemoteMeeting restore_meeting(std::string_view meeting_id);
  void delete_meeting_permanently(std::string_view meeting_id);
  void delete_all_meetings();

  // The audio upload; each returns the server-measured duration in seconds.
  double upload_audio(std::string_view meeting_id, std::string_view payload,
                      std::string_view content_type = "audio/wav", int attempts = DEFAULT_CHUNK_ATTEMPTS);
  double upload_audio_reader(std::string_view meeting_id, std::int64_t size_bytes, ReadChunk read_chunk,
                             std::string_view content_type = "audio/wav", int attempts = DEFAULT_CHUNK_ATTEMPTS);

  // Transcription and notes.
  JobHandle transcribe(std::string_view meeting_id, const TranscribeOptions& options = {});
  // ContentSealedError when the server holds the transcript sealed.
  RemoteTranscript transcript(std::string_view meeting_id);
  RemoteTranscript correct_transcript(std::string_view meeting_id, const std::vector<TranscriptCorrection>& corrections,
                                      std::optional<std::uint64_t> boundary = std::nullopt);
  // Every call is a new job (a fresh idempotency key).
  JobHandle generate_notes(std::string_view meeting_id, const NotesOptions& options = {});
  // ContentSealedError when sealed; NotFoundError while no notes exist yet.
  NotesEnvelope notes(std::string_view meeting_id);

  // Note styles.
  std::vector<NoteStyle> note_styles();
  NoteStyleDraft generate_note_style(std::string_view description,
                                     const std::optional<std::string>& sample_notes = std::nullopt,
                                     std::optional<std::uint64_t> boundary = std::nullopt);
  NoteStyle create_note_style(std::string_view name, std::string_view instructions, bool is_default = false,
                              std::optional<std::uint64_t> boundary = std::nullopt);
  NoteStyle update_note_style(std::string_view style_id, const NoteStylePatch& patch);
  void delete_note_style(std::string_view style_id);

  // Sync, search, Ask and export.
  SyncPage sync(const std::optional<std::string>& cursor = std::nullopt, std::int64_t limit = kDefaultSyncLimit);
  RemoteMeetingSearchPage search_meetings(const SearchQuery& query,
                                          std::optional<std::uint64_t> boundary = std::nullopt);
  RemoteAskResponse ask_meetings(const AskQuestion& question);
  // The document bytes as received.
  std::string download_meeting_document(std::string_view meeting_id, const DocumentRequest& request = {});

  // Folders.
  std::vector<RemoteFolder> folders();
  RemoteFolder create_folder(std::string_view name, std::optional<std::uint64_t> boundary = std::nullopt);
  RemoteFolder update_folder(std::string_view folder_id, std::string_view name,
                             std::optional<std::uint64_t> boundary = std::nullopt);
  void delete_folder(std::string_view folder_id);

 private:
  core::json::Value send_json(ContentRequest request);

  RouteContext context_;
};

// "/v1/meetings/{meeting_id}" with the id encoded as one segment.
std::string meeting_path(std::string_view meeting_id);

}  // namespace elvarin::api
