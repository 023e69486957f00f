// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/journal/encrypted_recording_buffer.h"
#include "audio/journal/journal_deadline.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/ranked_mutex.h"
#include "audio/journal/recording_channel_owner.h"
#include "audio/journal/recovery_entry.h"
#include "core/json/json.h"
#include "security/secure_bytes.h"

namespace elvarin::audio {

class RecordingJournalManager;

// The text of a finalization that ran out of time: the recording stays
// recoverable.
inline constexpr std::string_view kJournalFinalizationExpired =
    "Recover interrupted recording can recover the authenticated durable prefix. The tail after the last "
    "authenticated block is lost.";

// One account-bound recording journal: its manifest and its two channels
// (`mic`, `loopback`). It supplies the channels' associated data, keeps the
// manifest's progress hints, tightens its expiry and finalizes itself as a
// whole: a seal (flush both channels, mark the manifest sealed) or a discard
// (stop both channels, then the manager erases files and key). A time
// budget never lets a time-out release files or keys: a finalization that
// runs out stops at its next deadline test and leaves the journal
// recoverable.
//
// Ownership: always held by shared_ptr (the manager builds it); the
// manager's registry holds it weakly. The channels handed out share the
// journal's ownership, and a timed finalization's thread
// ("elvarin-journal-finalize") holds the journal by shared_ptr, so neither
// outlives what it touches. The manager must outlive its journals (it is
// held by shared_ptr here).
//
// Locks, outermost first: the finalization lock (one seal or discard at a
// time; outside the ranked order, because a discard finalizes the other
// journals of its recording while holding its own, always under one
// erasure reservation), the manager's lifecycle lock (briefly, before the
// deadline), the journal lock, the manager's key and manifest locks, then
// the channels' locks. The journal lock is never held while a writer is
// joined or readers are awaited, because the writers take it to report
// progress. Debug builds abort on an order violation.
//
// Thread: any thread; note_durable_progress runs on the channels' writers.
class RecordingJournalSession final : public RecordingChannelOwner,
                                      public std::enable_shared_from_this<RecordingJournalSession> {
 public:
  // For the manager: builds both channels (writable ones start their
  // writers; a recovering one over an "active" manifest may cut a torn
  // tail), promotes a recovered manifest to "sealed" with the scanned
  // lengths, and registers with the manager.
  static std::shared_ptr<RecordingJournalSession> open(std::shared_ptr<RecordingJournalManager> manager,
                                                       core::json::Value manifest, security::SecureBytes key,
                                                       bool writable, bool recovering);
  ~RecordingJournalSession() override;
  RecordingJournalSession(const RecordingJournalSession&) = delete;
  RecordingJournalSession& operator=(const RecordingJournalSession&) = delete;

  const std::string& recording_id() const noexcept { return binding_.recording_id; }
  const std::string& meeting_id() const noexcept { return binding_.meeting_id; }
  const std::string& account_id() const noexcept { return binding_.account_id; }
  const std::string& service_url() const noexcept { return binding_.service_url; }
  const std::string& started_at() const noexcept { return started_at_; }
  const std::string& source_kind() const noexcept { return source_kind_; }
  bool participant_notification_confirmed() const noexcept { return confirmed_; }

  // The channels; each shares the journal's ownership.
  std::shared_ptr<EncryptedRecordingBuffer> mic();
  std::shared_ptr<EncryptedRecordingBuffer> loopback();

  // Not discarded, and the folder is a real folder (not a link).
  bool is_recoverable() const;
  bool has_live_writers() const;
  bool has_active_readers() const;
  bool discarded() const noexcept { return discarded_.load(); }

  // Both channels leased (mic, then loopback) for one reading pass.
  class ReadLease {
   public:
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

   private:
    friend class RecordingJournalSession;
    ReadLease(const EncryptedRecordingBuffer& mic, const EncryptedRecordingBuffer& loopback)
        : mic_(mic.read_lease()), loopback_(loopback.read_lease()) {}
    EncryptedRecordingBuffer::ReadLease mic_;
    EncryptedRecordingBuffer::ReadLease loopback_;
  };
  [[nodiscard]] ReadLease read_lease() const { return ReadLease(*mic_, *loopback_); }

  // Takes both reader gates and waits out current readers (5.0 s by
  // default; negative counts as 0). While the token holds the gates new
  // leases fail, so the caller can discard_with_token without a race.
  DiscardToken cancel_and_wait_for_readers(std::optional<Seconds> timeout = std::nullopt);
  // Gives both gates back, unless a discard of this journal runs with it.
  void release_reader_cancellation(DiscardToken token);
  // The gates held for a scope.
  class ReaderCancellation {
   public:
    ~ReaderCancellation() { journal_.release_reader_cancellation(token_); }
    ReaderCancellation(const ReaderCancellation&) = delete;
    ReaderCancellation& operator=(const ReaderCancellation&) = delete;
    DiscardToken token() const noexcept { return token_; }

   private:
    friend class RecordingJournalSession;
    ReaderCancellation(RecordingJournalSession& journal, DiscardToken token) : journal_(journal), token_(token) {}
    RecordingJournalSession& journal_;
    DiscardToken token_;
  };
  [[nodiscard]] ReaderCancellation reader_cancellation(std::optional<Seconds> timeout = std::nullopt) {
    return ReaderCancellation(*this, cancel_and_wait_for_readers(timeout));
  }

  // The records' associated-data prefix for a channel (without the header).
  std::string record_aad(std::string_view channel) const;
  // Moves "expires_epoch" earlier (Unix seconds), never later.
  void tighten_expiration(double expires_epoch);
  // Counters the capturer noted at stop ("dropped_gap_samples"), reported
  // only by a failed seal; merged in the order first noted.
  void note_capture_diagnostics(const std::vector<std::pair<std::string, std::int64_t>>& counters);
  // A finalization is counted, or the sealing or discarding flag is set.
  bool finalization_in_flight() const;

  // Finalizes as a seal within the time-out (none: no limit, on this
  // thread). FinalizationExpired kJournalFinalizationExpired when the time
  // runs out first: the work stops at its next deadline test and nothing is
  // released.
  void seal(std::optional<Seconds> timeout = std::nullopt);
  // Finalizes as a discard with a fresh token: both channels, then files
  // and key.
  void discard(std::optional<Seconds> timeout = std::nullopt);
  // As discard, with a token from cancel_and_wait_for_readers.
  void discard_with_token(DiscardToken token, std::optional<Seconds> timeout = std::nullopt);

  // The manifest's metadata with the channels' current lengths.
  RecoveryEntry recovery_entry() const;

  // RecordingChannelOwner.
  void note_durable_progress(std::string_view channel, std::int64_t samples) override;
  void check_finalization_deadline(const Deadline& deadline) override;
  void seal_for_recovery(Seconds timeout) override { seal(timeout); }
  void discard_all() override { discard(); }

  // For the manager's discard preparation: both channels, each sharing the
  // journal's ownership, so a finalization thread that holds them keeps a
  // peer journal alive after its owner dropped it.
  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> channels() { return {mic(), loopback()}; }
  bool token_in_flight(DiscardToken token) const;
  // Both channels' storage failures, microphone first.
  std::vector<StorageFailure> finalization_failures() const;

  struct FinalizeOptions {
    bool discard = false;
    std::optional<Seconds> timeout;
    std::optional<DiscardToken> token;
    bool erase_folder = true;
    bool include_peers = true;
    bool refuse_live_writers = true;
  };
  void finalize(const FinalizeOptions& options);

 private:
  RecordingJournalSession(std::shared_ptr<RecordingJournalManager> manager, core::json::Value manifest,
                          security::SecureBytes key);
  void build_channels(bool writable, bool recovering);
  // Builds the microphone's channel, then the loopback's; on failure
  // neither is kept.
  template <class MakeChannel>
  void load_channels_in_turn(const MakeChannel& make_channel, const ChannelOptions& options);
  // Builds both read-only channels at once (recovery); on failure neither
  // is kept and the microphone's failure goes first.
  template <class MakeChannel>
  void load_channels_together(const MakeChannel& make_channel, ChannelOptions options);
  // Closes a channel built for a journal whose other channel failed.
  static void drop_channel(EncryptedRecordingBuffer& channel) noexcept;
  void run_finalization(const FinalizeOptions& options, DiscardToken token, const Deadline& deadline,
                        const std::vector<std::shared_ptr<EncryptedRecordingBuffer>>& taken);
  void seal_work(const Deadline& deadline);
  void discard_work(const Deadline& deadline, DiscardToken token, bool erase_folder, bool refuse_live_writers);
  [[noreturn]] void raise_expired() const;
  core::json::Value manifest_copy() const;

  const std::shared_ptr<RecordingJournalManager> manager_;
  const RecordBinding binding_;
  const std::string started_at_;
  const std::string source_kind_;
  const bool confirmed_;
  const Seconds max_duration_;

  // Journal lock: the manifest, the flags and the lists below.
  mutable RankedRecursiveMutex journal_lock_{lock_rank::kJournal};
  mutable std::condition_variable_any journal_changed_;
  core::json::Value manifest_;
  std::optional<std::chrono::steady_clock::time_point> last_progress_write_;
  security::SecureBytes key_;
  std::atomic<bool> discarded_{false};
  bool discarding_ = false;
  bool sealing_ = false;
  bool sealed_ = false;
  std::vector<DiscardToken> discard_tokens_in_flight_;
  std::vector<std::pair<std::string, std::int64_t>> capture_counters_;

  std::mutex finalization_lock_;
  std::atomic<int> finalizations_in_flight_{0};

  std::unique_ptr<EncryptedRecordingBuffer> mic_;
  std::unique_ptr<EncryptedRecordingBuffer> loopback_;
};

}  // namespace elvarin::audio
