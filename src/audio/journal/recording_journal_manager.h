// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_deadline.h"
#include "audio/journal/journal_file_system.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/manifest_store.h"
#include "audio/journal/ranked_mutex.h"
#include "audio/journal/recovery_entry.h"
#include "core/clock.h"
#include "core/folder_fd.h"
#include "core/json/json.h"
#include "security/key_vault.h"

namespace elvarin::audio {

class JournalRoot;
class RecordingFolder;
class RecordingJournalSession;

// The manager's limits; out-of-range values are raised to their floors.
struct JournalManagerOptions {
  std::int64_t minimum_free_bytes = DEFAULT_MINIMUM_FREE_BYTES;                             // at least 0
  double retention_seconds = DEFAULT_RETENTION_SECONDS;                                     // at least 0
  Seconds max_write_seconds = DEFAULT_MAX_WRITE_SECONDS;                                    // at least 0.01 s
  Seconds sync_interval_seconds = DEFAULT_SYNC_INTERVAL_SECONDS;                            // at least 0
  Seconds manifest_progress_interval_seconds = DEFAULT_MANIFEST_PROGRESS_INTERVAL_SECONDS;  // at least 0
  Seconds max_queued_seconds = DEFAULT_MAX_QUEUED_SECONDS;                                  // at least 0.01 s
};

// The live things the manager reaches; each must outlive the manager.
struct JournalManagerPorts {
  JournalFileSystem* fs = &system_journal_file_system();
  const core::MonotonicClock* monotonic = &core::system_monotonic_clock();
  const core::WallClock* wall = &core::system_wall_clock();
  core::Sleeper* sleeper = &core::system_sleeper();
};

// What a new recording's journal is bound to.
struct NewRecording {
  std::string recording_id;
  std::string meeting_id;
  std::string account_id;
  std::string service_url;
  std::string started_at;
  std::string source_kind;
  bool participant_notification_confirmed = false;
  double max_duration_seconds = 7200.0;
};

// Owns every recording journal under <data folder>/recording-recovery: it
// creates a new recording's journal before any device opens, lists the
// interrupted recordings of one account and service, reopens one for
// recovery after scanning and authenticating it, applies a retention that
// only tightens, and erases journals cryptographically (files first, then
// the recording's key in the vault, which goes even when a file removal
// failed). Erasure is coordinated with live writers and readers through
// erasure reservations and the channels' reader gates.
//
// Two mends over the plain rules: expiry never erases a journal whose
// writer is live in this process, whatever the wall clock says; and a
// vault that fails to answer during a listing is a scan failure, never an
// absent key, and its answer is not remembered.
//
// Crash safety of erasure: an erasure marks the recording's folder
// (erasure_intent.h) before it removes anything, removes the manifest
// first and the mark last, after the key. Start-up (purge_expired) and
// every listing finish a marked erasure and erase a folder holding no
// manifest, which nothing can open, with its key.
//
// Ownership: held by shared_ptr (journals keep their manager alive); the
// registry holds journals weakly, so a dropped journal never blocks
// erasure. The vault must outlive the manager.
//
// Locks, outermost first: lifecycle lock (re-entrant, timed: registry,
// reservations, key availability), a journal's lock, the key lock, the
// manifest lock (re-entrant, timed), then the channels' locks. A journal's
// finalization lock comes before all of them and is never taken under the
// lifecycle lock. Listing and purge_expired take no lock of their own;
// their erasures do. Debug builds abort on an order violation.
//
// Thread: any thread (GUI, pipeline workers, quit teardown, the periodic
// purge).
class RecordingJournalManager final : public std::enable_shared_from_this<RecordingJournalManager> {
 public:
  // Nothing is read or written here.
  RecordingJournalManager(std::filesystem::path data_folder, security::KeyVault& vault,
                          JournalManagerOptions options = {}, JournalManagerPorts ports = {});
  ~RecordingJournalManager();
  RecordingJournalManager(const RecordingJournalManager&) = delete;
  RecordingJournalManager& operator=(const RecordingJournalManager&) = delete;

  const std::filesystem::path& root() const noexcept { return root_; }
  const JournalManagerOptions& options() const noexcept { return options_; }
  double retention_seconds() const;

  // Writes folder, manifest and audio key, then returns the journal with
  // both writers running. Whatever fails afterwards erases what was made.
  std::shared_ptr<RecordingJournalSession> create_session(const NewRecording& recording);
  // The authenticated, unexpired journals of exactly this account and
  // service, newest first; expired ones and leftovers of interrupted
  // creations and erasures are erased on the way (never one with a live
  // writer). `now` in Unix seconds, the wall clock by default.
  std::vector<RecoveryEntry> entries_for_account(const std::string& account_id, const std::string& service_url,
                                                 std::optional<double> now = std::nullopt);
  // Erases every journal past its deadline, whatever its account, except one
  // with a live writer; the number erased. Leftovers of interrupted
  // creations and erasures go too, uncounted.
  int purge_expired(std::optional<double> now = std::nullopt);
  // Reopens an interrupted recording read-only after scan, repair and
  // authentication; its manifest is "sealed" with the scanned lengths.
  std::shared_ptr<RecordingJournalSession> recover_session(const std::string& recording_id,
                                                           const std::string& account_id,
                                                           const std::string& service_url);
  // A journal of this id in this process writes, reads, finalizes or is
  // being erased.
  bool recording_is_busy(const std::string& recording_id);
  // Applies a new retention, tightens stored deadlines, then purges; the
  // number erased.
  int set_transcript_retention_days(const core::json::Value& days);
  // The earlier of the stored deadline and creation + retention_seconds.
  double expiration_epoch(const core::json::Value& manifest) const;
  // Erases one recording: its journals, files, folder and audio key.
  void discard(const std::string& recording_id);
  // Erases every recording and, when asked, the manifest key.
  void purge_all(bool delete_key);

