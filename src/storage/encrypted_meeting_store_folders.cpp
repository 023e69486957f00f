// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Folder and sync-marker operations of the encrypted meeting store.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <tuple>

#include "core/error.h"
#include "core/sha256.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "storage/authentication_error.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/sqlite.h"

namespace elvarin::storage {

namespace json = core::json;
using security::SecureBytes;

namespace {

// Keyed on id, so a known folder keeps its row and has its other three columns replaced together.
// The nonce and payload must change as a pair, since a ciphertext opens only with the nonce it was
// sealed with.
constexpr std::string_view kUpsertFolder =
    "INSERT INTO folders (id, created_at, nonce, payload) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(id) DO UPDATE SET "
    "created_at = excluded.created_at, nonce = excluded.nonce, payload = excluded.payload";
constexpr std::string_view kGetFolder = "SELECT id, created_at, nonce, payload FROM folders WHERE id = ?1";

// Folder repair has a single row per account for both of its states, so marking one state
// overwrites the other. Title repair and its progress use separate rows: their prefixes differ
// right after "v1" (":" against "-progress:"), so the ids cannot coincide.
constexpr std::string_view kFolderRepairPrefix = "sealed-folder-repair-v1:";
constexpr std::string_view kTitleRepairPrefix = "sealed-title-repair-v1:";
constexpr std::string_view kTitleProgressPrefix = "sealed-title-repair-v1-progress:";

// Row ids are stored unencrypted, so the account id goes in only as its SHA-256 hex digest. The
// same account gives the same id, which is how a later read finds the marker.
std::string marker_key(std::string_view prefix, std::string_view account_id) {
  return std::string(prefix) + core::sha256_hex(account_id);
}

// Strict on type: a missing member, a number such as 1 or the string "true" all count as false,
// and nothing is thrown.
bool member_is_true(const json::Value& payload, std::string_view key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

// ISO-8601 UTC with a +00:00 offset; microseconds only when not zero.
std::string iso_utc(std::chrono::system_clock::time_point now) {
  // Floor, not truncation, keeps the fraction between 0 and 999999 for times before 1970 too:
  // -0.25 s gives second -1 and fraction 750000.
  const auto micros = std::chrono::floor<std::chrono::microseconds>(now);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  const auto fraction = (micros - seconds).count();
  const std::time_t stamp = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  // Fills the local struct instead of the static one gmtime shares, so concurrent callers cannot
  // overwrite each other's fields.
  gmtime_r(&stamp, &utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                                utc.tm_hour, utc.tm_min, utc.tm_sec);
  // Padded to six digits so that 42 microseconds reads ".000042"; a time 1.5 s after the epoch
  // becomes "1970-01-01T00:00:01.500000+00:00".
  if (fraction != 0) out += fmt::format(".{:06}", fraction);
  return out + "+00:00";
}

// The failures that mean a stored payload cannot be read back: a wrong tag,
// bytes that are not a JSON object, or members of the wrong shape.
template <class Read>
auto readable_or_none(Read&& read) -> std::optional<decltype(read())> {
  // Other exception types pass through to the caller. When the callable itself returns an
  // optional, as read_marker does, the result nests: an empty outer value means unreadable, an
  // empty inner one means there is no such row.
  try {
    return read();
  } catch (const AuthenticationError&) {
  } catch (const core::ValueError&) {
  } catch (const core::KeyError&) {
  }
  return std::nullopt;
}

}  // namespace

// All or nothing: one row that fails to decrypt or decode throws out of the loop, and no partial
// list is returned.
std::vector<core::Folder> EncryptedMeetingStore::list_folders() {
  ensure_content_ready();
  // Fetched before the connection opens, so the vault is not waited on in the middle of a read.
  const SecureBytes key = data_key();
  std::vector<core::Folder> folders;
  {
    sqlite::Connection connection = connect();
    sqlite::Statement query = connection.prepare("SELECT id, created_at, nonce, payload FROM folders");
    while (query.step()) {
      folders.push_back(folder_from_payload(open(key, query.text(0), query.blob(2), query.blob(3)),
                                            std::string(query.text(0)), std::string(query.text(1))));
    }
  }
  // The case-folded name is computed once per folder here instead of in every comparison. The
  // connection is already closed by now, so sorting holds up no other user of the database.
  std::vector<std::pair<std::u32string, core::Folder>> keyed;
  keyed.reserve(folders.size());
  for (core::Folder& folder : folders) {
    keyed.emplace_back(core::unicode::casefold(core::unicode::decode_lenient(folder.name)), std::move(folder));
  }
  // Names that differ only in case, such as "Work" and "work", tie and fall back to created_at,
  // then to the unique id, which makes the order the same on every call. Timestamps compare as
  // text; "+" sorts before ".", so a whole second precedes the same second with a fraction.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.created_at, a.second.id) < std::tie(b.first, b.second.created_at, b.second.id);
  });
  folders.clear();
  for (auto& [name, folder] : keyed) folders.push_back(std::move(folder));
  return folders;
}

