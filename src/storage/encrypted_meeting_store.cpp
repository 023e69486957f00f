// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/encrypted_meeting_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <set>

#include "core/diagnostics/runtime_logging.h"
#include "core/error.h"
#include "security/aes_gcm.h"
#include "security/secure_random.h"
#include "security/zero_buffer.h"
#include "storage/authentication_error.h"
#include "storage/cache_schema.h"
#include "storage/encoding.h"
#include "storage/key_file_lock.h"
#include "storage/meeting_payload_reader.h"
#include "storage/row_workers.h"
#include "storage/sqlite.h"

namespace elvarin::storage {

namespace json = core::json;
using security::SecureBytes;

namespace {

constexpr std::string_view kMeetingColumnsSql =
    "SELECT id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, folder_id, trashed_at "
    "FROM meetings";
constexpr std::string_view kListMeetings =
    "SELECT id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, folder_id, trashed_at "
    "FROM meetings ORDER BY started_at DESC, id DESC";
constexpr std::string_view kGetMeeting =
    "SELECT id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, folder_id, trashed_at "
    "FROM meetings WHERE id = ?1";
constexpr std::string_view kUpsertMeeting =
    "INSERT INTO meetings (id, started_at, ended_at, source, notes_mode, nonce, payload, flagged, folder_id, "
    "trashed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
    "started_at = excluded.started_at, ended_at = excluded.ended_at, source = excluded.source, "
    "notes_mode = excluded.notes_mode, nonce = excluded.nonce, payload = excluded.payload, "
    "flagged = excluded.flagged, folder_id = excluded.folder_id, trashed_at = excluded.trashed_at";

std::int64_t fence_value(const LocalGenerations& generations, std::string_view id) {
  const auto it = generations.find(id);
  return it == generations.end() ? 0 : it->second;
}

std::vector<std::byte> copy_of(std::span<const std::byte> bytes) { return {bytes.begin(), bytes.end()}; }

// Writes one meeting row through a prepared kUpsertMeeting and leaves the
// statement ready for the next row.
void run_upsert(sqlite::Statement& upsert, const MeetingColumns& c, std::span<const std::byte> nonce,
                std::span<const std::byte> ciphertext) {
  upsert.bind(1, std::string_view(c.id))
      .bind(2, std::string_view(c.started_at))
      .bind(3, std::string_view(c.ended_at))
      .bind(4, std::string_view(c.source))
      .bind(5, std::string_view(c.notes_mode))
      .bind(6, nonce)
      .bind(7, ciphertext)
      .bind(8, std::int64_t{c.flagged ? 1 : 0})
      .bind(9, c.folder_id)
      .bind(10, c.trashed_at);
  upsert.run();
  upsert.reset();
}

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Zeros a decrypted payload when its reading ends, however it ends.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::span<std::byte> bytes) noexcept : bytes_(bytes) {}
  ~WipedOnExit() { security::zero_buffer(bytes_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::span<std::byte> bytes_;
};

std::string_view text_of(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The decryption buffers of one list: a thread takes one for a row and
// gives it back after, so each reuses a buffer instead of allocating (and
// faulting in) a payload-sized one per row. The lock is a leaf, held only
// to take or give.
class ScratchBuffers {
 public:
  explicit ScratchBuffers(std::size_t threads) { spare_.reserve(threads); }

  SecureBytes take() noexcept {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return SecureBytes();
    SecureBytes buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
  }

  // Past the threads it was made for, a buffer is dropped (and wiped)
  // rather than kept.
  void give(SecureBytes buffer) noexcept {
    std::lock_guard lock(mutex_);
    if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<SecureBytes> spare_;
};

// How many stored rows the key probe tries before calling the key wrong: a
// wrong key fails on every row, while one damaged row must not make the
// right key look wrong.
constexpr int kKeyProbeRows = 8;

}  // namespace

// One encrypted row waiting in a save_many chunk.
struct EncryptedMeetingStore::PreparedMeeting {
  MeetingColumns columns;
  std::vector<std::byte> nonce;
  std::vector<std::byte> ciphertext;
  Plaintext plaintext;  // for the decrypt cache
};

// A meeting row read inside a transaction; decrypted after it ends.
struct EncryptedMeetingStore::StoredMeetingRow {
  MeetingColumns columns;
  std::vector<std::byte> nonce;
  std::vector<std::byte> ciphertext;  // empty when served from the cache
  Plaintext plaintext;
  Content content;
};

EncryptedMeetingStore::~EncryptedMeetingStore() = default;

// --- connections and key ---

sqlite::Connection EncryptedMeetingStore::connect_path(const std::filesystem::path& file, bool read_only) const {
  std::optional<sqlite::Connection> connection;
  {
    // Every opening is serialised, so no connection of ours can open a file
    // between its private creation and the closing of that descriptor.
    std::lock_guard key(key_lock_);
    if (!read_only) create_private_file(file);
    connection.emplace(file, read_only ? sqlite::OpenMode::kReadOnly : sqlite::OpenMode::kReadWriteCreate,
                       busy_timeout_);
  }
  // A commit ends by deleting the rollback journal; only EXTRA syncs the
  // folder after that, so a power cut cannot bring the journal back to roll
  // a returned save back. No file format changes.
  // Run after the key lock is let go: it reads the schema, so it can wait on
  // a writer that is itself waiting for a reader who wants the key.
  connection->exec("PRAGMA synchronous = EXTRA");
  return std::move(*connection);
}

sqlite::Connection EncryptedMeetingStore::connect() {
  std::filesystem::path path;
  {
    std::lock_guard key(key_lock_);
    path = current_path_;
    if (recreate_after_wipe_) {
      sqlite::Connection connection = connect_path(current_path_, false);
      // The flag stays raised when this fails, so the next connection tries again.
      cache_schema::init_db(connection);
      recreate_after_wipe_ = false;
      return connection;
    }
  }
  return connect_path(path, false);
}

void EncryptedMeetingStore::ensure_content_ready() {
  {
    std::lock_guard key(key_lock_);
    if (wipe_pending_) throw core::RuntimeError(std::string(kWipePendingMessage));
    if (!migration_pending_) return;
  }
  std::lock_guard write(write_lock_);
  std::lock_guard key(key_lock_);
  if (wipe_pending_) throw core::RuntimeError(std::string(kWipePendingMessage));
  if (!migration_pending_) return;
  migration_pending_ = false;
  try {
    open_cache();
  } catch (const MigrationVaultUnavailable& failure) {
    migration_pending_ = true;
    std::rethrow_exception(failure.vault_failure());
  } catch (...) {
    migration_pending_ = true;
    throw;
  }
}

SecureBytes EncryptedMeetingStore::data_key() {
  std::lock_guard key(key_lock_);
  if (key_) return key_->clone();
  // Read, generate and store as one critical section across processes:
  // otherwise two could both find no key and the second would overwrite the
  // key the first one's rows are under.
  const KeyFileLock key_file(key_lock_path_);
  // A vault failure propagates from here and changes nothing: only an answer
  // that the entry does not exist means the key is gone.
  std::optional<SecureBytes> entry = vault_.get_secret(kDbKeySecretName);
  if (!entry) {
    sqlite::Connection connection = connect();
    if (has_local_rows(connection)) {
      // Rows written under a key that no longer exists can never be read.
      securely_delete_local_rows(connection);
      cache_reset_ = true;
    } else {
      connection.exec("DELETE FROM cache_migration");
    }
    SecureBytes fresh = security::random_secret(kKeyBytes);
    const SecureBytes text = base64_encode_secret(fresh.bytes());
    vault_.set_secret(kDbKeySecretName, text.text());
    key_ = std::move(fresh);
    key_checked_ = true;  // no row is left under another key
    return key_->clone();
  }
  std::optional<SecureBytes> decoded = base64_decode_strict(entry->text());
  if (!decoded) throw core::ValueError("Vault secret 'elvarin-db-key' is not valid base64");
  if (decoded->size() != kKeyBytes) {
    throw core::ValueError(
        fmt::format("Vault secret 'elvarin-db-key' must decode to 32 bytes, got {}", decoded->size()));
  }
  key_ = std::move(*decoded);
  return key_->clone();
}

SecureBytes EncryptedMeetingStore::write_key() {
  std::lock_guard lock(key_lock_);
  SecureBytes key = data_key();
  if (!key_checked_) {
    if (!key_matches_data(key)) throw DataKeyMismatchError(std::string(kKeyMismatchMessage));
    key_checked_ = true;
  }
  return key;
}

bool EncryptedMeetingStore::key_matches_data(const SecureBytes& key) {
  std::lock_guard lock(key_lock_);
  sqlite::Connection connection = connect();
  constexpr std::string_view kProbes[] = {
      "SELECT id, nonce, payload FROM meetings LIMIT ?1",
      "SELECT id, nonce, payload FROM folders LIMIT ?1",
      "SELECT id, nonce, payload FROM cache_migration LIMIT ?1",
  };
  int tried = 0;
  for (std::string_view probe : kProbes) {
    sqlite::Statement query = connection.prepare(probe);
    query.bind(1, std::int64_t{kKeyProbeRows});
    while (tried < kKeyProbeRows && query.step()) {
      ++tried;
      try {
        open_bytes(key, query.text(0), query.blob(1), query.blob(2));
        return true;
      } catch (const AuthenticationError&) {
      }
    }
  }
  return tried == 0;
}

void EncryptedMeetingStore::adopt_key(SecureBytes key) {
  std::lock_guard lock(key_lock_);
  key_ = std::move(key);
  key_checked_ = false;
}

void EncryptedMeetingStore::destroy_key() {
  std::lock_guard lock(key_lock_);
  // Forget the key first: it is gone for this store even when the vault
  // refuses the deletion.
  key_.reset();
  key_checked_ = false;
  const KeyFileLock key_file(key_lock_path_);
  vault_.delete_secret(kDbKeySecretName);
}

// --- cipher ---

EncryptedMeetingStore::Sealed EncryptedMeetingStore::seal(const SecureBytes& key, std::string_view row_id,
                                                          const json::Value& payload) {
  const SecureBytes plain = serialize_payload(payload);
  return seal_bytes(key, row_id, plain.text());
}

EncryptedMeetingStore::Sealed EncryptedMeetingStore::seal_bytes(const SecureBytes& key, std::string_view row_id,
                                                                std::string_view plaintext) {
  Sealed out;
  out.nonce = security::random_bytes(kNonceBytes);
  out.ciphertext = security::aes_gcm_seal(key.bytes(), out.nonce, row_id, plaintext);
  return out;
}

SecureBytes EncryptedMeetingStore::open_bytes(const SecureBytes& key, std::string_view row_id,
                                              std::span<const std::byte> nonce, std::span<const std::byte> ciphertext) {
  {
    std::lock_guard counter(counter_lock_);
    ++decrypt_count_;
  }
  std::optional<SecureBytes> plain = security::aes_gcm_open(key.bytes(), nonce, row_id, ciphertext);
  if (!plain) throw AuthenticationError();
  return std::move(*plain);
}

std::span<std::byte> EncryptedMeetingStore::open_into(const SecureBytes& key, std::string_view row_id,
                                                      std::span<const std::byte> nonce,
                                                      std::span<const std::byte> ciphertext, SecureBytes& buffer) {
  {
    std::lock_guard counter(counter_lock_);
    ++decrypt_count_;
  }
  if (ciphertext.size() < security::kAesGcmTagBytes) throw AuthenticationError();
  const std::size_t size = ciphertext.size() - security::kAesGcmTagBytes;
  if (buffer.size() < size) buffer = SecureBytes(static_cast<std::int64_t>(size));
  const std::span<std::byte> plain = buffer.bytes().first(size);
  if (!security::aes_gcm_open_into(key.bytes(), nonce, row_id, ciphertext, plain)) throw AuthenticationError();
  return plain;
}

json::Value EncryptedMeetingStore::open(const SecureBytes& key, std::string_view row_id,
                                        std::span<const std::byte> nonce, std::span<const std::byte> ciphertext) {
  const SecureBytes plain = open_bytes(key, row_id, nonce, ciphertext);
  return parse_payload(plain.text());
}

// --- decrypt cache ---

std::uint64_t EncryptedMeetingStore::cache_epoch() {
  std::lock_guard cache(cache_lock_);
  return cache_epoch_;
}

void EncryptedMeetingStore::clear_decrypt_cache() {
  std::lock_guard cache(cache_lock_);
  cache_.clear();
  ++cache_epoch_;
}

void EncryptedMeetingStore::cache_if_epoch(std::uint64_t epoch, const std::string& meeting_id,
                                           std::vector<std::byte> nonce, Plaintext plaintext) {
  std::lock_guard cache(cache_lock_);
  // A save that overlapped a clear must not bring back pre-clear plaintext.
  if (epoch != cache_epoch_) return;
  cache_.insert_or_assign(meeting_id, CacheEntry{std::move(nonce), std::move(plaintext), nullptr});
}

EncryptedMeetingStore::StoredMeetingRow EncryptedMeetingStore::fetch_meeting_row(sqlite::Statement& row,
                                                                                 bool use_cache) {
  StoredMeetingRow out;
  out.columns = MeetingColumns{std::string(row.text(0)), std::string(row.text(1)), std::string(row.text(2)),
                               std::string(row.text(3)), std::string(row.text(4)), row.integer(7) != 0,
                               row.optional_text(8),     row.optional_text(9)};
  out.nonce = copy_of(row.blob(5));
  if (use_cache) {
    std::lock_guard cache(cache_lock_);
    const auto it = cache_.find(out.columns.id);
    if (it != cache_.end() && same_bytes(it->second.nonce, out.nonce)) {
      out.plaintext = it->second.plaintext;
      out.content = it->second.content;
    }
  }
  if (!out.plaintext && !out.content) out.ciphertext = copy_of(row.blob(6));
  return out;
}

core::Meeting EncryptedMeetingStore::resolve_meeting_row(const SecureBytes* key, StoredMeetingRow& row, bool use_cache,
                                                         SecureBytes* scratch) {
  if (!row.content) {
    const bool decrypted = !row.plaintext;
    const std::uint64_t epoch = decrypted && use_cache ? cache_epoch() : 0;
    // A decrypted payload lives only while it is read: in the caller's
    // buffer, reused from row to row, instead of a fresh one per row.
    SecureBytes own;
    std::span<std::byte> plain;
    if (decrypted) {
      SecureBytes loaded;
      if (key == nullptr) {
        loaded = data_key();
        key = &loaded;
      }
      plain = open_into(*key, row.columns.id, row.nonce, row.ciphertext, scratch != nullptr ? *scratch : own);
    }
    const WipedOnExit wiped(plain);
    Content content;
    try {
      content = std::make_shared<const DecryptedContent>(
          read_meeting_content(decrypted ? text_of(plain) : row.plaintext->text()));
    } catch (...) {
      // Cached as its bytes all the same: reading it again fails the same
      // way without decrypting it again.
      if (decrypted && use_cache) {
        std::lock_guard cache(cache_lock_);
        const auto it = cache_.find(row.columns.id);
        const bool matching = it != cache_.end() && same_bytes(it->second.nonce, row.nonce);
        if (!matching && epoch == cache_epoch_) {
          cache_.insert_or_assign(
              row.columns.id,
              CacheEntry{row.nonce, std::make_shared<const SecureBytes>(SecureBytes::copy_of(plain)), nullptr});
        }
      }
      throw;
    }
    if (use_cache) {
      std::lock_guard cache(cache_lock_);
      const auto it = cache_.find(row.columns.id);
      if (it != cache_.end() && same_bytes(it->second.nonce, row.nonce)) {
        // The same nonce holds the same payload: keep whichever content
        // came first, and let its bytes go.
        if (it->second.content) {
          content = it->second.content;
        } else {
          it->second.content = content;
          it->second.plaintext.reset();
        }
      } else if (decrypted && epoch == cache_epoch_) {
        cache_.insert_or_assign(row.columns.id, CacheEntry{row.nonce, nullptr, content});
      }
    }
    row.content = std::move(content);
    row.plaintext.reset();
  }
  return with_columns(row.content->meeting(), row.columns);
}

// --- meetings ---

EncryptedMeetingStore::PreparedMeeting EncryptedMeetingStore::prepare_meeting(const SecureBytes& key,
                                                                              const core::Meeting& meeting) {
  auto plaintext = std::make_shared<const SecureBytes>(serialize_payload(meeting_payload(meeting)));
  Sealed sealed = seal_bytes(key, meeting.id, plaintext->text());
  return PreparedMeeting{MeetingColumns::of(meeting), std::move(sealed.nonce), std::move(sealed.ciphertext),
                         std::move(plaintext)};
}

void EncryptedMeetingStore::write_meeting(sqlite::Connection& connection, const PreparedMeeting& row) {
  sqlite::Statement upsert = connection.prepare(kUpsertMeeting);
  run_upsert(upsert, row.columns, row.nonce, row.ciphertext);
}

bool EncryptedMeetingStore::save_meeting(const core::Meeting& meeting, const LocalGenerations* fence) {
  ensure_content_ready();
  const std::uint64_t epoch = cache_epoch();
  const SecureBytes key = write_key();
  PreparedMeeting row = prepare_meeting(key, meeting);
  std::lock_guard write(write_lock_);
  if (fence != nullptr && fence_value(generations_, meeting.id) != fence_value(*fence, meeting.id)) return false;
  {
    sqlite::Connection connection = connect();
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
    write_meeting(connection, row);
    transaction.commit();
  }
  if (fence == nullptr) ++generations_[meeting.id];
  cache_if_epoch(epoch, meeting.id, std::move(row.nonce), std::move(row.plaintext));
  return true;
}

void EncryptedMeetingStore::save(const core::Meeting& meeting) { save_meeting(meeting, nullptr); }

bool EncryptedMeetingStore::save_fenced(const core::Meeting& meeting, const LocalGenerations& fence) {
  return save_meeting(meeting, &fence);
}

void EncryptedMeetingStore::flush_chunk(std::vector<PreparedMeeting>& chunk, const LocalGenerations* fence,
                                        std::uint64_t epoch, std::vector<std::string>& refused) {
  if (chunk.empty()) return;
  std::vector<const PreparedMeeting*> written;
  {
    std::lock_guard write(write_lock_);
    sqlite::Connection connection = connect();
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
    std::vector<std::string> set_aside;
    // Compiled once per chunk: compiling the upsert costs more than running it.
    sqlite::Statement upsert = connection.prepare(kUpsertMeeting);
    for (const PreparedMeeting& row : chunk) {
      if (fence != nullptr && fence_value(generations_, row.columns.id) != fence_value(*fence, row.columns.id)) {
        set_aside.push_back(row.columns.id);
        continue;
      }
      run_upsert(upsert, row.columns, row.nonce, row.ciphertext);
      written.push_back(&row);
    }
    transaction.commit();
    refused.insert(refused.end(), set_aside.begin(), set_aside.end());
    for (const PreparedMeeting* row : written) cache_if_epoch(epoch, row->columns.id, row->nonce, row->plaintext);
  }
  chunk.clear();
}

std::vector<std::string> EncryptedMeetingStore::save_meetings(const MeetingSource& meetings,
                                                              const LocalGenerations* fence) {
  ensure_content_ready();
  const std::uint64_t epoch = cache_epoch();
  std::vector<std::string> refused;
  std::vector<PreparedMeeting> chunk;
  std::size_t chunk_bytes = 0;
  const auto flush = [&] {
    flush_chunk(chunk, fence, epoch, refused);
    chunk_bytes = 0;
  };
  while (std::optional<core::Meeting> meeting = meetings()) {
    PreparedMeeting row = prepare_meeting(write_key(), *meeting);
    const std::size_t size = row.ciphertext.size();
    if (!chunk.empty() && (chunk.size() >= kBulkMaxRows || chunk_bytes + size > kBulkMaxCiphertextBytes)) flush();
    chunk.push_back(std::move(row));
    chunk_bytes += size;
    if (chunk.size() >= kBulkMaxRows || chunk_bytes >= kBulkMaxCiphertextBytes) flush();
  }
  flush();
  return refused;
}

void EncryptedMeetingStore::save_many(const MeetingSource& meetings) { save_meetings(meetings, nullptr); }

std::vector<std::string> EncryptedMeetingStore::save_many_fenced(const MeetingSource& meetings,
                                                                 const LocalGenerations& fence) {
  return save_meetings(meetings, &fence);
}

std::optional<core::Meeting> EncryptedMeetingStore::get(std::string_view meeting_id) {
  ensure_content_ready();
  std::optional<StoredMeetingRow> row;
  {
    sqlite::Connection connection = connect();
    sqlite::Statement query = connection.prepare(kGetMeeting);
    query.bind(1, meeting_id);
    if (query.step()) row = fetch_meeting_row(query, true);
  }
  if (!row) {
    std::lock_guard cache(cache_lock_);
    if (const auto it = cache_.find(meeting_id); it != cache_.end()) cache_.erase(it);
    return std::nullopt;
  }
  return resolve_meeting_row(nullptr, *row, true);
}

std::vector<core::Meeting> EncryptedMeetingStore::list() {
  ensure_content_ready();
  enum class Outcome : std::uint8_t { kRead, kUnauthenticated, kUnreadable, kFailed };
  struct Listed {
    StoredMeetingRow row;
    const SecureBytes* key = nullptr;  // set before the row is handed over
    std::optional<core::Meeting> meeting;
    Outcome outcome = Outcome::kRead;
    std::exception_ptr failure;
  };
  std::vector<Listed> listed;
  std::optional<SecureBytes> key;
  const unsigned threads = most_row_threads();
  ScratchBuffers scratch(threads);
  const auto resolve = [&](std::size_t i) noexcept {
    Listed& item = listed[i];
    SecureBytes buffer = scratch.take();
    // The server holds every meeting, so one unreadable row is left out
    // (for the sync's prune by id) rather than hiding all the others.
    try {
      item.meeting = resolve_meeting_row(item.key, item.row, true, &buffer);
    } catch (const AuthenticationError&) {
      item.outcome = Outcome::kUnauthenticated;
    } catch (const core::ValueError&) {
      item.outcome = Outcome::kUnreadable;
    } catch (const core::KeyError&) {
      item.outcome = Outcome::kUnreadable;
    } catch (...) {
      item.outcome = Outcome::kFailed;
      item.failure = std::current_exception();
    }
    scratch.give(std::move(buffer));
    // Freed now, not at the end: the next rows' records reuse the memory.
    // (Assigning {} would keep the capacity.)
    std::vector<std::byte>().swap(item.row.ciphertext);
  };
  std::size_t count = 0;
  {
    sqlite::Connection connection = connect();
    sqlite::Transaction transaction(connection);
    // Counted in the same read, so the rows never outgrow their places
    // while they are being opened.
    {
      sqlite::Statement counted = connection.prepare("SELECT count(*) FROM meetings");
      if (counted.step()) listed.resize(static_cast<std::size_t>(counted.integer(0)));
    }
    // Rows open and decode apart from each other, so a large list opens
    // the rows already read on a few threads while it reads the rest.
    RowPipeline pipeline(threads, resolve);
    std::size_t pipelined = listed.size();
    std::uint64_t payload_bytes = 0;
    sqlite::Statement query = connection.prepare(kListMeetings);
    while (query.step()) {
      if (count == listed.size()) {
        pipeline.finish();
        pipelined = count;
        listed.emplace_back();
      }
      Listed& item = listed[count];
      item.row = fetch_meeting_row(query, true);
      if (!item.row.content && !item.row.plaintext && !key) key = data_key();
      item.key = key ? &*key : nullptr;
      payload_bytes += item.row.ciphertext.size();
      ++count;
      if (count <= pipelined) pipeline.publish(count, payload_bytes);
    }
    transaction.commit();
    pipeline.finish();
    for (std::size_t i = std::min(pipelined, count); i < count; ++i) resolve(i);
  }
  listed.resize(count);
  std::vector<core::Meeting> meetings;
  meetings.reserve(listed.size());
  std::uint64_t skipped = 0;
  std::size_t unauthenticated = 0;
  for (Listed& item : listed) {
    if (item.outcome == Outcome::kFailed) std::rethrow_exception(item.failure);
    if (item.outcome == Outcome::kRead) {
      meetings.push_back(std::move(*item.meeting));
      continue;
    }
    ++skipped;
    if (item.outcome == Outcome::kUnauthenticated) ++unauthenticated;
  }
  // No row opening is a wrong key, not a cache of damaged rows: an empty
  // list would pass for an empty account.
  if (!listed.empty() && unauthenticated == listed.size()) {
    std::lock_guard lock(key_lock_);
    if (!key_checked_) {
      if (!key_matches_data(*key)) throw DataKeyMismatchError(std::string(kKeyMismatchListMessage));
      key_checked_ = true;
    }
  }
  if (skipped > 0) {
    {
      std::lock_guard counter(counter_lock_);
      unreadable_skipped_ += skipped;
    }
    core::diagnostics::log_event("cache.unreadable_skipped", {{"count", skipped}});
  }
  // Keep only what this list read, so the cache never outgrows the table.
  std::lock_guard cache(cache_lock_);
  std::map<std::string_view, std::span<const std::byte>> seen;
  for (const Listed& item : listed) {
    if (item.outcome == Outcome::kRead) seen.emplace(item.row.columns.id, item.row.nonce);
  }
  for (auto it = cache_.begin(); it != cache_.end();) {
    const auto match = seen.find(it->first);
    if (match == seen.end() || !same_bytes(match->second, it->second.nonce)) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
  return meetings;
}

std::vector<std::string> EncryptedMeetingStore::meeting_ids() {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  sqlite::Statement query = connection.prepare("SELECT id FROM meetings ORDER BY id");
  std::vector<std::string> ids;
  while (query.step()) ids.emplace_back(query.text(0));
  return ids;
}

void EncryptedMeetingStore::delete_meeting(std::string_view meeting_id) {
  ensure_content_ready();
  {
    sqlite::Connection connection = connect();
    sqlite::Statement remove = connection.prepare("DELETE FROM meetings WHERE id = ?1");
    remove.bind(1, meeting_id).run();
  }
  clear_decrypt_cache();
}

void EncryptedMeetingStore::set_flagged(std::string_view meeting_id, bool flagged) {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  sqlite::Statement update = connection.prepare("UPDATE meetings SET flagged = ?2 WHERE id = ?1");
  update.bind(1, meeting_id).bind(2, std::int64_t{flagged ? 1 : 0}).run();
}

void EncryptedMeetingStore::set_folder(std::string_view meeting_id, const std::optional<std::string>& folder_id) {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  sqlite::Statement update = connection.prepare("UPDATE meetings SET folder_id = ?2 WHERE id = ?1");
  update.bind(1, meeting_id).bind(2, folder_id).run();
}

void EncryptedMeetingStore::set_trashed(std::string_view meeting_id, const std::optional<std::string>& trashed_at) {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  sqlite::Statement update = connection.prepare("UPDATE meetings SET trashed_at = ?2 WHERE id = ?1");
  update.bind(1, meeting_id).bind(2, trashed_at).run();
}

// --- fence ---

LocalGenerations EncryptedMeetingStore::local_generation_snapshot() {
  std::lock_guard write(write_lock_);
  return generations_;
}

PruneResult EncryptedMeetingStore::prune_missing_meetings_if_generation_matches(
    const std::set<std::string>& present_ids, const LocalGenerations& fence) {
  ensure_content_ready();
  PruneResult result;
  {
    std::lock_guard write(write_lock_);
    sqlite::Connection connection = connect();
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
    std::vector<std::string> absent;
    {
      sqlite::Statement query = connection.prepare("SELECT id FROM meetings");
      while (query.step()) {
        std::string id(query.text(0));
        if (!present_ids.contains(id)) absent.push_back(std::move(id));
      }
    }
    sqlite::Statement remove = connection.prepare("DELETE FROM meetings WHERE id = ?1");
    for (std::string& id : absent) {
      if (fence_value(generations_, id) != fence_value(fence, id)) {
        result.retained.push_back(std::move(id));
        continue;
      }
      remove.bind(1, std::string_view(id)).run();
      remove.reset();
      result.deleted.push_back(std::move(id));
    }
    transaction.commit();
  }
  if (!result.deleted.empty()) clear_decrypt_cache();
  return result;
}

// --- probes ---

void EncryptedMeetingStore::verify_readable() {
  ensure_content_ready();
  verify_readable_now();
}

void EncryptedMeetingStore::verify_readable_now() {
  const SecureBytes key = data_key();
  sqlite::Connection connection = connect();
  sqlite::Transaction transaction(connection);
  cache_schema::require_quick_check(connection);
  {
    sqlite::Statement query = connection.prepare(kMeetingColumnsSql);
    while (query.step()) {
      StoredMeetingRow row = fetch_meeting_row(query, false);
      resolve_meeting_row(&key, row, false);
    }
  }
  {
    sqlite::Statement query = connection.prepare("SELECT id, created_at, nonce, payload FROM folders");
    while (query.step()) {
      folder_from_payload(open(key, query.text(0), query.blob(2), query.blob(3)), std::string(query.text(0)),
                          std::string(query.text(1)));
    }
  }
  {
    sqlite::Statement query = connection.prepare("SELECT id, nonce, payload FROM cache_migration");
    while (query.step()) {
      const json::Value receipt = open(key, query.text(0), query.blob(1), query.blob(2));
      const auto digest = receipt.find("legacy_digest");
      if (digest == receipt.end() || !digest->is_string()) throw core::RuntimeError("Invalid migration receipt.");
    }
  }
  transaction.commit();
}

bool EncryptedMeetingStore::verify_key_matches_data() {
  ensure_content_ready();
  std::lock_guard lock(key_lock_);
  const SecureBytes key = data_key();
  if (!key_matches_data(key)) return false;
  key_checked_ = true;
  return true;
}

bool EncryptedMeetingStore::has_local_rows(sqlite::Connection& connection) {
  sqlite::Statement query =
      connection.prepare("SELECT EXISTS (SELECT 1 FROM meetings) OR EXISTS (SELECT 1 FROM folders)");
  return query.step() && query.integer(0) != 0;
}

bool EncryptedMeetingStore::has_local_data() {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  return has_local_rows(connection);
}

bool EncryptedMeetingStore::consume_cache_reset() {
  std::lock_guard key(key_lock_);
  return std::exchange(cache_reset_, false);
}

std::filesystem::path EncryptedMeetingStore::db_path() const { return active_path_; }

std::optional<std::filesystem::path> EncryptedMeetingStore::quarantined_database_path() const {
  std::lock_guard key(key_lock_);
  return quarantined_path_;
}

std::uint64_t EncryptedMeetingStore::decrypt_count() const {
  std::lock_guard counter(counter_lock_);
  return decrypt_count_;
}

std::uint64_t EncryptedMeetingStore::unreadable_skipped_count() const {
  std::lock_guard counter(counter_lock_);
  return unreadable_skipped_;
}

}  // namespace elvarin::storage
