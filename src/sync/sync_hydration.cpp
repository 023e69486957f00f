// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Meeting hydration: one feed row and whatever the cache holds become the
// meeting the cache stores, with transcript and notes read only when the
// server says they exist.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "api/routes/content_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/problem_errors.h"
#include "core/unicode.h"
#include "sealing/sealed_metadata.h"
#include "sync/content_decode.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_errors.h"

namespace elvarin::sync {
namespace {

bool ends_pass(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FolderSyncStale&) {
    return true;
  } catch (const api::UnauthorizedError&) {
    return true;
  } catch (...) {
    // Every other failure is only evidence.
    return false;
  }
}

struct KeptRead {
  std::string representation;
  std::optional<std::int64_t> revision;
};

}  // namespace

bool SyncCoordinator::rewrites_pre_seal_content(const api::RemoteMeeting& row) {
  if (row.transcript_status == "expired" || row.notes_status == "expired") return false;
  if (row.transcript_status != "final" && row.transcript_status != "streaming") return true;
  return row.notes_status != "ready";
}

bool SyncCoordinator::is_abandoned_pre_capture_shell(const api::RemoteMeeting& row) {
  return !row.ended_at && (row.transcript_status == "failed" || row.transcript_status == "pending") &&
         (row.notes_status == "none" || row.notes_status == "failed");
}

bool SyncCoordinator::cache_superseded(const std::optional<core::Meeting>& cached,
                                       const std::optional<std::string>& observed,
                                       std::optional<std::int64_t> revision) {
  if (!cached || !observed) return false;
  if (cached->representation && *cached->representation != *observed) return true;
  return cached->revision && revision && *cached->revision < *revision;
}

SealedReadArguments SyncCoordinator::sealed_read_arguments(const std::string& id, bool sealed) {
  if (!c_.sealed_read_context) {
    if (sealed) throw api::SealedDeclarationRefusal(std::string(kSealedContextMissing));
    return {};
  }
  return c_.sealed_read_context(id);
}

std::optional<core::Meeting> SyncCoordinator::hydrate_meeting(const api::RemoteMeeting& row, bool tolerate,
                                                              bool sealed) {
  resolution_ = TitleResolution{};
  diagnostic_stage = SyncStage::kCacheWrite;
  std::optional<core::Meeting> cached;
  if (page_stored_ids_ == nullptr || std::binary_search(page_stored_ids_->begin(), page_stored_ids_->end(), row.id)) {
    try {
      cached = store_.get(row.id);
    } catch (const std::exception&) {
      if (!tolerate) throw;
      cached.reset();  // a baseline rewrites an unreadable row
    }
  }

  if (sealed && (is_abandoned_pre_capture_shell(row) || (cached && rewrites_pre_seal_content(row)))) {
    sealed_skipped_meeting_ids.push_back(row.id);
    return std::nullopt;
  }

  diagnostic_stage = SyncStage::kCustody;
  std::optional<SealedReadArguments> arguments;
  if (sealed) arguments = sealed_read_arguments(row.id, true);
  auto read_arguments = [&]() -> const SealedReadArguments* {
    if (!arguments && c_.sealed_read_context) arguments = sealed_read_arguments(row.id, false);
    return arguments ? &*arguments : nullptr;
  };

  std::vector<KeptRead> reads;
  std::optional<api::RemoteTranscript> transcript;
  diagnostic_stage = SyncStage::kTranscript;
  if (row.transcript_status == "final" || row.transcript_status == "streaming") {
    if (c_.sealed_content == nullptr) {
      transcript = api::content_routes(client_).transcript(row.id);
    } else {
      const api::SealedRead read = c_.sealed_content->read_transcript(row.id, read_arguments());
      transcript = decoded_transcript(read);
      reads.push_back({read.representation, read.revision});
    }
  }

  std::optional<api::NotesEnvelope> notes;
  bool notes_sealed = false;
  diagnostic_stage = SyncStage::kNotes;
  if (row.notes_status == "ready") {
    if (c_.sealed_content == nullptr) {
      notes = api::content_routes(client_).notes(row.id);
    } else {
      std::optional<std::string> representation;
      try {
        const api::SealedRead read = c_.sealed_content->read_notes(row.id, read_arguments());
        representation = read.representation;
        notes = decoded_notes(read);
        reads.push_back({read.representation, read.revision});
        notes_sealed = read.representation == "sealed";
      } catch (...) {
        if (!ends_pass(std::current_exception())) {
          resolution_.notes_read_representation = representation;
          resolution_.notes_decrypt_failed = true;
        }
        throw;
      }
    }
  }

  std::optional<std::string> observed;
  std::optional<std::int64_t> revision;
  for (const auto& read : reads) {
    if (read.representation == "sealed") observed = "sealed";
    if (!revision) revision = read.revision;
  }
  if (!observed && !reads.empty()) observed = reads.front().representation;
  if (cache_superseded(cached, observed, revision)) cached.reset();

  core::Meeting meeting;
  meeting.transcript.language = "";
  if (cached) {
    meeting.transcript = cached->transcript;
    meeting.transcript_provider = cached->transcript_provider;
  }
  if (transcript) {
    meeting.transcript = std::move(transcript->transcript);
    meeting.transcript_provider = transcript->provider;
  } else if (row.transcript_status == "expired") {
    // The organisation's retention removed the transcript on the server.
    meeting.transcript.segments.clear();
    meeting.transcript_provider.reset();
  }

  if (cached) {
    meeting.notes = cached->notes;
    meeting.notes_model = cached->notes_model;
    meeting.notes_usage = cached->notes_usage;
    meeting.notes_style_id = cached->notes_style_id;
    meeting.notes_generated_at = cached->notes_generated_at;
  }
  if (notes) {
    meeting.notes = notes->notes;
    meeting.notes_model = notes->model;
    meeting.notes_usage.reset();
    if (notes->usage)
      meeting.notes_usage = core::NotesUsage{notes->usage->requested_service_tier, notes->usage->service_tier};
    meeting.notes_style_id = notes->style_id;
    meeting.notes_generated_at = notes->generated_at;
  } else if (row.notes_status == "expired") {
    meeting.notes.reset();
    meeting.notes_model.reset();
    meeting.notes_usage.reset();
    meeting.notes_style_id.reset();
    meeting.notes_generated_at.reset();
  }

  if (sealed) {
    resolve_sealed_title(row, *arguments, meeting.notes, notes.has_value(), notes_sealed, meeting.title,
                         meeting.speaker_renames);
  } else {
    if (row.title && !row.title->empty()) {
      meeting.title = *row.title;
    } else if (meeting.notes) {
      meeting.title = meeting.notes->title;
    } else if (cached) {
      meeting.title = cached->title;
    } else {
      meeting.title = std::string(kUntitledMeeting);
    }
    meeting.speaker_renames = row.speaker_renames;
  }

  meeting.id = row.id;
  meeting.started_at = row.started_at;
  meeting.ended_at = row.ended_at ? *row.ended_at : (cached ? cached->ended_at : row.started_at);
  meeting.source = row.source;
  meeting.notes_mode = "cloud";
  meeting.flagged = row.flagged;
  meeting.folder_id = row.folder_id;
  meeting.trashed_at = row.deleted_at;
  meeting.server_updated_at = row.updated_at;
  meeting.revision = revision;
  if (observed) {
    meeting.representation = observed;
  } else if (sealed) {
    meeting.representation = "sealed";
  } else if (cached) {
    meeting.representation = cached->representation;
  }
  return meeting;
}