// An empty result means only that no row has this id; a row that cannot be read throws instead.
std::optional<core::Folder> EncryptedMeetingStore::get_folder(std::string_view folder_id) {
  ensure_content_ready();
  const SecureBytes key = data_key();
  sqlite::Connection connection = connect();
  sqlite::Statement query = connection.prepare(kGetFolder);
  query.bind(1, folder_id);
  if (!query.step()) return std::nullopt;
  return folder_from_payload(open(key, query.text(0), query.blob(2), query.blob(3)), std::string(query.text(0)),
                             std::string(query.text(1)));
}

// Decrypts nothing, so folders whose payload cannot be read are listed as well.
std::vector<std::string> EncryptedMeetingStore::folder_ids() {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  sqlite::Statement query = connection.prepare("SELECT id FROM folders ORDER BY id");
  std::vector<std::string> ids;
  while (query.step()) ids.emplace_back(query.text(0));
  return ids;
}

core::Folder EncryptedMeetingStore::create_folder(std::string_view name) {
  ensure_content_ready();
  // The id has to exist before sealing, because it is bound into the ciphertext as associated
  // data.
  core::Folder folder{core::uuid7(), std::string(name), iso_utc(clock_.now()), std::nullopt, std::nullopt};
  const Sealed sealed = seal(write_key(), folder.id, folder_payload(folder));
  sqlite::Connection connection = connect();
  // A plain insert, unlike the upsert used for saving: an id already present makes it fail instead
  // of overwriting that folder.
  sqlite::Statement insert =
      connection.prepare("INSERT INTO folders (id, created_at, nonce, payload) VALUES (?1, ?2, ?3, ?4)");
  insert.bind(1, std::string_view(folder.id))
      .bind(2, std::string_view(folder.created_at))
      .bind(3, std::span<const std::byte>(sealed.nonce))
      .bind(4, std::span<const std::byte>(sealed.ciphertext))
      .run();
  return folder;
}

namespace {

// Runs on the caller's connection, so it joins a transaction the caller has open. The ciphertext
// must have been sealed under this folder's id, or the row will not open again.
void upsert_folder(sqlite::Connection& connection, const core::Folder& folder, std::span<const std::byte> nonce,
                   std::span<const std::byte> ciphertext) {
  sqlite::Statement upsert = connection.prepare(kUpsertFolder);
  upsert.bind(1, std::string_view(folder.id))
      .bind(2, std::string_view(folder.created_at))
      .bind(3, nonce)
      .bind(4, ciphertext)
      .run();
}

}  // namespace

// Overwrites unconditionally: the stored row is not read and revisions are not compared.
void EncryptedMeetingStore::save_folder(const core::Folder& folder) {
  ensure_content_ready();
  const Sealed sealed = seal(write_key(), folder.id, folder_payload(folder));
  sqlite::Connection connection = connect();
  upsert_folder(connection, folder, sealed.nonce, sealed.ciphertext);
}

