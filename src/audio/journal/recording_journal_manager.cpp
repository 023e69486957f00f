// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/recording_journal_manager.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>

#include "audio/journal/erasure_intent.h"
#include "audio/journal/journal_diagnostics.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/recording_folder.h"
#include "audio/journal/recording_journal_session.h"
#include "core/error.h"
#include "core/folder_fd.h"

namespace elvarin::audio {
namespace {

// Added to minimum_free_bytes in create_session, so even a configured minimum of 0 still asks for
// this much space before a recording starts.
constexpr std::int64_t kCreationHeadroomBytes = 1048576;
// Applies when a discard carries no deadline: prepare_sessions_for_discard then waits this long
// for readers before it gives up.
constexpr Seconds kDefaultReaderWait{5.0};
constexpr const char* kBeingErased = "The encrypted recording is being erased.";
constexpr const char* kStillFinalizing = "The encrypted recording is still being durably finalized.";
constexpr const char* kGateOwned = "Another operation owns the recording reader gate.";
constexpr const char* kRootIsLink = "The recording recovery root is an unsafe filesystem link.";
constexpr const char* kNotErased = "The encrypted recording could not be fully erased.";

// The cast truncates towards zero to a whole tick of the clock, so the result can be shorter than
// asked by less than one tick.
std::chrono::steady_clock::duration as_duration(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
}

// Turns the throwing check of validated_id into a yes or no, so that a listing can pass over a
// foreign name. Exceptions other than ValueError still leave.
bool is_safe_id(const std::string& name) {
  try {
    validated_id(name, "recording_id");
    return true;
  } catch (const core::ValueError&) {
    return false;
  }
}

// Compares without an early exit on the first differing byte (only the
// lengths may tell two apart sooner).
bool same_text(const std::string& a, const std::string& b) {
  // The size test has to come first, because the comparison reads a.size() bytes from both
  // strings. Two empty strings count as equal without a call.
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

double number_member(const core::json::Value& manifest, const char* key) { return manifest.at(key).get<double>(); }

std::string text_member(const core::json::Value& manifest, const char* key) {
  return manifest.at(key).get<std::string>();
}

// Yields a pointer rather than throwing, so the error can be attached as a cause or rethrown.
// Callers pass errno by value, which fixes it before another call can change it.
std::exception_ptr os_error(const char* message, int errno_value) {
  return std::make_exception_ptr(core::OSError(message, errno_value));
}

}  // namespace

// What one look at the journal root found. The kinds of failure are kept apart because callers
// treat them differently: purge_all unlinks a root that is a link, but can only report one it
// could not list.
struct RecordingJournalManager::Listing {
  enum class Root { kMissing, kLink, kFolder, kUnlistable } root = Root::kMissing;
  // Set only together with kUnlistable.
  std::exception_ptr failure;
  std::vector<std::string> ids;                // safe-identifier folders, links skipped
  std::vector<core::FolderFd::Entry> entries;  // everything in the root
  std::shared_ptr<const JournalRoot> held;     // the folder listed, for reading its journals
};

// The fs, monotonic and sleeper ports are dereferenced here, so they must not be null. The body
// then forces the options into ranges that the later arithmetic relies on.
RecordingJournalManager::RecordingJournalManager(std::filesystem::path data_folder, security::KeyVault& vault,
                                                 JournalManagerOptions options, JournalManagerPorts ports)
    : data_folder_(std::move(data_folder)),
      root_(data_folder_ / JOURNAL_DIRECTORY_NAME),
      vault_(vault),
      options_(options),
      ports_(ports),
      store_(data_folder_, vault, *ports.fs, *ports.monotonic, *ports.sleeper) {
  // create_session casts this plus the headroom to unsigned. A large negative value would turn
  // into an enormous requirement there and refuse every recording.
  options_.minimum_free_bytes = std::max<std::int64_t>(0, options_.minimum_free_bytes);
  // Written as a negated comparison so that NaN, for which >= is false, also becomes 0. With 0 a
  // journal has reached its deadline at the moment it is created.
  if (!(options_.retention_seconds >= 0)) options_.retention_seconds = 0;
  // The floor is the first argument on purpose: std::max returns its first argument when the
  // comparison is false, so a NaN option also ends up as 0.01. The limits below work the same way.
  options_.max_write_seconds = std::max(Seconds{0.01}, options_.max_write_seconds);
  options_.sync_interval_seconds = std::max(Seconds{0.0}, options_.sync_interval_seconds);
  options_.manifest_progress_interval_seconds = std::max(Seconds{0.0}, options_.manifest_progress_interval_seconds);
  options_.max_queued_seconds = std::max(Seconds{0.01}, options_.max_queued_seconds);
}

RecordingJournalManager::~RecordingJournalManager() = default;

// Takes the lock because set_transcript_retention_days changes the value while other threads may
// be listing.
double RecordingJournalManager::retention_seconds() const {
  std::lock_guard lock(lifecycle_lock_);
  return options_.retention_seconds;
}

// Fractional seconds on the wall clock, used for manifest times and retention. Deadlines for
// waiting use the monotonic port instead, since this clock can be set forwards or backwards.
double RecordingJournalManager::wall_seconds() const {
  return std::chrono::duration<double>(ports_.wall->now().time_since_epoch()).count();
}

// Reports file system trouble through Listing::root instead of throwing, so each caller decides
// what a missing, linked or unlistable root means to it. The ids are filled only for a root that
// was read completely.
RecordingJournalManager::Listing RecordingJournalManager::list_root() const {
  Listing listing;
  try {
    core::FolderFd data = core::FolderFd::open(data_folder_);
    // Looked up before opening, so that a link is reported as kLink and does not end up as a
    // general failure to open.
    const std::optional<core::FolderFd::EntryKind> kind = data.kind_of(JOURNAL_DIRECTORY_NAME);
    if (!kind) return listing;
    if (*kind == core::FolderFd::EntryKind::kLink) {
      listing.root = Listing::Root::kLink;
      return listing;
    }
    std::optional<core::FolderFd> root = data.open_folder(JOURNAL_DIRECTORY_NAME);
    if (!root) return listing;
    // Read before the handles move into the JournalRoot. The state becomes kFolder last, after
    // every step that can throw.
    listing.entries = root->entries();
    listing.held = JournalRoot::adopt(std::move(data), std::move(*root), *ports_.fs);
    listing.root = Listing::Root::kFolder;
  } catch (const core::FileNotFoundError&) {
    return listing;  // no data folder yet: nothing was ever recorded
  } catch (...) {
    listing.root = Listing::Root::kUnlistable;
    listing.failure = std::current_exception();
    // A failed listing must not show half a result, so whatever was gathered is dropped along with
    // the handles.
    listing.entries.clear();
    listing.held.reset();
    return listing;
  }
  for (const core::FolderFd::Entry& entry : listing.entries) {
    // Entries that fail this test stay in listing.entries, where purge_all finds and reports them.
    if (entry.kind == core::FolderFd::EntryKind::kFolder && is_safe_id(entry.name)) listing.ids.push_back(entry.name);
  }
  // Gives a fixed order by id, which entries_for_account keeps for recordings with equal creation
  // times.
  std::sort(listing.ids.begin(), listing.ids.end());
  return listing;
}

bool RecordingJournalManager::folder_is_real(const std::string& recording_id) const {
  try {
    const core::FolderFd data = core::FolderFd::open(data_folder_);
    const std::optional<core::FolderFd> root = data.open_folder(JOURNAL_DIRECTORY_NAME);
    // An absent entry yields an empty optional, which compares unequal to kFolder, so it gives
    // false like a file or a link does.
    return root && root->kind_of(recording_id) == core::FolderFd::EntryKind::kFolder;
  } catch (...) {
    // A link, an unreadable folder or a bad name: not a real folder.
    return false;
  }
}

// Collects strong references and drops dead registry slots in the same pass: with three registered
// sessions of which one is destroyed, it returns two and leaves two registered. The caller must
// hold lifecycle_lock_. The returned references keep the sessions alive after the lock is
// released.
std::vector<std::shared_ptr<RecordingJournalSession>> RecordingJournalManager::live_sessions_locked() {
  std::vector<std::shared_ptr<RecordingJournalSession>> live;
  std::erase_if(registry_, [&](const std::weak_ptr<RecordingJournalSession>& weak) {
    std::shared_ptr<RecordingJournalSession> journal = weak.lock();
    if (!journal) return true;
    live.push_back(std::move(journal));
    return false;
  });
  return live;
}

// Refusing a reserved id under the same lock that discard_directory reserves with is what keeps a
// new session from joining a recording while it is being erased.
void RecordingJournalManager::register_session(const std::shared_ptr<RecordingJournalSession>& journal) {
  std::lock_guard lock(lifecycle_lock_);
  if (reservations_.count(journal->recording_id()) != 0) throw RecordingBusyError(kBeingErased);
  // Called only for its pruning, so that the registry does not grow with sessions that are gone.
  live_sessions_locked();
  registry_.push_back(journal);
}

// Sessions on the same recording other than the owner, leaving out those already discarded. A null
// owner excludes none. The lock is re-entrant, as callers such as discard_directory already hold
// it.
std::vector<std::shared_ptr<RecordingJournalSession>> RecordingJournalManager::peer_sessions(
    const std::string& recording_id, const RecordingJournalSession* owner) {
  std::lock_guard lock(lifecycle_lock_);
  std::vector<std::shared_ptr<RecordingJournalSession>> peers;
  for (std::shared_ptr<RecordingJournalSession>& journal : live_sessions_locked()) {
    if (journal->recording_id() == recording_id && journal.get() != owner && !journal->discarded()) {
      peers.push_back(std::move(journal));
    }
  }
  return peers;
}

// Returns a copy taken under the lock; the reservation may change as soon as this returns.
std::optional<DiscardToken> RecordingJournalManager::reservation(const std::string& recording_id) {
  std::lock_guard lock(lifecycle_lock_);
  const auto it = reservations_.find(recording_id);
  if (it == reservations_.end()) return std::nullopt;
  return it->second;
}

// Takes the discard gate of each channel that is not yet discarded, then waits for the readers. It
// is all or nothing: on any failure the gates taken so far are given back before the exception
// leaves. On success the caller owns the returned channels and must hand them to
// cancel_discard_preparation.
std::vector<std::shared_ptr<EncryptedRecordingBuffer>> RecordingJournalManager::prepare_sessions_for_discard(
    const std::vector<std::shared_ptr<RecordingJournalSession>>& journals, DiscardToken token, const Deadline& deadline,
    bool refuse_live_writers, const RecordingJournalSession* writer_owner) {
  // Tested for all journals before any gate is taken, so this refusal leaves every channel
  // untouched.
  if (refuse_live_writers) {
    for (const auto& journal : journals) {
      // The journal stopping its own writers waits for its own seal instead.
      if (journal.get() == writer_owner) continue;
      if (journal->finalization_in_flight() || journal->has_live_writers()) throw RecordingBusyError(kStillFinalizing);
    }
  }
  // One absolute time shared by all channels: without a deadline, four channels together get 5
  // seconds, not 5 seconds each.
  const auto readers_until = deadline.value_or(ports_.monotonic->now() + as_duration(kDefaultReaderWait));
  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> taken;
  try {
    for (const auto& journal : journals) {
      for (std::shared_ptr<EncryptedRecordingBuffer>& channel : journal->channels()) {
        if (channel->discard_complete()) continue;
        if (channel->mark_discarding(token)) {
          taken.push_back(std::move(channel));
        } else if (!channel->discard_complete()) {
          throw RecordingBusyError(kGateOwned);
        }
      }
    }
    // Waiting starts once every gate is held, so a conflict on a later channel is found before any
    // time is spent on readers.
    for (const auto& channel : taken) channel->wait_for_readers(readers_until, token);
  } catch (...) {
    cancel_discard_preparation(taken, token);
    throw;
  }
  return taken;
}

// Gives back the gates that prepare_sessions_for_discard took under this token. With
// spare_finalizing, a channel whose journal still has work in flight under the token stays marked,
// because reopening it would let readers in during that work.
void RecordingJournalManager::cancel_discard_preparation(
    const std::vector<std::shared_ptr<EncryptedRecordingBuffer>>& channels, DiscardToken token, bool spare_finalizing) {
  for (const auto& channel : channels) {
    if (spare_finalizing) {
      // The channel hands out its session through a more general type. When the cast gives null
      // there is no in-flight state to ask about, and the gate is released as usual.
      const auto* journal = dynamic_cast<const RecordingJournalSession*>(&channel->session());
      if (journal != nullptr && journal->token_in_flight(token)) continue;
    }
    channel->cancel_discarding(token);
  }
}

RecoveryEntry RecordingJournalManager::entry_from_manifest(core::json::Value manifest,
                                                           std::optional<std::int64_t> mic_samples,
                                                           std::optional<std::int64_t> loopback_samples) const {
  // The manifest is the caller's own copy: its texts move into the entry.
  const auto take = [&](const char* key) { return std::move(manifest.at(key).get_ref<std::string&>()); };
  // This reference stays valid while the texts are moved out, since take empties strings but
  // removes no member.
  const core::json::Value& lengths = manifest.at("lengths");
  RecoveryEntry entry;
  entry.recording_id = take("recording_id");
  entry.meeting_id = take("meeting_id");
  entry.account_id = take("account_id");
  entry.service_url = take("service_url");
  entry.started_at = take("started_at");
  entry.source_kind = take("source_kind");
  entry.participant_notification_confirmed = manifest.at("participant_notification_confirmed").get<bool>();
  // Counts supplied by the caller win over the lengths stored in the manifest, which serve only
  // when none was given.
  entry.mic_samples = mic_samples.value_or(lengths.at("mic").get<std::int64_t>());
  entry.loopback_samples = loopback_samples.value_or(lengths.at("loopback").get<std::int64_t>());
  entry.created_epoch = number_member(manifest, "created_epoch");
  entry.state = take("state");
  return entry;
}

// The earlier of the stored deadline and the creation time plus today's retention. With created
// 1000, stored 5000 and a retention of 3000 the result is 4000; raising the retention to 9000
// gives 5000, so a longer setting never extends a stored deadline.
double RecordingJournalManager::expiration_epoch(const core::json::Value& manifest) const {
  const double created = number_member(manifest, "created_epoch");
  const auto stored = manifest.find("expires_epoch");
  const double expires =
      stored == manifest.end() || stored->is_null() ? created + DEFAULT_RETENTION_SECONDS : stored->get<double>();
  return std::min(expires, created + retention_seconds());
}

// Holds lifecycle_lock_ from the first reservation test until the session is open, so no other
// thread can reserve the id or judge the half-made folder a leftover under that lock. The order is
// checks, folder, channel files, manifest, key, session.
std::shared_ptr<RecordingJournalSession> RecordingJournalManager::create_session(const NewRecording& recording) {
  const std::string& id = validated_id(recording.recording_id, "recording_id");
  std::lock_guard lock(lifecycle_lock_);
  if (reservations_.count(id) != 0) throw RecordingBusyError(kBeingErased);
  validated_id(recording.meeting_id, "meeting_id");
  if (recording.account_id.empty() || recording.service_url.empty()) {
    throw core::ValueError("recording journals require an account and service binding");
  }
  // The negated form also rejects NaN. Exactly 86400 is accepted, 0 is not.
  if (!(recording.max_duration_seconds > 0 && recording.max_duration_seconds <= 86400)) {
    throw core::ValueError("max_duration_seconds is invalid");
  }

  {
    std::optional<std::uint64_t> free;
    try {
      const core::FolderFd data = core::FolderFd::open(data_folder_);
      const std::optional<core::FolderFd::EntryKind> kind = data.kind_of(JOURNAL_DIRECTORY_NAME);
      if (kind == core::FolderFd::EntryKind::kLink) throw RecordingJournalError(kRootIsLink);
      std::optional<core::FolderFd> root;
      // On the first recording there is no root yet; the free space is then measured through the
      // data folder.
      if (kind) root = data.open_folder(JOURNAL_DIRECTORY_NAME);
      // Any entry with this name counts, a file or a link as much as a folder, so an existing item
      // is never taken over.
      if (root && root->kind_of(id)) throw RecordingJournalError("A secure recording with this id already exists.");
      free = ports_.fs->free_bytes(root ? root->descriptor() : data.descriptor());
    } catch (const RecordingJournalError&) {
      // The two refusals above keep their own texts; only an operating system error is turned into
      // storage that could not be verified.
      throw;
    } catch (const core::OSError&) {
      free.reset();
    }
    if (!free) throw RecordingStorageError("Elvarin could not verify storage before recording.");
    // With a minimum of 0, 1048575 free bytes are refused and 1048576 are enough. The
    // constructor's clamp keeps the sum from being negative before the cast.
    if (*free < static_cast<std::uint64_t>(options_.minimum_free_bytes + kCreationHeadroomBytes)) {
      throw RecordingStorageError("The disk is too full to start a crash-safe recording.");
    }
  }
  const std::shared_ptr<const RecordingFolder> folder = RecordingFolder::open(data_folder_, id, true, *ports_.fs);

  // Read once, so that the created and updated times are equal and the deadline lies exactly one
  // retention period after them.
  const double now = wall_seconds();
  core::json::Value manifest = {
      {"version", 1},
      {"recording_id", id},
      {"meeting_id", recording.meeting_id},
      {"account_id", recording.account_id},
      {"service_url", recording.service_url},
      {"started_at", recording.started_at},
      {"source_kind", recording.source_kind.empty() ? std::string("unknown") : recording.source_kind},
      {"participant_notification_confirmed", recording.participant_notification_confirmed},
      {"max_duration_seconds", recording.max_duration_seconds},
      {"created_epoch", now},
      {"expires_epoch", now + options_.retention_seconds},
      {"updated_epoch", now},
      {"state", "active"},
      {"lengths", {{"loopback", 0}, {"mic", 0}}},
  };
  // From here on a failure erases what was made, so the same id can be tried again and no partial
  // folder is offered for recovery.
  try {
    // The first manifest's folder flush makes the channels' names durable
    // too, so a journal that survives a power cut always has its files.
    create_channel_files(*folder);
    store_.write_manifest(manifest);
    // An answer remembered for an earlier recording with this id could be false, and would hide
    // the new one from entries_for_account.
    key_availability_.erase(id);
    std::optional<security::SecureBytes> key = store_.recording_key(id, true);
    // shared_from_this requires that the manager itself is owned by a shared_ptr. The manifest and
    // the key move into the session.
    return RecordingJournalSession::open(shared_from_this(), std::move(manifest), std::move(*key), true, false);
  } catch (...) {
    try {
      // Runs while this thread still holds lifecycle_lock_ and takes it again inside
      // discard_directory, so the lock has to stay re-entrant.
      discard(id);
    } catch (...) {
      // The creation failure is what the caller must see.
    }
    throw;
  }
}

// Creates both channel files and closes them again at once; no audio is written here. If the
// second one fails, the first stays behind for the discard in create_session to remove.
void RecordingJournalManager::create_channel_files(const RecordingFolder& folder) {
  JournalLogContext context(kOwnerChannel, "open");
  for (const std::string_view channel : {kMicChannel, kLoopbackChannel}) {
    std::optional<int> fd;
    try {
      // With missing_ok false an absent file is an error and not an empty result, which is why the
      // descriptor is used below without a test.
      fd = folder.open_file(channel_file_name(channel), O_WRONLY | O_CREAT, false, "channel_open", 0600);
    } catch (const core::OSError&) {
      RecordingStorageError error("The secure recording channel could not be created.");
      error.set_cause(std::current_exception());
      throw error;
    }
    // A failed close counts as a failed creation, because a file system may report a delayed write
    // error only at this point.
    if (const std::optional<int> failed = folder.close_file(*fd, "channel_close")) {
      RecordingStorageError error("The secure recording channel could not be created.");
      error.set_cause(os_error("recording journal close failed", *failed));
      throw error;
    }
  }
}

// Answers from memory where it can, so that repeated listings do not ask the vault each time. The
// vault is asked without holding the lock in this method, so a slow answer does not hold up other
// threads.
bool RecordingJournalManager::audio_key_present(const std::string& recording_id) {
  {
    std::lock_guard lock(lifecycle_lock_);
    const auto it = key_availability_.find(recording_id);
    if (it != key_availability_.end()) return it->second;
  }
  bool present = false;
  try {
    present = store_.recording_key(recording_id, false).has_value();
  } catch (const RecordingCorruptError&) {
    present = false;  // stored but unreadable: nothing can decrypt the audio
  }
  // A vault failure has left by now, so only real answers are remembered.
  std::lock_guard lock(lifecycle_lock_);
  // A remembered false must be dropped when the key's state changes: creation, recovery, erasure
  // and purge_all each clear it.
  key_availability_[recording_id] = present;
  return present;
}

// Walks the root once and sorts each journal into erased, foreign, without a key, failed or
// offered. Expired journals are erased on the way, so listing also changes the disk. The two
// counters describe the latest scan.
std::vector<RecoveryEntry> RecordingJournalManager::entries_for_account(const std::string& account_id,
                                                                        const std::string& service_url,
                                                                        std::optional<double> now) {
  // Cleared before the early returns, so that a call with an empty account does not leave the
  // numbers of an earlier scan.
  last_scan_failures_.store(0);
  last_scan_unkeyed_.store(0);
  if (account_id.empty() || service_url.empty()) return {};
  const Listing listing = list_root();
  if (listing.root == Listing::Root::kLink || listing.root == Listing::Root::kUnlistable) {
    // The whole root counts as one failure, since the number of journals behind it is unknown.
    last_scan_failures_.store(1);
    return {};
  }
  // One time for the whole scan, so all journals are measured against the same moment.
  const double at = now.value_or(wall_seconds());
  std::vector<RecoveryEntry> entries;
  int failures = 0;
  int unkeyed = 0;
  for (const std::string& id : listing.ids) {
    try {
      std::optional<core::json::Value> listed = listed_manifest(listing.held, id);
      if (!listed) continue;
      core::json::Value& manifest = *listed;
      // Tested before the account, so an expired journal is erased whoever it belongs to. Reaching
      // the deadline exactly is enough.
      if (at >= expiration_epoch(manifest)) {
        discard_directory(id);
        continue;
      }
      if (!same_text(manifest.at("account_id").get_ref<const std::string&>(), account_id) ||
          !same_text(manifest.at("service_url").get_ref<const std::string&>(), service_url)) {
        continue;
      }
      // Asked last, so the vault is consulted only for journals of this account that are still
      // valid.
      if (!audio_key_present(id)) {
        ++unkeyed;
        continue;
      }
      entries.push_back(entry_from_manifest(std::move(manifest)));
    } catch (...) {
      // One unreadable journal is counted and passed over, so it cannot hide the others.
      ++failures;
    }
  }
  last_scan_failures_.store(failures);
  last_scan_unkeyed_.store(unkeyed);
  // Newest first, equal times in listing order; the entries themselves move
  // once, into their places.
  std::vector<std::size_t> order(entries.size());
  // Positions are sorted in place of the entries. Creation times 10, 30, 20, 30 give the order 1,
  // 3, 2, 0, the two equal times keeping their sequence.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return entries[a].created_epoch > entries[b].created_epoch; });
  std::vector<RecoveryEntry> sorted;
  sorted.reserve(entries.size());
  for (const std::size_t i : order) sorted.push_back(std::move(entries[i]));
  return sorted;
}

// Returns how many expired journals were erased. Leftovers that listed_manifest finishes on the
// way are not counted, and a root that is missing, linked or unlistable gives 0 without an error.
int RecordingJournalManager::purge_expired(std::optional<double> now) {
  const Listing listing = list_root();
  if (listing.root != Listing::Root::kFolder) return 0;
  const double at = now.value_or(wall_seconds());
  int erased = 0;
  for (const std::string& id : listing.ids) {
    try {
      const std::optional<core::json::Value> listed = listed_manifest(listing.held, id);
      if (!listed) continue;
      const core::json::Value& manifest = *listed;
      if (at < expiration_epoch(manifest)) continue;
      // Refusing live writers: a clock that jumps forward must not erase the
      // meeting being recorded.
      discard_directory(id, std::nullopt, nullptr, std::nullopt, true);
      // Reached only when the erasure returned without throwing, so a partly erased journal is not
      // counted.
      ++erased;
    } catch (...) {
      // An unreadable, busy or stubborn journal waits for the next purge.
    }
  }
  return erased;
}

// Busy means reserved for erasure, or held by a live session that is finalizing, writing or being
// read. The answer holds only as long as the caller keeps lifecycle_lock_, as recover_session and
// finish_leftover do when they act on it.
bool RecordingJournalManager::recording_is_busy(const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  std::lock_guard lock(lifecycle_lock_);
  if (reservations_.count(recording_id) != 0) return true;
  for (const auto& journal : live_sessions_locked()) {
    if (journal->recording_id() != recording_id) continue;
    if (journal->finalization_in_flight() || journal->has_live_writers() || journal->has_active_readers()) return true;
  }
  return false;
}

// Seals the sessions this process still has for the recording, then reads the manifest and checks
// deadline, account and key in that order before opening. The lock is released during sealing and
// reading, so the reservation is tested again before the new session opens.
std::shared_ptr<RecordingJournalSession> RecordingJournalManager::recover_session(const std::string& recording_id,
                                                                                  const std::string& account_id,
                                                                                  const std::string& service_url) {
  validated_id(recording_id, "recording_id");
  std::vector<std::shared_ptr<RecordingJournalSession>> earlier;
  {
    std::lock_guard lock(lifecycle_lock_);
    if (reservations_.count(recording_id) != 0) throw RecordingBusyError(kBeingErased);
    if (recording_is_busy(recording_id)) {
      throw RecordingBusyError("The interrupted recording is still being durably finalized.");
    }
    // Strong references are collected under the lock and sealed after it is released, so sealing
    // does not block other recordings.
    for (auto& journal : live_sessions_locked()) {
      if (journal->recording_id() == recording_id) earlier.push_back(std::move(journal));
    }
  }
  // Flushes and closes what an earlier journal object of this process held.
  for (const auto& journal : earlier) {
    if (!journal->is_recoverable()) continue;
    try {
      journal->seal();
    } catch (const RecordingStorageError&) {
      // Its durable prefix stays on disk; the scan below decides what is kept.
    }
  }

  // Read after the seals above, so that this copy cannot be older than what they stored.
  core::json::Value manifest = store_.read_manifest(recording_id);
  // Comes before the account test, so an expired recording is erased even when the caller's
  // account does not match.
  if (wall_seconds() >= expiration_epoch(manifest)) {
    discard(recording_id);
    throw RecordingExpiredError("The interrupted recording reached its retention deadline and was erased.");
  }
  if (!same_text(text_member(manifest, "account_id"), account_id) ||
      !same_text(text_member(manifest, "service_url"), service_url)) {
    throw RecordingAccountMismatch("The interrupted recording belongs to a different account boundary.");
  }
  // Passing false means an absent key comes back empty. A newly made one would be of no use, since
  // it could not decrypt audio already written.
  std::optional<security::SecureBytes> key = store_.recording_key(recording_id, false);
  if (!key)
    throw RecordingCorruptError("The " + std::string(kCredentialStoreName) + " key for this recording is missing.");

  std::lock_guard lock(lifecycle_lock_);
  // Another thread may have reserved the id for erasure since the first test, while the lock was
  // free.
  if (reservations_.count(recording_id) != 0) throw RecordingBusyError(kBeingErased);
  std::shared_ptr<RecordingJournalSession> journal =
      RecordingJournalSession::open(shared_from_this(), std::move(manifest), std::move(*key), false, true);
  // The key was just found, so a remembered false would be out of date.
  key_availability_.erase(recording_id);
  return journal;
}

// Applies a new retention to future recordings and brings the stored deadlines of existing ones
// forward, then purges what has expired by it. Errors on single journals do not stop the rest: the
// first is kept and thrown as the cause after the purge.
int RecordingJournalManager::set_transcript_retention_days(const core::json::Value& days) {
  std::exception_ptr first;
  {
    std::lock_guard lock(lifecycle_lock_);
    // If the conversion throws, the assignment does not happen and the old retention stays in
    // force.
    options_.retention_seconds = recording_retention_seconds(days);
    const Listing listing = list_root();
    if (listing.root == Listing::Root::kLink) {
      // The listing has no ids in this case or the next, so the loop below does nothing and the
      // error is raised at the end.
      first = std::make_exception_ptr(RecordingJournalError(kRootIsLink));
    } else if (listing.root == Listing::Root::kUnlistable) {
      first = listing.failure;
    }
    for (const std::string& id : listing.ids) {
      try {
        // The purge below finishes what an interrupted creation or erasure left.
        if (leftover_in(listing.held, id) != JournalLeftover::kNone) continue;
        core::json::Value manifest = store_.read_manifest(listing.held, id);
        const double stored = number_member(manifest, "expires_epoch");
        // With created 1000 and stored 5000, a retention of 2000 gives 3000 and is written. A
        // retention of 9000 gives 5000 again, so the manifest is left alone.
        const double tightened =
            std::min(stored, number_member(manifest, "created_epoch") + options_.retention_seconds);
        if (!(tightened < stored)) continue;
        std::vector<std::shared_ptr<RecordingJournalSession>> open;
        for (auto& journal : live_sessions_locked()) {
          if (journal->recording_id() == id && journal->is_recoverable()) open.push_back(std::move(journal));
        }
        if (!open.empty()) {
          // Each journal rewrites its own copy, so a later progress write
          // cannot put the old deadline back.
          for (const auto& journal : open) journal->tighten_expiration(tightened);
        } else {
          // No recoverable session holds a copy of this manifest, so the file can be rewritten
          // directly.
          manifest["expires_epoch"] = tightened;
          manifest["updated_epoch"] = wall_seconds();
          store_.write_manifest(manifest);
        }
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    }
  }
  // Runs after the lock's scope has ended and even when some deadlines could not be updated, since
  // expiration_epoch applies the new retention regardless of what is stored.
  const int purged = purge_expired();
  if (first) {
    RecordingJournalError error("One or more secure recording deadlines could not be updated.");
    error.set_cause(first);
    throw error;
  }
  return purged;
}

void RecordingJournalManager::discard(const std::string& recording_id) { discard_directory(recording_id); }

// Reserves the id, takes the channels of the live sessions, finalizes those sessions for discard
// and then erases the files under the lock. On every way out the gates are offered back and a
// reservation made here is released, so a failed erasure can be tried again.
void RecordingJournalManager::discard_directory(const std::string& recording_id, const Deadline& deadline,
                                                const RecordingJournalSession* owner, std::optional<DiscardToken> token,
                                                bool refuse_live_writers) {
  const core::MonotonicClock& clock = *ports_.monotonic;
  check_deadline(clock, deadline);
  validated_id(recording_id, "recording_id");
  // purge_all passes its own token so that it can enter through a reservation it already holds.
  // Otherwise a new token makes this call distinct from all others.
  const DiscardToken ours = token.value_or(new_discard_token());
  bool reserved_here = false;
  std::vector<std::shared_ptr<RecordingJournalSession>> peers;
  {
    DeadlineLock lock(lifecycle_lock_, clock, deadline);
    const auto it = reservations_.find(recording_id);
    if (it != reservations_.end() && it->second != ours) throw RecordingBusyError(kBeingErased);
    if (it == reservations_.end()) {
      reservations_[recording_id] = ours;
      // Remembers who made the reservation: one made by the caller has to outlive this call, so
      // release leaves it alone.
      reserved_here = true;
    }
    // Collected under the same lock that placed the reservation. register_session refuses the id
    // from then on, so no session can be added through it after this list is made.
    peers = peer_sessions(recording_id, owner);
  }
  const auto release = [&] {
    if (!reserved_here) return;
    // Waits without a deadline, because a reservation left behind by a timeout would keep the
    // recording blocked.
    std::lock_guard lock(lifecycle_lock_);
    const auto it = reservations_.find(recording_id);
    if (it != reservations_.end() && it->second == ours) reservations_.erase(it);
  };
  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> taken;
  try {
    taken = prepare_sessions_for_discard(peers, ours, deadline, refuse_live_writers, owner);
    for (const auto& peer : peers) {
      RecordingJournalSession::FinalizeOptions options;
      options.discard = true;
      // The timeout is the time left, computed anew for each peer: a deadline at 20 seconds with
      // the clock at 17.5 leaves 2.5, and the next peer gets less.
      if (deadline) options.timeout = std::chrono::duration<double>(*deadline - clock.now());
      options.token = ours;
      // Each peer only closes its own state. The folder is erased once, below, and the peers are
      // visited by this loop rather than by one another.
      options.erase_folder = false;
      options.include_peers = false;
      options.refuse_live_writers = false;
      peer->finalize(options);
    }
    // Taken again only now, as the readers were awaited and the peers finalized without it.
    // Waiting for it also counts against the deadline.
    DeadlineLock lock(lifecycle_lock_, clock, deadline);
    erase_directory_locked(recording_id, deadline, owner, ours);
  } catch (...) {
    // Peers whose finalization is still running under this token keep their gates closed.
    cancel_discard_preparation(taken, ours, true);
    release();
    throw;
  }
  cancel_discard_preparation(taken, ours, true);
  release();
}

// Must be called with lifecycle_lock_ held and the id reserved under this token. It removes the
// files, then the key, then the mark with the folder, and at last the root if it is empty. The
// first failure is kept while the later steps that still make sense go on.
void RecordingJournalManager::erase_directory_locked(const std::string& recording_id, const Deadline& deadline,
                                                     const RecordingJournalSession* owner, DiscardToken token) {
  const core::MonotonicClock& clock = *ports_.monotonic;
  JournalFileSystem& fs = *ports_.fs;
  check_deadline(clock, deadline);
  validated_id(recording_id, "recording_id");
  const auto held = reservations_.find(recording_id);
  if (held == reservations_.end() || held->second != token) {
    throw RecordingBusyError("The encrypted recording erasure reservation was lost.");
  }
  const std::vector<std::shared_ptr<RecordingJournalSession>> appeared = peer_sessions(recording_id, owner);
  if (!appeared.empty()) {
    // A deadline of now gives readers no time. If a gate is taken elsewhere this throws its own
    // error; otherwise the gates are given back and the erasure is refused all the same.
    const std::vector<std::shared_ptr<EncryptedRecordingBuffer>> taken =
        prepare_sessions_for_discard(appeared, token, clock.now(), false, owner);
    cancel_discard_preparation(taken, token);
    throw RecordingBusyError("A recording reader appeared while erasure was being prepared.");
  }
  key_availability_.erase(recording_id);

  std::exception_ptr remembered;
  // Handed to calls that expect a C string, so the constant has to end with a null character.
  const char* root_name = JOURNAL_DIRECTORY_NAME.data();
  const std::string& name = recording_id;
  std::optional<core::FolderFd> data;
  std::optional<core::FolderFd> root;
  std::optional<core::FolderFd> folder;
  try {
    data = core::FolderFd::open(data_folder_);
    struct stat info {};
    if (fs.lstat_at(data->descriptor(), root_name, &info) != 0) {
      // An absent root is no error: there are no files to remove, but the key still has to be
      // deleted below.
      if (errno != ENOENT) std::rethrow_exception(os_error("recording journal lstat failed", errno));
    } else if (S_ISLNK(info.st_mode)) {
      // Only the link goes, never what it points at.
      if (fs.unlink_at(data->descriptor(), root_name) != 0 && errno != ENOENT) {
        std::rethrow_exception(os_error("recording journal unlink failed", errno));
      }
    } else {
      root = data->open_folder(JOURNAL_DIRECTORY_NAME);
      // The conditions are evaluated in sequence: this call refreshes info for the recording's own
      // entry, and the link test in the next branch reads that result. Without a root, none of the
      // branches runs.
      if (root && fs.lstat_at(root->descriptor(), name.c_str(), &info) != 0) {
        if (errno != ENOENT) std::rethrow_exception(os_error("recording journal lstat failed", errno));
      } else if (root && S_ISLNK(info.st_mode)) {
        if (fs.unlink_at(root->descriptor(), name.c_str()) != 0 && errno != ENOENT) {
          std::rethrow_exception(os_error("recording journal unlink failed", errno));
        }
      } else if (root) {
        folder = root->open_folder(name);
        if (folder) remove_journal_files(*folder, deadline);
      }
    }
  } catch (const FinalizationExpired&) {
    // Running out of time ends the erasure before the key is deleted, unlike the other failures,
    // which are remembered while the key still goes.
    throw;
  } catch (...) {
    remembered = std::current_exception();
  }

  // Even when files stayed behind: without the key they cannot be read.
  check_deadline(clock, deadline);
  try {
    vault_.delete_secret(recording_key_secret_name(recording_id));
  } catch (...) {
    if (!remembered) remembered = std::current_exception();
  }
  // The erasure's mark goes last, so whatever is left unfinished is found.
  if (folder && !remembered) {
    try {
      withdraw_erasure_intent(fs, folder->descriptor());
      // The system removes only an empty folder, so the mark has to be withdrawn first.
      if (fs.remove_folder_at(root->descriptor(), name.c_str()) != 0 && errno != ENOENT) {
        std::rethrow_exception(os_error("recording journal folder removal failed", errno));
      }
    } catch (...) {
      remembered = std::current_exception();
    }
  }
  // Best effort, also after a failure: the flush makes the removal of entries in the root durable,
  // and neither result changes the outcome.
  if (root) {
    (void)fs.fsync(root->descriptor());
    // Succeeds only once the root is empty.
    (void)fs.remove_folder_at(data->descriptor(), root_name);
  }
  if (remembered) {
    RecordingJournalError error(kNotErased);
    error.set_cause(remembered);
    throw error;
  }
}

// Deletes everything inside one recording's folder but not the folder itself. A mark is recorded
// before the first deletion, so an interrupted erasure can be recognized and finished later.
void RecordingJournalManager::remove_journal_files(const core::FolderFd& folder, const Deadline& deadline) {
  const core::MonotonicClock& clock = *ports_.monotonic;
  JournalFileSystem& fs = *ports_.fs;
  std::vector<core::FolderFd::Entry> entries = folder.entries();
  // The whole list is checked before anything is deleted, so an unexpected folder stops the
  // erasure with all files still in place.
  for (const core::FolderFd::Entry& entry : entries) {
    if (entry.kind == core::FolderFd::EntryKind::kFolder) {
      throw RecordingJournalError("Unexpected directory inside the recording recovery store.");
    }
  }
  // The manifest goes first: a folder without one is never offered again.
  std::stable_partition(entries.begin(), entries.end(),
                        [](const core::FolderFd::Entry& entry) { return entry.name == kManifestFileName; });
  check_deadline(clock, deadline);
  bool marked = false;
  try {
    record_erasure_intent(fs, folder.descriptor());
    marked = true;
  } catch (const core::OSError&) {
    // The erasure goes on unmarked: what a crash leaves lacks its manifest,
    // and a listing erases such a folder too.
  }
  // Separates the two ways of running out of time. Before the first deletion the mark is
  // withdrawn; after it the mark stays, because the journal is no longer complete.
  bool removed = false;
  for (const core::FolderFd::Entry& entry : entries) {
    // The list can hold a mark from an earlier, interrupted erasure. It must remain until the
    // files are gone, and erase_directory_locked withdraws it.
    if (entry.name == kErasureIntentFileName) continue;
    try {
      check_deadline(clock, deadline);
    } catch (const FinalizationExpired&) {
      // Out of time before anything went: the journal stays recoverable.
      if (marked && !removed) {
        try {
          withdraw_erasure_intent(fs, folder.descriptor());
        } catch (const core::OSError&) {
          // The mark stays; the next listing finishes the erasure asked for.
        }
      }
      // The inner handler has finished by now, so this rethrows the expired deadline and not a
      // failure to withdraw the mark.
      throw;
    }
    // A file that has vanished meanwhile is as good as deleted.
    if (fs.unlink_at(folder.descriptor(), entry.name.c_str()) != 0 && errno != ENOENT) {
      std::rethrow_exception(os_error("recording journal unlink failed", errno));
    }
    removed = true;
  }
}

// Returns the manifest of a proper journal, or none when the folder was a leftover that has been
// erased or is left to work still running. Callers skip on none; a manifest that cannot be read is
// thrown as an error.
std::optional<core::json::Value> RecordingJournalManager::listed_manifest(
    const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  // One open of the folder serves both the leftover test and the manifest
  // read; only a leftover goes on to the locked test that finishes it.
  std::shared_ptr<const RecordingFolder> folder;
  try {
    folder = RecordingFolder::open(root, recording_id, false);
  } catch (const core::OSError&) {
    // Gone meanwhile or unopenable: the reading fails as it always did.
    return store_.read_manifest(root, recording_id);
  }
  // The manifest's own open tells a journal from an orphan, so the common
  // case tests for it only once.
  if (!erasure_marked(*folder)) {
    if (std::optional<core::json::Value> manifest = store_.read_manifest_if_present(*folder, recording_id)) {
      return manifest;
    }
  }
  // Lets go of the folder's handles before finish_leftover, which may erase that folder.
  folder.reset();
  if (finish_leftover(root, recording_id)) return std::nullopt;
  // The folder proved not to be a leftover after all, for example because a creation stored its
  // manifest in the meantime, so it is read once more.
  return store_.read_manifest(root, recording_id);
}

// True tells the caller to pass over the recording, whether it was erased here or is busy
// elsewhere. The first test runs without the lock to keep the usual case cheap; the second, under
// the lock, is the one that counts.
bool RecordingJournalManager::finish_leftover(const std::shared_ptr<const JournalRoot>& root,
                                              const std::string& recording_id) {
  if (leftover_in(root, recording_id) == JournalLeftover::kNone) return false;
  {
    std::lock_guard lock(lifecycle_lock_);
    // A creation in this process holds this lock until its manifest is in.
    if (leftover_in(root, recording_id) == JournalLeftover::kNone) return false;
    if (recording_is_busy(recording_id)) return true;  // that work finishes it
  }
  // Called after the lock is released; discard_directory makes its own reservation and refuses if
  // another operation reserved the id in between.
  discard_directory(recording_id);
  return true;
}

// Erases all recordings under a single token: it reserves every known id, discards the live
// sessions' recordings, then sweeps whatever the root still holds. Failures are collected so that
// one stubborn recording does not keep the others, and the first becomes the cause of the final
// error.
void RecordingJournalManager::purge_all(bool delete_key) {
  const DiscardToken token = new_discard_token();
  std::vector<std::shared_ptr<RecordingJournalSession>> journals;
  std::vector<std::string> reserved;
  std::set<std::string> journal_ids;
  {
    std::lock_guard lock(lifecycle_lock_);
    journals = live_sessions_locked();
    key_availability_.clear();
    // Holds live sessions and folders on disk together, while journal_ids holds just the live
    // ones, which are erased first.
    std::set<std::string> ids;
    for (const auto& journal : journals) {
      ids.insert(journal->recording_id());
      journal_ids.insert(journal->recording_id());
    }
    for (const std::string& id : list_root().ids) ids.insert(id);
    for (const std::string& id : ids) {
      const auto it = reservations_.find(id);
      if (it != reservations_.end() && it->second != token) {
        // All or nothing: if ids a and b are reserved and c belongs to another operation, a and b
        // are released again before the refusal.
        for (const std::string& mine : reserved) reservations_.erase(mine);
        throw RecordingBusyError(kBeingErased);
      }
      reservations_[id] = token;
      reserved.push_back(id);
    }
  }

  std::vector<std::exception_ptr> collected;
  std::vector<std::shared_ptr<EncryptedRecordingBuffer>> taken;
  try {
    taken = prepare_sessions_for_discard(journals, token, std::nullopt, false);
  } catch (...) {
    // Not final: each discard_directory below prepares its own peers again and reports its own
    // failure.
    collected.push_back(std::current_exception());
  }
  for (const std::string& id : journal_ids) {
    try {
      discard_directory(id, std::nullopt, nullptr, token, false);
    } catch (...) {
      collected.push_back(std::current_exception());
    }
  }

  // Listed again, because the first pass has erased folders and others may have appeared since the
  // ids were reserved.
  const Listing listing = list_root();
  if (listing.root == Listing::Root::kLink) {
    try {
      const core::FolderFd data = core::FolderFd::open(data_folder_);
      if (ports_.fs->unlink_at(data.descriptor(), JOURNAL_DIRECTORY_NAME.data()) != 0 && errno != ENOENT) {
        std::rethrow_exception(os_error("recording journal unlink failed", errno));
      }
    } catch (...) {
      collected.push_back(std::current_exception());
    }
  } else if (listing.root == Listing::Root::kUnlistable) {
    collected.push_back(listing.failure);
  } else {
    // A missing root has no entries, so this loop also covers that case by doing nothing.
    for (const core::FolderFd::Entry& entry : listing.entries) {
      const bool folder_or_link =
          entry.kind == core::FolderFd::EntryKind::kFolder || entry.kind == core::FolderFd::EntryKind::kLink;
      // Such an item is reported but left in place. A link with a valid name does go on to
      // discard_directory, which removes the link itself.
      if (!folder_or_link || !is_safe_id(entry.name)) {
        collected.push_back(
            std::make_exception_ptr(RecordingJournalError("Unexpected item inside the recording recovery store.")));
        continue;
      }
      try {
        {
          std::lock_guard lock(lifecycle_lock_);
          // A folder that appeared after the first listing is reserved here. If another operation
          // holds the id, discard_directory refuses and that error is collected.
          if (reservations_.count(entry.name) == 0) {
            reservations_[entry.name] = token;
            reserved.push_back(entry.name);
          }
        }
        discard_directory(entry.name, std::nullopt, nullptr, token, false);
      } catch (...) {
        collected.push_back(std::current_exception());
      }
    }
  }

  if (delete_key) {
    try {
      // Attempted even when some recordings could not be erased. The copy in the store is
      // forgotten only once the vault has deleted its own.
      vault_.delete_secret(RECORDING_KEY_SECRET_NAME);
      store_.forget_data_key();
    } catch (...) {
      collected.push_back(std::current_exception());
    }
  }

  // Empty when the preparation above failed, since that had already given its gates back.
  cancel_discard_preparation(taken, token, true);
  {
    std::lock_guard lock(lifecycle_lock_);
    for (const std::string& id : reserved) {
      const auto it = reservations_.find(id);
      // The token is compared so that a reservation made by another operation is left standing.
      if (it != reservations_.end() && it->second == token) reservations_.erase(it);
    }
  }
  if (!collected.empty()) {
    RecordingJournalError error("One or more secure recording recovery files could not be erased.");
    error.set_cause(collected.front());
    throw error;
  }
}

}  // namespace elvarin::audio
