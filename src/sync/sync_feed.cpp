// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The feed page loop: pages applied in order (tombstones, folders, note
// styles, meetings) under the edit fence, the cursor stored per committed
// page, and the baseline prune.
#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/routes/content_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/api_error.h"
#include "api_errors/problem_errors.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "sealing/sealed_metadata.h"
#include "storage/authentication_error.h"
#include "sync/classify.h"
#include "sync/coordinator_lock.h"
#include "sync/folder_names.h"
#include "sync/sync_coordinator.h"
#include "sync/sync_errors.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {

struct SyncCoordinator::FeedRun {
  bool baseline = false;
  bool fencing = true;
  std::set<std::string> meetings;
  std::set<std::string> folders;
  std::set<std::string> styles;
  std::unordered_set<std::string> cursor_digests;
  std::size_t pages = 0;
  std::size_t resources = 0;
  std::optional<storage::LocalGenerations> baseline_fence;
  std::optional<storage::LocalGenerations> page_fence;
};

namespace {

[[noreturn]] void raise_feed_failure(std::string_view message, std::string_view reason) {
  core::RuntimeError failure{std::string(message)};
  tag(failure, {.reason = reason});
  throw failure;
}

bool blank(const std::optional<std::string>& text) { return !text || core::unicode::trim(*text).empty(); }

std::size_t page_resources(const api::SyncPage& page) {
  return page.meetings.size() + page.note_styles.size() + page.folders.size() + page.deleted.meetings.size() +
         page.deleted.note_styles.size() + page.deleted.folders.size();
}

// A cached row that fails authentication or decoding counts as absent in
// a baseline; any other failure of the read is a failure.
std::optional<core::Folder> cached_folder_or_absent(storage::MeetingStore& store, const std::string& id) {
  try {
    return store.get_folder(id);
  } catch (const storage::AuthenticationError&) {
    return std::nullopt;
  } catch (const core::ValueError&) {
    return std::nullopt;
  } catch (const core::KeyError&) {
    return std::nullopt;
  } catch (const core::TypeError&) {
    return std::nullopt;
  }
}

// The ids the store holds, ascending; none when it cannot list them, so
// that hydration reads each row and meets any failure where it always did.
std::optional<std::vector<std::string>> stored_meeting_ids(storage::MeetingStore& store) {
  try {
    std::vector<std::string> ids = store.meeting_ids();
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    return ids;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Points the coordinator's stored-id listing at `ids` for one scope.
class StoredIdsScope {
 public:
  StoredIdsScope(const std::vector<std::string>*& slot, const std::vector<std::string>* ids) : slot_(slot) {
    slot_ = ids;
  }
  ~StoredIdsScope() { slot_ = nullptr; }
  StoredIdsScope(const StoredIdsScope&) = delete;
  StoredIdsScope& operator=(const StoredIdsScope&) = delete;

 private:
  const std::vector<std::string>*& slot_;
};

}  // namespace

bool SyncCoordinator::sealed_feed_page() {
  const auto reading = consult_latch();
  if (!reading || reading->mode != sealing::ContentMode::SEALED) return false;
  if (c_.sealed_content == nullptr) throw api::SealedDeclarationRefusal(std::string(kSealedReaderMissing));
  return true;
}

void SyncCoordinator::refuse_plaintext_feed_metadata(const api::SyncPage& page) {
  using sealing::ContentProjection;
  using sealing::IntegrityReason;
  // While an authoritative read is under way the latch answers sealed
  // without knowing: plaintext then proves no breach, only that the page
  // must wait for the read.
  const IntegrityReason reason = page_latch_ && page_latch_->issue == IntegrityReason::OBSERVATION_PENDING
                                     ? IntegrityReason::OBSERVATION_PENDING
                                     : IntegrityReason::PLAINTEXT_CONTENT;
  for (const auto& meeting : page.meetings) {
    if (!blank(meeting.title)) throw sealing::IntegrityRefusal(reason, ContentProjection::MEETING_TITLE);
    if (!meeting.speaker_renames.empty()) throw sealing::IntegrityRefusal(reason, ContentProjection::SPEAKER_RENAME);
  }
  for (const auto& folder : page.folders) {
    if (!blank(folder.name)) throw sealing::IntegrityRefusal(reason, ContentProjection::FOLDER_NAME);
  }
}

std::int64_t SyncCoordinator::page_loop(std::optional<std::string> cursor) {
  FeedRun run;
  run.baseline = !cursor;
  std::int64_t applied = 0;
  for (;;) {
    diagnostic_stage = SyncStage::kFeed;
    if (run.pages >= c_.max_pages) raise_feed_failure(kPaginationLimit, "pagination_limit");
    const std::size_t fenced_before = fenced_meeting_ids.size();

    run.page_fence.reset();
    if (run.fencing) {
      try {
        run.page_fence = store_.local_generation_snapshot();
      } catch (const storage::NotSupportedError&) {
        run.fencing = false;
      }
    }
    api::SyncPage page;
    try {
      page = api::content_routes(client_).sync(cursor);
    } catch (const api::ElvarinAPIError& error) {
      if (error.status() == 400 && !run.baseline) throw SyncCursorExpired("The sync cursor was refused.");
      throw;
    }
    if (run.baseline && run.pages == 0) run.baseline_fence = run.page_fence;

    ++run.pages;
    const std::string digest = core::sha256_hex(page.cursor);
    if (run.cursor_digests.contains(digest) || (page.has_more && cursor && page.cursor == *cursor)) {
      raise_feed_failure(kPaginationRepeat, "pagination_repeat");
    }
    if (page.has_more) run.cursor_digests.insert(digest);

    const std::size_t resources = page_resources(page);
    if (resources > c_.max_resources - run.resources) raise_feed_failure(kResourceLimit, "resource_limit");
    run.resources += resources;

    const bool sealed = sealed_feed_page();
    if (sealed) refuse_plaintext_feed_metadata(page);
    applied += apply_page(run, page, sealed);

    // A row refused by the fence waits for the replay of this page.
    if (fenced_meeting_ids.size() > fenced_before) return applied;

    cursor = page.cursor;
    diagnostic_pages_applied += 1;
    diagnostic_resources_applied += static_cast<std::int64_t>(resources);

    Locked locked(c_.account_data_lock);
    require_folder_binding();
    if (!page.has_more) {
      if (run.baseline) {
        diagnostic_stage = SyncStage::kPrune;
        const std::size_t fenced_at_prune = fenced_meeting_ids.size();
        applied += prune_missing_baseline_resources(run);
        if (fenced_meeting_ids.size() > fenced_at_prune) return applied;
      }
      diagnostic_stage = SyncStage::kBaselineCommit;
      config_.sync_cursor = cursor;
      record_content_mode();
      if (run.baseline) config_.sync_baseline_pending = false;
      try {
        persist_config();
      } catch (...) {
        if (run.baseline) config_.sync_baseline_pending = true;
        throw;
      }
      diagnostic_durable_commit = true;
      return applied;
    }
    diagnostic_stage = SyncStage::kBaselineCommit;
    if (!run.baseline) {
      config_.sync_cursor = cursor;
      record_content_mode();
      persist_config();
    }
  }
}

std::int64_t SyncCoordinator::apply_page(FeedRun& run, const api::SyncPage& page, bool sealed) {
  diagnostic_stage = SyncStage::kCacheWrite;
  std::int64_t applied = 0;
  for (const auto& id : page.deleted.meetings) {
    store_.delete_meeting(id);
    ++applied;
  }
  for (const auto& id : page.deleted.note_styles) {
    styles_.remove(id);
    ++applied;
  }
  for (const auto& id : page.deleted.folders) {
    store_.delete_folder(id);
    ++applied;
  }

  std::map<std::string, core::Folder> cached;
  if (!run.baseline && !page.folders.empty()) {
    for (auto& folder : store_.list_folders()) {
      std::string id = folder.id;
      cached.emplace(std::move(id), std::move(folder));
    }
  }
  for (const auto& folder : page.folders) {
    if (run.baseline && !cached.contains(folder.id)) {
      if (auto existing = cached_folder_or_absent(store_, folder.id)) cached.emplace(folder.id, std::move(*existing));
    }
    run.folders.insert(folder.id);
    apply_folder(folder, cached, run.baseline);
    ++applied;
  }

  for (const auto& style : page.note_styles) {
    const storage::NoteStyle local = style.to_local();
    run.styles.insert(local.id);
    if (!styles_.upsert(local)) raise_feed_failure(kStyleRowRejected, "style_row_rejected");
    ++applied;
  }

  return applied + apply_meetings(run, page, sealed);
}

std::int64_t SyncCoordinator::apply_meetings(FeedRun& run, const api::SyncPage& page, bool sealed) {
  const storage::LocalGenerations* fence = run.page_fence ? &*run.page_fence : nullptr;
  std::int64_t applied = 0;

  std::set<std::string_view> ids;
  bool repeated = false;
  for (const auto& row : page.meetings) repeated = !ids.insert(row.id).second || repeated;
  if (repeated) {
    for (const auto& row : page.meetings) {
      run.meetings.insert(row.id);
      applied += apply_meeting_row(row, run.baseline, sealed, fence);
    }
    return applied;
  }

  const auto& rows = page.meetings;
  // A baseline mostly brings rows the cache lacks: one listing of the ids
  // it holds, taken after this page's fence, spares each of those a read.
  std::optional<std::vector<std::string>> stored;
  if (run.baseline && fence != nullptr &&
      std::any_of(rows.begin(), rows.end(),
                  [sealed](const api::RemoteMeeting& row) { return !is_metadata_only_pending_shell(row, sealed); })) {
    stored = stored_meeting_ids(store_);
  }
  const StoredIdsScope listing(page_stored_ids_, stored ? &*stored : nullptr);
  std::size_t start = 0;
  while (start < rows.size()) {
    const bool shells = is_metadata_only_pending_shell(rows[start], sealed);
    std::size_t end = start + 1;
    while (end < rows.size() && is_metadata_only_pending_shell(rows[end], sealed) == shells) ++end;
    if (shells) {
      for (std::size_t i = start; i < end; ++i) {
        run.meetings.insert(rows[i].id);
        applied += apply_pending_shell(rows[i], run.baseline);
      }
    } else {
      // Hydrated lazily while the store consumes the rows, so the network
      // reads run outside the store's write transaction.
      std::size_t next = start;
      std::int64_t hydrated = 0;
      const storage::MeetingSource source = [&]() -> std::optional<core::Meeting> {
        while (next < end) {
          const api::RemoteMeeting& row = rows[next++];
          run.meetings.insert(row.id);
          auto meeting = hydrate_meeting(row, run.baseline, sealed);
          diagnostic_stage = SyncStage::kCacheWrite;
          if (meeting) {
            ++hydrated;
            return meeting;
          }
        }
        return std::nullopt;
      };
      if (fence != nullptr) {
        const std::vector<std::string> refused = store_.save_many_fenced(source, *fence);
        fenced_meeting_ids.insert(fenced_meeting_ids.end(), refused.begin(), refused.end());
        applied += hydrated - static_cast<std::int64_t>(refused.size());
      } else {
        store_.save_many(source);
        applied += hydrated;
      }
    }
    start = end;
  }
  return applied;
}

std::int64_t SyncCoordinator::apply_meeting_row(const api::RemoteMeeting& row, bool tolerate, bool sealed,
                                                const storage::LocalGenerations* fence) {
  if (is_metadata_only_pending_shell(row, sealed)) return apply_pending_shell(row, tolerate);
  const auto meeting = hydrate_meeting(row, tolerate, sealed);
  if (!meeting) return 0;
  diagnostic_stage = SyncStage::kCacheWrite;
  if (fence != nullptr) {
    if (!store_.save_fenced(*meeting, *fence)) {
      fenced_meeting_ids.push_back(meeting->id);
      return 0;
    }
    return 1;
  }
  store_.save(*meeting);
  return 1;
}

bool SyncCoordinator::is_metadata_only_pending_shell(const api::RemoteMeeting& row, bool sealed) {
  if (sealed) return false;
  return blank(row.title) && !row.ended_at &&
         (row.transcript_status == "failed" || row.transcript_status == "pending") &&
         (row.notes_status == "none" || row.notes_status == "failed");
}

std::int64_t SyncCoordinator::apply_pending_shell(const api::RemoteMeeting& row, bool tolerate) {
  diagnostic_stage = SyncStage::kCacheWrite;
  bool present = false;
  try {
    present = store_.get(row.id).has_value();
  } catch (const std::exception&) {
    if (!tolerate) throw;
    present = true;  // an unreadable row in a baseline is removed all the same
  }
  if (!present) return 0;
  store_.delete_meeting(row.id);
  return 1;
}

bool SyncCoordinator::apply_folder(const api::RemoteFolder& folder, std::map<std::string, core::Folder>& cached,
                                   bool recover_corrupt) {
  require_folder_binding();
  std::optional<std::string> opened;
  std::optional<std::uint64_t> context_boundary;
  if (folder.name_envelope) {
    try {
      SealedReadArguments context = sealed_read_arguments(folder.id, true);
      context_boundary = context.credential_boundary;
      require_folder_binding(context_boundary);
      const auto* acct =
          context.trusted.is_object() && context.trusted.contains("acct") ? &context.trusted["acct"] : nullptr;
      if (acct == nullptr || !acct->is_string() || !binding_ || acct->get<std::string>() != binding_->account_id) {
        throw FolderSyncStale(std::string(kSessionChangedMessage));
      }
      if (!context.record) throw api::SealedDeclarationRefusal(std::string(kSealedContextMissing));
      core::json::Value trusted = context.trusted;
      trusted["id"] = folder.id;
      const auto opener = sealing::make_envelope_opener(*context.record, context.purpose, trusted);
      const core::json::Value name = opener(*folder.name_envelope, "folder_name");
      if (name.is_string()) opened = name.get<std::string>();
    } catch (const FolderSyncStale&) {
      throw FolderSyncStale(std::string(kSessionChangedMessage));
    } catch (const api::UnauthorizedError&) {
      throw FolderSyncStale(std::string(kSessionChangedMessage));
    } catch (const std::exception& failure) {
      require_folder_binding(context_boundary);
      const SyncFailureInfo info = classify(failure, SyncStage::kCacheWrite);
      core::diagnostics::log_event("sync.folder_open_failed", {{"error_class", info.error_class}});
    }
  }

  const auto found = cached.find(folder.id);
  const std::optional<core::Folder> existing =
      found == cached.end() ? std::nullopt : std::optional<core::Folder>(found->second);
  const core::Folder local = local_folder_from_remote(folder, existing, opened);

  Locked locked(c_.account_data_lock);
  require_folder_binding(context_boundary);
  if (!folder.name && !opened &&
      (!existing || !existing->name_revision || !folder.name_revision ||
       *folder.name_revision > *existing->name_revision)) {
    if (config_.cache_owner_id) {
      store_.mark_folder_repair_needed(*config_.cache_owner_id);
      folder_repair_complete_.erase(*config_.cache_owner_id);
    }
  }
  if (store_.save_folder_if_newer(local, recover_corrupt)) cached.insert_or_assign(local.id, local);
  return folder.name.has_value() || opened.has_value();
}

std::int64_t SyncCoordinator::prune_missing_baseline_resources(const FeedRun& run) {
  std::int64_t removed = 0;
  bool pruned = false;
  if (run.baseline_fence) {
    try {
      const storage::PruneResult result =
          store_.prune_missing_meetings_if_generation_matches(run.meetings, *run.baseline_fence);
      fenced_meeting_ids.insert(fenced_meeting_ids.end(), result.retained.begin(), result.retained.end());
      removed += static_cast<std::int64_t>(result.deleted.size());
      pruned = true;
    } catch (const storage::NotSupportedError&) {
      pruned = false;
    }
  }
  if (!pruned) {
    // Ids are read without decrypting, so rows that no longer decrypt go too.
    for (const auto& id : store_.meeting_ids()) {
      if (run.meetings.contains(id)) continue;
      store_.delete_meeting(id);
      ++removed;
    }
  }
  for (const auto& id : store_.folder_ids()) {
    if (run.folders.contains(id)) continue;
    store_.delete_folder(id);
    ++removed;
  }
  for (const auto& style : styles_.list()) {
    if (run.styles.contains(style.id)) continue;
    styles_.remove(style.id);
    ++removed;
  }
  return removed;
}

}  // namespace elvarin::sync