bool EncryptedMeetingStore::save_folder_if_newer(const core::Folder& folder, bool recover_corrupt) {
  ensure_content_ready();
  // The key and the new ciphertext come first: nothing slow, and no second
  // connection, runs while this one holds SQLite's write lock.
  const SecureBytes key = write_key();
  const Sealed sealed = seal(key, folder.id, folder_payload(folder));
  sqlite::Connection connection = connect();
  // Takes the write lock before the read, so no other connection can change the stored revision
  // between the comparison and the upsert.
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
  {
    sqlite::Statement query = connection.prepare(kGetFolder);
    query.bind(1, std::string_view(folder.id));
    if (query.step()) {
      // Stays empty when the stored folder has no revision, or when it is unreadable and
      // recover_corrupt is set; either way the row is then overwritten. Without recover_corrupt
      // the exception leaves before anything is written.
      std::optional<std::int64_t> stored_revision;
      try {
        stored_revision = folder_from_payload(open(key, query.text(0), query.blob(2), query.blob(3)),
                                              std::string(query.text(0)), std::string(query.text(1)))
                              .name_revision;
      } catch (const AuthenticationError&) {
        if (!recover_corrupt) throw;
      } catch (const core::ValueError&) {
        if (!recover_corrupt) throw;
      } catch (const core::KeyError&) {
        if (!recover_corrupt) throw;
      }
      // With 5 stored, an incoming 6 is written, while 5, 4 or no revision is refused. Equal
      // counts as not newer, so repeating the same save changes nothing.
      if (stored_revision && (!folder.name_revision || *folder.name_revision <= *stored_revision)) return false;
    }
  }
  upsert_folder(connection, folder, sealed.nonce, sealed.ciphertext);
  transaction.commit();
  return true;
}

// The name exists only inside the ciphertext, so a rename decrypts the folder, changes that one
// member and seals the whole again under a fresh nonce. The immediate transaction keeps another
// writer from changing the row in between.
void EncryptedMeetingStore::rename_folder(std::string_view folder_id, std::string_view name) {
  ensure_content_ready();
  const SecureBytes key = write_key();
  sqlite::Connection connection = connect();
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
  std::optional<core::Folder> folder;
  {
    sqlite::Statement query = connection.prepare(kGetFolder);
    query.bind(1, folder_id);
    // Renaming an unknown folder is a silent no-op.
    if (!query.step()) return;
    folder = folder_from_payload(open(key, query.text(0), query.blob(2), query.blob(3)), std::string(query.text(0)),
                                 std::string(query.text(1)));
  }
  // Only the name changes; name_revision goes into the new payload as it was read.
  folder->name = std::string(name);
  const Sealed sealed = seal(key, folder->id, folder_payload(*folder));
  sqlite::Statement update = connection.prepare("UPDATE folders SET nonce = ?2, payload = ?3 WHERE id = ?1");
  update.bind(1, folder_id)
      .bind(2, std::span<const std::byte>(sealed.nonce))
      .bind(3, std::span<const std::byte>(sealed.ciphertext))
      .run();
  transaction.commit();
}

void EncryptedMeetingStore::delete_folder(std::string_view folder_id) {
  ensure_content_ready();
  sqlite::Connection connection = connect();
  // Both statements commit together, so no meeting is left pointing at a removed folder. Neither
  // needs the data key, so an unreadable folder can be deleted too.
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::kImmediate);
  connection.prepare("UPDATE meetings SET folder_id = NULL WHERE folder_id = ?1").bind(1, folder_id).run();
  connection.prepare("DELETE FROM folders WHERE id = ?1").bind(1, folder_id).run();
  transaction.commit();
}

// --- markers ---

void EncryptedMeetingStore::write_marker(std::string_view row_id, const json::Value& payload) {
  ensure_content_ready();
  // The row id is bound in as associated data, so a marker copied to another account's row would
  // fail authentication.
  const Sealed sealed = seal(write_key(), row_id, payload);
  sqlite::Connection connection = connect();
  connection.prepare("INSERT OR REPLACE INTO sync_metadata (id, nonce, payload) VALUES (?1, ?2, ?3)")
      .bind(1, row_id)
      .bind(2, std::span<const std::byte>(sealed.nonce))
      .bind(3, std::span<const std::byte>(sealed.ciphertext))
      .run();
}

std::optional<json::Value> EncryptedMeetingStore::read_marker(std::string_view row_id) {
  ensure_content_ready();
  const SecureBytes key = data_key();
  sqlite::Connection connection = connect();
  sqlite::Statement query = connection.prepare("SELECT id, nonce, payload FROM sync_metadata WHERE id = ?1");
  query.bind(1, row_id);
  if (!query.step()) return std::nullopt;
  // Throws when the row exists but cannot be read; the marker queries wrap this call in
  // readable_or_none to turn that into an answer.
  return open(key, query.text(0), query.blob(1), query.blob(2));
}

