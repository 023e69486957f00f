// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>

#include "api/wire/content/content_decoders.h"
#include "api/wire/content/folder_records.h"
#include "api/wire/content/live_transcript_event.h"
#include "api/wire/content/meeting_records.h"
#include "api/wire/content/note_style_records.h"
#include "api/wire/content/notes_records.h"
#include "api/wire/content/sealed_upload_records.h"
#include "api/wire/content/sealing_records.h"
#include "api/wire/content/search_records.h"
#include "api/wire/content/sync_records.h"
#include "api/wire/content/transcript_records.h"
#include "core/error.h"
#include "fuzz_input.h"

using namespace elvarin;
using core::json::Value;

namespace {

// The meeting content answers: folders, meetings, notes, styles, sealing, search, sync, transcripts.
using Decoder = fuzz::RecordDecoder;
constexpr std::array<Decoder, 27> kDecoders = {
    [](const Value& v) { (void)api::wire::segment_from_dict(&v); },
    [](const Value& v) { (void)api::wire::notes_from_dict(&v); },
    [](const Value& v) { (void)api::decode_folder(v); },
    [](const Value& v) { (void)api::decode_folders_response(v); },
    [](const Value& v) { (void)api::LiveTranscriptEvent::from_dict(v); },
    [](const Value& v) { (void)api::RemoteMeeting::from_dict(v); },
    [](const Value& v) { (void)api::NoteStyle::from_dict(v); },
    [](const Value& v) { (void)api::decode_note_styles_response(v); },
    [](const Value& v) { (void)api::NoteStyleDraft::from_dict(v); },
    [](const Value& v) { (void)api::GenerationUsage::from_dict(v); },
    [](const Value& v) { (void)api::NotesEnvelope::from_dict(v); },
    [](const Value& v) { (void)api::JobHandle::from_dict(v); },
    [](const Value& v) { (void)api::SealedUploadSession::from_dict(v); },
    [](const Value& v) { (void)api::SealedUploadCompletion::from_dict(v); },
    [](const Value& v) { (void)api::SealedCommitResponse::from_dict(v); },
    [](const Value& v) { (void)api::SealedContentRead::from_dict(v); },
    [](const Value& v) { (void)api::SealingObject::from_dict(v); },
    [](const Value& v) { (void)api::SealObjectOutcome::from_dict(v); },
    [](const Value& v) { (void)api::SealObjectsResponse::from_dict(v); },
    [](const Value& v) { (void)api::RemoteMeetingSearchHit::from_dict(v); },
    [](const Value& v) { (void)api::RemoteMeetingSearchPage::from_dict(v); },
    [](const Value& v) { (void)api::RemoteAskCitation::from_dict(v); },
    [](const Value& v) { (void)api::RemoteAskResponse::from_dict(v); },
    [](const Value& v) { (void)api::SyncDeletions::from_dict(v); },
    [](const Value& v) { (void)api::SyncPage::from_dict(v); },
    [](const Value& v) { (void)api::TranscriptTurn::from_dict(v); },
    [](const Value& v) { (void)api::RemoteTranscript::from_dict(v); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::decode_selected_record(kDecoders, data, size);
}
