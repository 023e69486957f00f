// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/folder.h"
#include "core/meeting.h"

namespace elvarin::storage {

// An optional store operation that this store does not offer. Callers that
// have a fallback catch exactly this type.
class NotSupportedError : public core::RuntimeError {
 public:
  NotSupportedError() : core::RuntimeError("This meeting store does not support the operation.") {}
  std::string_view type_token() const noexcept override { return "NotSupportedError"; }
};

// Meeting id -> number of unfenced saves since the store object was made.
// An id missing from a fence counts as 0.
using LocalGenerations = std::map<std::string, std::int64_t, std::less<>>;

// Yields the next meeting to write, or none at the end. Called on the
// writer's thread with no store lock held, so it may fetch over the network.
using MeetingSource = std::function<std::optional<core::Meeting>()>;
// A source over meetings the caller keeps alive until the write returns.
MeetingSource meetings_from(std::span<const core::Meeting> meetings);

struct TitleRepairProgress {
  std::set<std::string> terminal;
  std::map<std::string, std::int64_t> attempts;

  bool operator==(const TitleRepairProgress&) const = default;
};

struct PruneResult {
  std::vector<std::string> deleted;
  std::vector<std::string> retained;

  bool operator==(const PruneResult&) const = default;
};

// The one storage contract for meetings, folders and the per-account repair
// markers. Content (title, transcript, notes, speaker renames, provenance,
// server revision and representation; a folder's name with its revision and
// representation) is encrypted at rest by every implementation; only ids,
// times, source, notes mode, flag, folder id and trash time are readable.
//
// Ordering: `list` newest first (start time descending, then id
// descending, comparing the ISO-8601 text); `list_folders` by case-folded
// name, then creation time, then id. Operations on an id without a row are
// no-ops, except get and get_folder, which answer none.
//
// The second group are operations a store may offer; their defaults are the
// answers of a store that does not (false, empty, or NotSupportedError), so
// callers keep a fallback for each.
//
// Thread: every operation is synchronous and safe to call from any thread
// at once; implementations serialise their own writes.
class MeetingStore {
 public:
  virtual ~MeetingStore() = default;

  virtual void save(const core::Meeting& meeting) = 0;
  // Default: save() once per meeting, in input order.
  virtual void save_many(const MeetingSource& meetings);
  virtual std::optional<core::Meeting> get(std::string_view meeting_id) = 0;
  virtual std::vector<core::Meeting> list() = 0;
  // `delete` in the contract; the C++ keyword is taken.
  virtual void delete_meeting(std::string_view meeting_id) = 0;
  virtual void set_flagged(std::string_view meeting_id, bool flagged) = 0;
  // None moves the meeting back to the top level.
  virtual void set_folder(std::string_view meeting_id, const std::optional<std::string>& folder_id) = 0;
  // None restores the meeting from Trash.
  virtual void set_trashed(std::string_view meeting_id, const std::optional<std::string>& trashed_at) = 0;

  virtual std::vector<core::Folder> list_folders() = 0;
  // Default: the first folder of list_folders() with that id.
  virtual std::optional<core::Folder> get_folder(std::string_view folder_id);
  // Default: the ids of list_folders(), in its order.
  virtual std::vector<std::string> folder_ids();
  // A fresh uuid7 id and the current UTC time; the caller validates the name.
  virtual core::Folder create_folder(std::string_view name) = 0;
  virtual void save_folder(const core::Folder& folder) = 0;
  // Writes only when no row exists, the stored row has no name revision, or
  // the incoming revision is strictly newer; true when written.
  virtual bool save_folder_if_newer(const core::Folder& folder, bool recover_corrupt = false) = 0;

  // Repair markers, per account id (passed exactly as the configuration
  // holds it).
  virtual bool folder_repair_complete(std::string_view account_id);
  virtual bool title_repair_complete(std::string_view account_id);
  virtual TitleRepairProgress title_repair_progress(std::string_view account_id);
  virtual bool folder_repair_needed(std::string_view account_id);
  virtual void mark_folder_repair_needed(std::string_view account_id);
  virtual void mark_folder_repair_complete(std::string_view account_id);
  virtual void mark_title_repair_complete(std::string_view account_id);
  virtual void save_title_repair_progress(std::string_view account_id, const TitleRepairProgress& progress);

  virtual void rename_folder(std::string_view folder_id, std::string_view name) = 0;
  // Member meetings return to the top level; none is deleted.
  virtual void delete_folder(std::string_view folder_id) = 0;

  // --- Operations a store may offer (defaults: NotSupportedError) ---

  // Copy of the local generations.
  virtual LocalGenerations local_generation_snapshot();
  // Writes only when the meeting's local generation equals the fence's;
  // false when refused. Never changes a generation.
  virtual bool save_fenced(const core::Meeting& meeting, const LocalGenerations& fence);
  // The ids the fence refused, in input order.
  virtual std::vector<std::string> save_many_fenced(const MeetingSource& meetings, const LocalGenerations& fence);
  // Deletes every meeting not among present_ids whose generation still
  // matches the fence; the others are retained.
  virtual PruneResult prune_missing_meetings_if_generation_matches(const std::set<std::string>& present_ids,
                                                                   const LocalGenerations& fence);
  // Every meeting id in ascending order, without decrypting.
  virtual std::vector<std::string> meeting_ids();
  // Returns, or fails with the first unreadable row's failure.
  virtual void verify_readable();
  virtual bool verify_key_matches_data();
  // Whether any meeting or folder row exists, without decrypting.
  virtual bool has_local_data();
  // Cryptographically erases every local meeting, folder and marker.
  virtual void wipe_local_data();
  // Whether the local cache was reset since the last call; clears the flag.
  virtual bool consume_cache_reset();
};

}  // namespace elvarin::storage
