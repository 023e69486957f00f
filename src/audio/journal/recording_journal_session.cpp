// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recording_journal_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "audio/journal/recording_folder.h"
#include "audio/journal/recording_journal_manager.h"
#include "core/bounded_thread.h"
#include "core/error.h"
#include "core/thread_role.h"

namespace elvarin::audio {
namespace {

// Used by cancel_and_wait_for_readers when the caller gives no timeout; an explicit one replaces
// it, even zero.
constexpr Seconds kDefaultReaderWait{5.0};
// Handed to write_manifest for progress writes only. They run under journal_lock_, so a long retry
// there would hold up everything else that needs the journal's lock.
constexpr Seconds kProgressRetryBudget{0.25};
constexpr const char* kNotFinalized = "The encrypted recording could not be durably finalized.";
constexpr const char* kOwnedByWriter = "The encrypted recording is still owned by its writer.";
constexpr const char* kNotErased = "The encrypted recording could not be fully erased.";

// Deadlines are points of the steady clock, so the fractional seconds of the options must be cast
// to its whole ticks before they are added or compared. The cast truncates toward zero.
std::chrono::steady_clock::duration as_duration(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
}

// A missing member and one that is not a string both give an empty string, so reading a text this
// way does not throw over an incomplete manifest.
std::string text_member(const core::json::Value& manifest, const char* key) {
  const auto it = manifest.find(key);
  return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tests the type of a stored exception by rethrowing it and seeing which handler takes it, so
// classes derived from E match too. The pointer must not be null, because std::rethrow_exception
// requires an exception.
template <class E>
bool is_a(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// The texts are read from the parameter before it is moved into manifest_. Members initialise in
// the order the class declares them, so manifest_ must stay declared after every member read from
// the manifest. An absent max_duration_seconds throws, while absent texts become empty.
RecordingJournalSession::RecordingJournalSession(std::shared_ptr<RecordingJournalManager> manager,
                                                 core::json::Value manifest, security::SecureBytes key)
    : manager_(std::move(manager)),
      binding_{text_member(manifest, "recording_id"), text_member(manifest, "meeting_id"),
               text_member(manifest, "account_id"), text_member(manifest, "service_url")},
      started_at_(text_member(manifest, "started_at")),
      source_kind_(text_member(manifest, "source_kind")),
      confirmed_(manifest.value("participant_notification_confirmed", false)),
      max_duration_(Seconds{manifest.at("max_duration_seconds").get<double>()}),
      manifest_(std::move(manifest)),
      key_(std::move(key)) {}

RecordingJournalSession::~RecordingJournalSession() = default;

// Works in two stages because registration needs a shared_ptr that already owns the journal.
// Registration comes last, so a journal whose channels failed to load is never registered and
// peers cannot meet one with null channels.
std::shared_ptr<RecordingJournalSession> RecordingJournalSession::open(std::shared_ptr<RecordingJournalManager> manager,
                                                                       core::json::Value manifest,
                                                                       security::SecureBytes key, bool writable,
                                                                       bool recovering) {
  // Taken before the pointer is moved away. The reference stays valid because the journal now
  // holds the manager.
  RecordingJournalManager& owner = *manager;
  std::shared_ptr<RecordingJournalSession> journal(
      new RecordingJournalSession(std::move(manager), std::move(manifest), std::move(key)));
  journal->build_channels(writable, recovering);
  owner.register_session(journal);
  return journal;
}

// Loads both channels and, for a recovery, brings the manifest in line with what the scan found. A
// new recording leaves right after loading, with its manifest untouched here.
void RecordingJournalSession::build_channels(bool writable, bool recovering) {
  // Must be read before the state is overwritten below, since both the tail repair and the
  // durability step depend on what the manifest said on arrival.
  const bool was_active = text_member(manifest_, "state") == "active";
  ChannelOptions options;
  options.writable = writable;
  // Only a recording that was still "active" may end in a half-written record. A manifest in
  // another state gets no tail repair, even in recovery.
  options.repair_torn_tail = recovering && was_active;
  options.max_duration_seconds = max_duration_;
  const JournalManagerOptions& limits = manager_->options();
  options.minimum_free_bytes = limits.minimum_free_bytes;
  options.max_write_seconds = limits.max_write_seconds;
  options.sync_interval = limits.sync_interval_seconds;
  options.max_queued = limits.max_queued_seconds;

  const std::shared_ptr<const RecordingFolder> folder =
      RecordingFolder::open(manager_->data_folder(), binding_.recording_id, writable, manager_->fs());
  const auto make_channel = [&](std::string_view channel, const ChannelOptions& with) {
    return std::make_unique<EncryptedRecordingBuffer>(*this, channel, folder, key_.bytes(), binding_, with,
                                                      manager_->monotonic());
  };
  if (recovering && !writable) {
    load_channels_together(make_channel, options);
  } else {
    load_channels_in_turn(make_channel, options);
  }

  if (!recovering) return;
  // What recovery settled has to be durable before the manifest says "sealed". If either call
  // throws, the state is not rewritten, so the next recovery still finds "active" and repairs
  // again.
  if (was_active) {
    mic_->ensure_recovery_durable();
    loopback_->ensure_recovery_durable();
  }
  std::lock_guard lock(journal_lock_);
  // The scanned lengths replace the stored ones, which can lag behind the files because progress
  // writes are spaced out.
  manifest_["lengths"] = {{"loopback", loopback_->length()}, {"mic", mic_->length()}};
  manifest_["state"] = "sealed";
  manifest_["updated_epoch"] = manager_->wall_seconds();
  manager_->write_manifest(manifest_);
  // Set only after the manifest write returned, so a failed write passes out of open() and no
  // journal claims to be sealed.
  sealed_ = true;
}

template <class MakeChannel>
void RecordingJournalSession::load_channels_in_turn(const MakeChannel& make_channel, const ChannelOptions& options) {
  mic_ = make_channel(kMicChannel, options);
  try {
    loopback_ = make_channel(kLoopbackChannel, options);
  } catch (...) {
    // The microphone channel is already open here, so it is closed before the loopback's exception
    // leaves.
    drop_channel(*mic_);
    throw;
  }
}

template <class MakeChannel>
void RecordingJournalSession::load_channels_together(const MakeChannel& make_channel, ChannelOptions options) {
  // Recovery scans and authenticates both files whole: the loopback's on a
  // thread of its own while the microphone's goes on here, each with half
  // the processors, so neither waits for the other.
  options.concurrent_loads = 2;
  // The loader thread touches only loopback and loopback_failure, and this thread only mic_ and
  // mic_failure. The join is what makes the loader's results readable here, so nothing may look at
  // them earlier.
  std::unique_ptr<EncryptedRecordingBuffer> loopback;
  std::exception_ptr loopback_failure;
  std::thread loader;
  try {
    // The role is read in the capture, on the calling thread. Inside the body, current() would
    // report the new thread's own role instead.
    loader = std::thread([&, role = core::ThreadRole::current()] {
      core::ThreadRole::set_current(role);
      // An exception that left the thread's function would end the process, so it is carried over
      // and rethrown after the join.
      try {
        loopback = make_channel(kLoopbackChannel, options);
      } catch (...) {
        loopback_failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other, as a smaller journal loads.
    options.concurrent_loads = 1;
    load_channels_in_turn(make_channel, options);
    return;
  }
  // Held back rather than thrown at once: leaving with the loader still joinable would terminate
  // the process, and the loader still writes to locals of this call.
  std::exception_ptr mic_failure;
  try {
    mic_ = make_channel(kMicChannel, options);
  } catch (...) {
    mic_failure = std::current_exception();
  }
  loader.join();
  // The microphone's failure is reported first, as when it loads first.
  if (mic_failure) {
    // Null when the loopback failed as well; then there is nothing to close and only the
    // microphone's error is reported.
    if (loopback) drop_channel(*loopback);
    std::rethrow_exception(mic_failure);
  }
  if (loopback_failure) {
    drop_channel(*mic_);
    std::rethrow_exception(loopback_failure);
  }
  loopback_ = std::move(loopback);
}

// Closes under a fresh token, because no discard is under way that could supply one.
void RecordingJournalSession::drop_channel(EncryptedRecordingBuffer& channel) noexcept {
  try {
    channel.close_for_discard(new_discard_token());
  } catch (...) {
    // The other channel's failure is the one to report; this one is dropped anyway.
  }
}

// The pointer shares the journal's ownership while pointing at the channel, so whoever holds it
// keeps the whole journal alive, including the manager it refers to.
std::shared_ptr<EncryptedRecordingBuffer> RecordingJournalSession::mic() {
  return std::shared_ptr<EncryptedRecordingBuffer>(shared_from_this(), mic_.get());
}

std::shared_ptr<EncryptedRecordingBuffer> RecordingJournalSession::loopback() {
  return std::shared_ptr<EncryptedRecordingBuffer>(shared_from_this(), loopback_.get());
}

bool RecordingJournalSession::is_recoverable() const {
  return !discarded_.load() && manager_->folder_is_real(binding_.recording_id);
}

bool RecordingJournalSession::has_live_writers() const { return mic_->writer_alive() || loopback_->writer_alive(); }

bool RecordingJournalSession::has_active_readers() const {
  return mic_->reader_activity() || loopback_->reader_activity();
}

// Closes the reader gates under a new token and returns it. The caller needs that token to reopen
// them with release_reader_cancellation, or to go on to discard_with_token. A negative timeout
// counts as zero: -2 s gives max(0, -2) = 0, a deadline of now. Live writers do not refuse the
// call.
DiscardToken RecordingJournalSession::cancel_and_wait_for_readers(std::optional<Seconds> timeout) {
  const Seconds wait = std::max(Seconds{0.0}, timeout.value_or(kDefaultReaderWait));
  const Deadline deadline = manager_->monotonic().now() + as_duration(wait);
  const DiscardToken token = new_discard_token();
  manager_->prepare_sessions_for_discard({shared_from_this()}, token, deadline, false);
  return token;
}

void RecordingJournalSession::release_reader_cancellation(DiscardToken token) {
  // A discard is working under this token and needs the gates shut; run_finalization frees them
  // itself when it ends.
  if (token_in_flight(token)) return;
  mic_->cancel_discarding(token);
  loopback_->cancel_discarding(token);
}

bool RecordingJournalSession::token_in_flight(DiscardToken token) const {
  std::lock_guard lock(journal_lock_);
  return std::find(discard_tokens_in_flight_.begin(), discard_tokens_in_flight_.end(), token) !=
         discard_tokens_in_flight_.end();
}

// Builds the associated data with a zeroed header and cuts that header off again, leaving the part
// shared by all records of the channel. This holds only while record_associated_data puts the
// header last, at exactly kRecordHeaderBytes.
std::string RecordingJournalSession::record_aad(std::string_view channel) const {
  channel_file_name(channel);  // refuses an unknown channel
  const HeaderBytes no_header{};
  std::string prefix = record_associated_data(binding_, channel, no_header);
  prefix.resize(prefix.size() - kRecordHeaderBytes);
  return prefix;
}

// Every call updates the manifest in memory, but only some write it. With an interval of 5 s and a
// write at second 0, progress at second 3 stays in memory and progress at second 5 is written,
// since 5 - 0 is no longer below 5. The first progress is written at once.
void RecordingJournalSession::note_durable_progress(std::string_view channel, std::int64_t samples) {
  std::lock_guard lock(journal_lock_);
  if (discarded_.load()) return;
  manifest_["lengths"][std::string(channel)] = samples;
  manifest_["updated_epoch"] = manager_->wall_seconds();
  const auto now = manager_->monotonic().now();
  const auto interval = as_duration(manager_->options().manifest_progress_interval_seconds);
  // Later progress waits in memory for the next write, so one manifest
  // write covers both channels at most every interval.
  if (last_progress_write_ && now - *last_progress_write_ < interval) return;
  // Noted before the write, so a write that fails also waits a full interval before the next
  // attempt.
  last_progress_write_ = now;
  manager_->write_manifest(manifest_, std::nullopt, kProgressRetryBudget);
}

void RecordingJournalSession::tighten_expiration(double expires_epoch) {
  std::lock_guard lock(journal_lock_);
  if (discarded_.load()) return;
  const double stored = manifest_.at("expires_epoch").get<double>();
  // The deadline only ever moves earlier. With 1000 stored, 900 is taken while 1000 and 1200 are
  // ignored. Written as a negated comparison, the test turns away NaN as well.
  if (!(expires_epoch < stored)) return;
  manifest_["expires_epoch"] = expires_epoch;
  manifest_["updated_epoch"] = manager_->wall_seconds();
  manager_->write_manifest(manifest_);
}

// Keeps the latest value of each named counter, not a sum: 2 followed by 5 under one name leaves
// 5. The counters stay in memory and surface only in the error of a failed seal.
void RecordingJournalSession::note_capture_diagnostics(
    const std::vector<std::pair<std::string, std::int64_t>>& counters) {
  std::lock_guard lock(journal_lock_);
  for (const auto& counter : counters) {
    const auto it = std::find_if(capture_counters_.begin(), capture_counters_.end(),
                                 [&](const auto& held) { return held.first == counter.first; });
    if (it == capture_counters_.end()) {
      capture_counters_.push_back(counter);
    } else {
      it->second = counter.second;
    }
  }
}

bool RecordingJournalSession::finalization_in_flight() const {
  // The count also covers a finalization still queued on finalization_lock_, which has set neither
  // flag yet.
  if (finalizations_in_flight_.load() > 0) return true;
  std::lock_guard lock(journal_lock_);
  return sealing_ || discarding_;
}

std::vector<StorageFailure> RecordingJournalSession::finalization_failures() const {
  std::vector<StorageFailure> failures = mic_->storage_failures();
  const std::vector<StorageFailure> more = loopback_->storage_failures();
  failures.insert(failures.end(), more.begin(), more.end());
  return failures;
}

void RecordingJournalSession::raise_expired() const {
  throw FinalizationExpired(std::string(kJournalFinalizationExpired), finalization_failures());
}

// Without a deadline nothing expires. Reaching the deadline exactly already counts as expired, so
// a zero timeout fails at the first check.
void RecordingJournalSession::check_finalization_deadline(const Deadline& deadline) {
  if (deadline && manager_->monotonic().now() >= *deadline) raise_expired();
}

core::json::Value RecordingJournalSession::manifest_copy() const {
  std::lock_guard lock(journal_lock_);
  return manifest_;
}

// Takes the lengths from the channels, because those in the manifest are not refreshed by every
// step of the recording.
RecoveryEntry RecordingJournalSession::recovery_entry() const {
  return manager_->entry_from_manifest(manifest_copy(), mic_->length(), loopback_->length());
}

void RecordingJournalSession::seal(std::optional<Seconds> timeout) {
  FinalizeOptions options;
  options.timeout = timeout;
  finalize(options);
}

void RecordingJournalSession::discard(std::optional<Seconds> timeout) {
  FinalizeOptions options;
  options.discard = true;
  options.timeout = timeout;
  finalize(options);
}

void RecordingJournalSession::discard_with_token(DiscardToken token, std::optional<Seconds> timeout) {
  FinalizeOptions options;
  options.discard = true;
  options.timeout = timeout;
  options.token = token;
  finalize(options);
}

// Shared path of sealing and discarding. The deadline is fixed before the readers are waited out,
// so that wait uses up the same time: with a timeout of 10 s and 4 s spent preparing, the work
// gets the remaining 6 s.
void RecordingJournalSession::finalize(const FinalizeOptions& options) {
  const core::MonotonicClock& clock = manager_->monotonic();
  Deadline deadline;
  if (options.timeout) deadline = clock.now() + as_duration(std::max(Seconds{0.0}, *options.timeout));
  const DiscardToken token = options.token.value_or(new_discard_token());

  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> taken;
  if (options.discard) {
    std::vector<std::shared_ptr<RecordingJournalSession>> journals{shared_from_this()};
    if (options.include_peers) {
      for (auto& peer : manager_->peer_sessions(binding_.recording_id, this)) journals.push_back(std::move(peer));
    }
    // Passing this journal as the writers' owner keeps its own running writers from refusing its
    // own discard.
    taken = manager_->prepare_sessions_for_discard(journals, token, deadline, options.refuse_live_writers, this);
    std::lock_guard lock(journal_lock_);
    // From here release_reader_cancellation leaves the gates of this token alone until
    // run_finalization takes the token out again.
    discard_tokens_in_flight_.push_back(token);
  }
  // Counted only after preparation succeeded. A refusal throws above and leaves no count to undo.
  finalizations_in_flight_.fetch_add(1);

  if (!deadline) {
    run_finalization(options, token, deadline, taken);
    return;
  }
  // The work owns the journal, the channels it took (its peers' too) and its
  // outcome, so a caller that stops waiting frees nothing the thread still
  // uses.
  struct Outcome {
    std::mutex mutex;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  auto self = shared_from_this();
  // Everything is captured by value, since the thread may still be running after this call has
  // thrown.
  core::BoundedThread worker("elvarin-journal-finalize", [self, outcome, options, token, deadline, taken] {
    try {
      self->run_finalization(options, token, deadline, taken);
    } catch (...) {
      std::lock_guard lock(outcome->mutex);
      outcome->error = std::current_exception();
    }
  });
  const auto left = std::max(*deadline - clock.now(), std::chrono::steady_clock::duration::zero());
  // Expiry ends the caller's wait, not the work. The journal may still be sealed or discarded
  // afterwards, and an error the thread then stores is not reported through this call.
  if (!worker.wait_for(left)) raise_expired();
  std::lock_guard lock(outcome->mutex);
  if (outcome->error) std::rethrow_exception(outcome->error);
}

// Runs one finalization at a time for the journal. Failures are kept in first until flags, gates,
// token and count have been put back, and only then rethrown.
void RecordingJournalSession::run_finalization(const FinalizeOptions& options, DiscardToken token,
                                               const Deadline& deadline,
                                               const std::vector<std::shared_ptr<EncryptedRecordingBuffer>>& taken) {
  std::exception_ptr first;
  {
    std::lock_guard finalizing(finalization_lock_);
    std::optional<DiscardToken> noted;
    try {
      check_finalization_deadline(deadline);
      if (!options.discard) {
        DeadlineLock lifecycle(manager_->lifecycle_lock(), manager_->monotonic(), deadline);
        // Remembers which erasure, if any, had reserved the recording when the seal began, to
        // compare once the seal is over.
        noted = manager_->reservation(binding_.recording_id);
      }
      if (options.discard) {
        discard_work(deadline, token, options.erase_folder, options.refuse_live_writers);
      } else {
        seal_work(deadline);
      }
    } catch (const FinalizationExpired&) {
      first = std::current_exception();
    } catch (...) {
      first = std::current_exception();
    }
    {
      std::lock_guard lock(journal_lock_);
      // The work can throw with its flag still set, for instance when the deadline passes after
      // both channels were synced. Without this reset, later finalizations would wait on
      // journal_changed_ for good.
      sealing_ = false;
      discarding_ = false;
    }
    journal_changed_.notify_all();
    if (!options.discard) {
      // A seal that ran under an erasure's reservation gives back the gates
      // that erasure left behind once it has ended.
      if (noted && manager_->reservation(binding_.recording_id) != noted && !token_in_flight(*noted)) {
        mic_->cancel_discarding(*noted);
        loopback_->cancel_discarding(*noted);
      }
    } else {
      manager_->cancel_discard_preparation(taken, token);
    }
    if (options.discard) {
      std::lock_guard lock(journal_lock_);
      // Removed only after the gates were freed above. One entry goes per finalization, so a
      // second one running under the same token keeps its own.
      const auto it = std::find(discard_tokens_in_flight_.begin(), discard_tokens_in_flight_.end(), token);
      if (it != discard_tokens_in_flight_.end()) discard_tokens_in_flight_.erase(it);
    }
  }
  finalizations_in_flight_.fetch_sub(1);
  if (first) std::rethrow_exception(first);
}

void RecordingJournalSession::seal_work(const Deadline& deadline) {
  {
    journal_lock_.lock();
    FullRelease all(journal_lock_);
    // Waits for a seal in progress to settle. If the journal is then sealed or discarded, this
    // call returns quietly; if that seal failed, sealed_ is still false and this call tries again.
    journal_changed_.wait(all, [&] { return !sealing_ || discarded_.load(); });
    const bool done = discarded_.load() || sealed_;
    if (!done) sealing_ = true;
    journal_lock_.unlock();
    if (done) return;
  }

  std::exception_ptr first;
  std::int64_t lengths[2] = {0, 0};
  EncryptedRecordingBuffer* channels[2] = {mic_.get(), loopback_.get()};
  // Both channels are tried even when the first fails, so as much audio as possible becomes
  // durable. If the microphone seals at 48000 samples and the loopback throws at 47000, the
  // lengths are 48000 and 47000 and the state stays "active".
  for (int i = 0; i < 2; ++i) {
    try {
      check_finalization_deadline(deadline);
      lengths[i] = channels[i]->sync_and_seal(deadline);
    } catch (...) {
      if (!first) first = std::current_exception();
      lengths[i] = channels[i]->length();
    }
  }
  // A deadline that passed inside the loop was caught there like any other failure. Checking again
  // reports it as an expiry and leaves the manifest as it was.
  check_finalization_deadline(deadline);

  std::vector<StorageFailure> session_failures;
  {
    std::lock_guard lock(journal_lock_);
    manifest_["lengths"] = {{"loopback", lengths[1]}, {"mic", lengths[0]}};
    manifest_["state"] = "active";
    manifest_["updated_epoch"] = manager_->wall_seconds();
    // The final state goes into a copy, while manifest_ stays "active" until the write has
    // succeeded. A failed write therefore never leaves memory claiming a seal. After a channel
    // failure the write still happens, to record the lengths.
    core::json::Value written = manifest_;
    written["state"] = first ? "active" : "sealed";
    try {
      manager_->write_manifest(written, deadline);
    } catch (const FinalizationExpired&) {
      sealing_ = false;
      journal_changed_.notify_all();
      raise_expired();
    } catch (...) {
      // The earliest failure remains the cause, but the manifest's own failure is listed in any
      // case.
      if (!first) first = std::current_exception();
      session_failures.push_back(StorageFailure::from_exception("manifest", "session", std::current_exception()));
    }
    manifest_["state"] = first ? "active" : "sealed";
    if (!first) sealed_ = true;
    sealing_ = false;
  }
  journal_changed_.notify_all();
  if (!first) return;

  std::vector<StorageFailure> failures = finalization_failures();
  failures.insert(failures.end(), session_failures.begin(), session_failures.end());
  std::vector<std::pair<std::string, std::int64_t>> counters;
  {
    std::lock_guard lock(journal_lock_);
    counters = capture_counters_;
  }
  // Joins the counters into one detail text such as "a=3, b=1", so the error also tells how the
  // capture went.
  if (!counters.empty()) {
    std::string detail;
    for (const auto& [name, value] : counters) {
      if (!detail.empty()) detail += ", ";
      detail += fmt::format("{}={}", name, value);
    }
    failures.push_back(StorageFailure{"capture", std::nullopt, std::nullopt, std::nullopt, "capture", detail});
  }
  RecordingStorageError error(kNotFinalized, std::move(failures));
  error.set_cause(first);
  throw error;
}

// Stops both channels, then has the manager erase the folder, and only then gives up the key. Each
// stage must succeed before the next begins.
void RecordingJournalSession::discard_work(const Deadline& deadline, DiscardToken token, bool erase_folder,
                                           bool refuse_live_writers) {
  {
    journal_lock_.lock();
    FullRelease all(journal_lock_);
    // Unlike a seal, a discard waits for a running seal and for another discard, since closing the
    // channels in the middle of either would disturb it. If the journal was discarded meanwhile,
    // there is nothing left to do.
    journal_changed_.wait(all, [&] { return (!sealing_ && !discarding_) || discarded_.load(); });
    const bool done = discarded_.load();
    if (!done) discarding_ = true;
    journal_lock_.unlock();
    if (done) return;
  }

  std::exception_ptr first;
  for (EncryptedRecordingBuffer* channel : {mic_.get(), loopback_.get()}) {
    try {
      check_finalization_deadline(deadline);
      channel->close_for_discard(token, deadline);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  // Nothing is erased unless both channels closed, as files must not be removed under a writer
  // that still runs. Busy and expired errors pass unchanged so callers can tell them apart; others
  // are wrapped with the channels' failures.
  if (first) {
    if (is_a<RecordingBusyError>(first) || is_a<FinalizationExpired>(first)) std::rethrow_exception(first);
    RecordingStorageError error(kOwnedByWriter, finalization_failures());
    error.set_cause(first);
    throw error;
  }
  check_finalization_deadline(deadline);

  std::exception_ptr erasure;
  // Without erase_folder the channels are still closed and the key wiped, but the folder stays on
  // disk.
  if (erase_folder) {
    try {
      manager_->discard_directory(binding_.recording_id, deadline, this, token, refuse_live_writers);
    } catch (const FinalizationExpired&) {
      raise_expired();
    } catch (...) {
      erasure = std::current_exception();
    }
  }
  {
    std::lock_guard lock(journal_lock_);
    // After a failed erasure the key and the undiscarded state are kept, so the discard can be run
    // again. Once discarded_ is set, late progress and retention changes no longer write a
    // manifest for the erased recording.
    if (!erasure) {
      key_.wipe();
      discarded_.store(true);
    }
    discarding_ = false;
  }
  journal_changed_.notify_all();
  if (erasure) {
    RecordingJournalError error(kNotErased);
    error.set_cause(erasure);
    throw error;
  }
}

}  // namespace elvarin::audio