bool EncryptedMeetingStore::folder_repair_complete(std::string_view account_id) {
  const std::string row_id = marker_key(kFolderRepairPrefix, account_id);
  const auto payload = readable_or_none([&] { return read_marker(row_id); });
  // True only for a readable marker that says so; a missing or unreadable one, or one marked as
  // needing repair, gives false.
  return payload && *payload && member_is_true(**payload, "sealed_folder_repair_v1");
}

bool EncryptedMeetingStore::folder_repair_needed(std::string_view account_id) {
  const std::string row_id = marker_key(kFolderRepairPrefix, account_id);
  const auto payload = readable_or_none([&] { return read_marker(row_id); });
  if (!payload) return true;  // unreadable: the names may still be unresolved
  // No row gives false here and in folder_repair_complete, so an account never marked is neither
  // complete nor in need.
  return *payload && member_is_true(**payload, "repair_needed");
}

void EncryptedMeetingStore::mark_folder_repair_needed(std::string_view account_id) {
  write_marker(marker_key(kFolderRepairPrefix, account_id), json::Value{{"repair_needed", true}});
}

void EncryptedMeetingStore::mark_folder_repair_complete(std::string_view account_id) {
  write_marker(marker_key(kFolderRepairPrefix, account_id), json::Value{{"sealed_folder_repair_v1", true}});
}

bool EncryptedMeetingStore::title_repair_complete(std::string_view account_id) {
  const std::string row_id = marker_key(kTitleRepairPrefix, account_id);
  const auto payload = readable_or_none([&] { return read_marker(row_id); });
  return payload && *payload && member_is_true(**payload, "sealed_title_repair_v1");
}

void EncryptedMeetingStore::mark_title_repair_complete(std::string_view account_id) {
  write_marker(marker_key(kTitleRepairPrefix, account_id), json::Value{{"sealed_title_repair_v1", true}});
}

TitleRepairProgress EncryptedMeetingStore::title_repair_progress(std::string_view account_id) {
  const std::string row_id = marker_key(kTitleProgressPrefix, account_id);
  const auto payload = readable_or_none([&] { return read_marker(row_id); });
  // Missing and unreadable progress both read as empty, the same as a fresh start.
  if (!payload || !*payload) return {};
  const json::Value& value = **payload;
  const auto terminal = value.find("terminal");
  const auto attempts = value.find("attempts");
  if (terminal == value.end() || !terminal->is_array() || attempts == value.end() || !attempts->is_object()) {
    return {};
  }
  // Any malformed entry below returns an empty value instead of this one, so a partly parsed
  // progress never reaches the caller.
  TitleRepairProgress progress;
  for (const json::Value& id : *terminal) {
    if (!id.is_string()) return {};
    progress.terminal.insert(id.get<std::string>());
  }
  for (const auto& [id, count] : attempts->items()) {
    // Booleans are not counts, and a count of three or more is terminal.
    if (!count.is_number_integer()) return {};
    const std::int64_t n = count.get<std::int64_t>();
    // Leaves 1 and 2 as the accepted counts; a single 0 or 3 discards the whole progress, terminal
    // ids included.
    if (n <= 0 || n >= 3) return {};
    progress.attempts.emplace(id, n);
  }
  return progress;
}

void EncryptedMeetingStore::save_title_repair_progress(std::string_view account_id,
                                                       const TitleRepairProgress& progress) {
  // Created explicitly as an array, and attempts as an object, so that empty progress still has
  // the shape title_repair_progress checks for. Counts are stored unchecked; they must be 1 or 2
  // to be read back.
  json::Value terminal = json::Value::array();
  for (const std::string& id : progress.terminal) terminal.push_back(id);
  json::Value attempts = json::Value::object();
  for (const auto& [id, count] : progress.attempts) attempts[id] = count;
  json::Value payload = json::Value::object();
  payload["terminal"] = std::move(terminal);
  payload["attempts"] = std::move(attempts);
  write_marker(marker_key(kTitleProgressPrefix, account_id), payload);
}

}  // namespace elvarin::storage
