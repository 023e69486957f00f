// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/clock.h"
#include "core/files.h"

namespace elvarin::storage {

inline constexpr std::string_view QUEUE_FILENAME = "pending-remote-meeting-cleanup.json";
inline constexpr double QUEUE_RETENTION_SECONDS = 2592000;
inline constexpr double ACTIVE_RECORDING_GRACE_SECONDS = 10800;
inline constexpr double BACKOFF_BASE_SECONDS = 60;
inline constexpr double BACKOFF_MAX_SECONDS = 86400;
inline constexpr int DEFAULT_RETRY_LIMIT = 10;
inline constexpr long long kMaxQueueBytes = 2097152;
inline constexpr std::int64_t kQueueVersion = 1;

inline constexpr std::string_view kServiceUrlRequired = "A valid service URL is required for remote cleanup.";
inline constexpr std::string_view kStableIdsRequired = "Remote cleanup requires stable meeting and account ids.";

// The canonical service key: lower-case scheme and host (with any port),
// the path without trailing slashes, no query or fragment. ValueError
// kServiceUrlRequired without a scheme or host.
std::string cleanup_service_key(std::string_view service_url);
// The canonical account id: trimmed and lower-cased. Every operation
// canonicalises the id it is given and every entry it reads, so an id
// written in another letter case (or with blanks around it) meets its own
// entries instead of stranding them.
std::string cleanup_account_id(std::string_view account_id);

// One note that a server meeting may have to be removed (immutable). Times
// are Unix seconds.
struct AbandonedMeeting {
  std::string meeting_id;
  std::string account_id;
  std::string service_url;  // the canonical service key
  double created_at = 0;
  double expires_at = 0;
  double next_attempt_at = 0;
  std::int64_t attempts = 0;

  std::tuple<std::string, std::string, std::string> key() const { return {service_url, account_id, meeting_id}; }
  friend bool operator==(const AbandonedMeeting&, const AbandonedMeeting&) = default;
};

// The queue of server meetings that may have been left empty, in
// QUEUE_FILENAME in the data folder. It holds ids and times, no content.
// Every operation reads the file afresh and writes it back whole under one
// process-wide re-entrant lock shared by all queues. A damaged file is moved
// aside (".corrupt-" and the time) and the queue counts as empty; reading
// never fails on it. `now` defaults to the wall clock. Any thread.
class AbandonedMeetingQueue {
 public:
  // The clock must outlive the queue.
  explicit AbandonedMeetingQueue(const std::filesystem::path& data_folder,
                                 const core::WallClock& clock = core::system_wall_clock())
      : path_(data_folder / QUEUE_FILENAME), clock_(clock) {}

  const std::filesystem::path& path() const noexcept { return path_; }

  // Records the intent idempotently: a known intent is only ever pushed
  // later (to now + grace); a new one is due at now + grace and lapses
  // QUEUE_RETENTION_SECONDS after now. ValueError kStableIdsRequired for a
  // blank id, kServiceUrlRequired for an unusable URL.
  void enqueue(std::string_view meeting_id, std::string_view account_id, std::string_view service_url,
               std::optional<double> now = std::nullopt, double grace_seconds = ACTIVE_RECORDING_GRACE_SECONDS);
  // Makes a known intent due now; rewrites the file in any case.
  void expedite(std::string_view meeting_id, std::string_view account_id, std::string_view service_url,
                std::optional<double> now = std::nullopt);
  // The due entries of exactly this account and service, earliest first
  // (ties by creation), at most `limit`. Drops expired entries.
  std::vector<AbandonedMeeting> due(std::string_view account_id, std::string_view service_url,
                                    std::optional<double> now = std::nullopt, int limit = DEFAULT_RETRY_LIMIT);
  void forget(std::string_view meeting_id, std::string_view account_id, std::string_view service_url);
  // Counts a failed or not-yet-safe attempt and backs off (60 s doubling to
  // a day); an expired entry is dropped instead.
  void defer(std::string_view meeting_id, std::string_view account_id, std::string_view service_url,
             std::optional<double> now = std::nullopt);
  std::vector<AbandonedMeeting> entries();
  void clear();

  // The write(2) of saves, as a seam for a full disk (tests).
  void set_write_call(core::WriteCall write_call) { write_call_ = std::move(write_call); }

 private:
  double now_or_clock(std::optional<double> now) const;
  std::vector<AbandonedMeeting> load();
  void save(const std::vector<AbandonedMeeting>& entries);

  std::filesystem::path path_;
  const core::WallClock& clock_;
  core::WriteCall write_call_;
};

// What one backend call of the cleanup learned.
enum class RemoteAnswer {
  kAnswered,  // the server answered with the resource (or, for a deletion, deleted it)
  kNotFound,  // the server answered 404 on this route
  kFailed,    // anything else: unreachable, 503, refused by custody or the content-mode latch
};

// The members of a server meeting that tell whether anyone touched it.
struct MeetingShellProbe {
  RemoteAnswer answer = RemoteAnswer::kFailed;
  bool has_title = false;  // a title that is not blank
  bool has_end_time = false;
  std::string transcript_status;
  std::string notes_status;
  bool has_speaker_renames = false;
  bool in_folder = false;
  bool flagged = false;
  bool in_trash = false;
};

struct TranscriptProbe {
  RemoteAnswer answer = RemoteAnswer::kFailed;
  std::string status;
  std::vector<std::string> texts;  // every segment text and turn text
};

// The backend calls of one cleanup pass, bound to the pass's account (the
// account-bound content reader opens sealed transcripts and notes through
// custody). The meeting read is GET "/v1/meetings/{id}", the probes GET
// ".../transcript" and ".../notes", the deletion DELETE ".../permanent". An
// implementation answers every failure as kFailed rather than throwing; a
// throw counts as kFailed too.
class RemoteCleanupPort {
 public:
  virtual ~RemoteCleanupPort() = default;
  virtual MeetingShellProbe meeting(const std::string& meeting_id) = 0;
  virtual TranscriptProbe transcript(const std::string& meeting_id) = 0;
  virtual RemoteAnswer notes(const std::string& meeting_id) = 0;
  virtual RemoteAnswer delete_meeting_permanently(const std::string& meeting_id) = 0;
};

// Works through the account's due entries (one pass at a time in the
// process): a meeting is deleted only when its shell is untouched and both
// probes find no content; a failure defers the entry and ends the pass, a
// not-found answer forgets it. Returns how many meetings were deleted.
int retry_abandoned_meetings(RemoteCleanupPort& backend, AbandonedMeetingQueue& queue, std::string_view account_id,
                             std::string_view service_url, std::optional<double> now = std::nullopt,
                             int limit = DEFAULT_RETRY_LIMIT);

}  // namespace elvarin::storage