void SyncCoordinator::resolve_sealed_title(const api::RemoteMeeting& row, const SealedReadArguments& arguments,
                                           const std::optional<core::Notes>& notes, bool notes_read, bool notes_sealed,
                                           std::string& title, std::map<std::string, std::string>& renames) {
  title = std::string(kUntitledMeeting);
  renames.clear();
  std::exception_ptr remembered;
  std::optional<sealing::ExportMetadata> metadata;
  try {
    if (!arguments.record) throw api::SealedDeclarationRefusal(std::string(kSealedContextMissing));
    const sealing::EnvelopeOpener opener =
        sealing::make_envelope_opener(*arguments.record, arguments.purpose, arguments.trusted);
    const sealing::EnvelopeOpener remembering = [&](const core::json::Value& envelope, std::string_view obj) {
      try {
        return opener(envelope, obj);
      } catch (...) {
        if (obj == "title") remembered = std::current_exception();
        throw;
      }
    };
    core::json::Value raw = core::json::Value::object();
    raw["content_state"] = row.content_state ? *row.content_state : core::json::Value();
    raw["title_envelope"] = row.title_envelope ? *row.title_envelope : core::json::Value();
    raw["speaker_renames_envelope"] =
        row.speaker_renames_envelope ? *row.speaker_renames_envelope : core::json::Value();
    metadata.emplace(sealing::resolve_metadata(raw, remembering));
    if (remembered && ends_pass(remembered)) std::rethrow_exception(remembered);
  } catch (...) {
    if (ends_pass(std::current_exception())) throw;
    remembered = std::current_exception();
  }

  const bool notes_title_blank = notes_read && notes && core::unicode::trim(notes->title).empty();
  resolution_.title_provenance = metadata ? metadata->title_provenance : document_export::Provenance::UNKNOWN;
  resolution_.envelope_title_blank = notes_title_blank;
  resolution_.notes_decrypt_failed = remembered != nullptr;
  if (notes_read) resolution_.notes_read_representation = notes_sealed ? "sealed" : "plaintext";

  if (!metadata) return;
  const bool opened = metadata->title_provenance == document_export::Provenance::OPENED;
  if (opened && metadata->title && !core::unicode::trim(*metadata->title).empty()) {
    title = *metadata->title;
  } else if (opened && notes_read && notes_sealed && notes && !core::unicode::trim(notes->title).empty()) {
    title = core::unicode::trim(notes->title);
  }
  if (metadata->speaker_renames_provenance == document_export::Provenance::OPENED) renames = metadata->speaker_renames;
}

}  // namespace elvarin::sync