  int last_scan_failures() const noexcept { return last_scan_failures_.load(); }
  int last_scan_unkeyed() const noexcept { return last_scan_unkeyed_.load(); }

  // The manifest codec and keys.
  ManifestStore& manifest_store() noexcept { return store_; }
  core::json::Value read_manifest(const std::string& recording_id) { return store_.read_manifest(recording_id); }

  // For the journals.
  const core::MonotonicClock& monotonic() const noexcept { return *ports_.monotonic; }
  const core::WallClock& wall() const noexcept { return *ports_.wall; }
  JournalFileSystem& fs() const noexcept { return *ports_.fs; }
  const std::filesystem::path& data_folder() const noexcept { return data_folder_; }
  double wall_seconds() const;
  RankedRecursiveMutex& lifecycle_lock() noexcept { return lifecycle_lock_; }
  void register_session(const std::shared_ptr<RecordingJournalSession>& journal);
  // Registered, undiscarded journals of the id other than `owner`.
  std::vector<std::shared_ptr<RecordingJournalSession>> peer_sessions(const std::string& recording_id,
                                                                      const RecordingJournalSession* owner = nullptr);
  // Takes every channel's reader gate with the token and waits out readers
  // (until the deadline, else 5.0 s); the channels taken. Refusing live
  // writers, a finalizing journal or one other than `writer_owner` with a
  // running writer is RecordingBusyError. Each channel taken shares its
  // journal's ownership.
  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> prepare_sessions_for_discard(
      const std::vector<std::shared_ptr<RecordingJournalSession>>& journals, DiscardToken token,
      const Deadline& deadline, bool refuse_live_writers, const RecordingJournalSession* writer_owner = nullptr);
  // Frees the gates the token still holds on undiscarded channels; with
  // `spare_finalizing`, skips channels whose journal has the token in flight.
  void cancel_discard_preparation(const std::vector<std::shared_ptr<EncryptedRecordingBuffer>>& channels,
                                  DiscardToken token, bool spare_finalizing = false);
  // The erasure of one recording (see discard), with a deadline, the journal
  // that owns the writers being stopped, and a token held already.
  void discard_directory(const std::string& recording_id, const Deadline& deadline = std::nullopt,
                         const RecordingJournalSession* owner = nullptr,
                         std::optional<DiscardToken> token = std::nullopt, bool refuse_live_writers = true);
  std::optional<DiscardToken> reservation(const std::string& recording_id);
  // From a manifest the caller is done with: its texts move into the entry.
  RecoveryEntry entry_from_manifest(core::json::Value manifest, std::optional<std::int64_t> mic_samples = {},
                                    std::optional<std::int64_t> loopback_samples = {}) const;
  void write_manifest(const core::json::Value& manifest, const Deadline& deadline = std::nullopt,
                      std::optional<Seconds> retry_budget = std::nullopt) {
    store_.write_manifest(manifest, deadline, retry_budget);
  }
  // Whether <root>/<id> is a real folder (not a link).
  bool folder_is_real(const std::string& recording_id) const;

 private:
  struct Listing;
  Listing list_root() const;
  // Creates a new recording's empty channel files (RecordingStorageError
  // when one cannot be).
  static void create_channel_files(const RecordingFolder& folder);
  // Marks the erasure in the folder, then removes every file but the mark,
  // the manifest first, testing the deadline before each.
  void remove_journal_files(const core::FolderFd& folder, const Deadline& deadline);
  // Erases what an interrupted creation or erasure left in the folder of
  // `recording_id` (a recording busy in this process is left to that work);
  // false when the folder holds a journal.
  bool finish_leftover(const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id);
  // The manifest of a listed journal, or none when it was a leftover this
  // call finished (or that work in flight finishes).
  std::optional<core::json::Value> listed_manifest(const std::shared_ptr<const JournalRoot>& root,
                                                   const std::string& recording_id);
  void erase_directory_locked(const std::string& recording_id, const Deadline& deadline,
                              const RecordingJournalSession* owner, DiscardToken token);
  // Whether the recording's audio key exists; a vault failure passes on and
  // is not remembered.
  bool audio_key_present(const std::string& recording_id);
  std::vector<std::shared_ptr<RecordingJournalSession>> live_sessions_locked();

  const std::filesystem::path data_folder_;
  const std::filesystem::path root_;
  security::KeyVault& vault_;
  JournalManagerOptions options_;
  const JournalManagerPorts ports_;
  ManifestStore store_;

  mutable RankedRecursiveMutex lifecycle_lock_{lock_rank::kManagerLifecycle};
  std::vector<std::weak_ptr<RecordingJournalSession>> registry_;
  std::map<std::string, DiscardToken> reservations_;
  std::map<std::string, bool> key_availability_;
  std::atomic<int> last_scan_failures_{0};
  std::atomic<int> last_scan_unkeyed_{0};
};

}  // namespace elvarin::audio
