// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/meeting.h"
#include "core/sha256.h"
#include "security/aes_gcm.h"
#include "security/in_memory_vault.h"
#include "security/secure_random.h"
#include "storage/authentication_error.h"
#include "storage/encoding.h"
#include "storage/encrypted_meeting_store.h"
#include "storage/payload_codec.h"
#include "storage/sqlite.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace elvarin::storage {

// Every field but id, start and title is fixed, so tests can compare whole results. The end stays
// at 11:00 on 2026-03-01: a test that passes a later start gets a meeting that ends before it
// begins.
inline core::Meeting make_meeting(std::string id, std::string started_at = "2026-03-01T10:00:00Z",
                                  std::string title = "Quarterly planning") {
  core::Meeting meeting;
  meeting.id = std::move(id);
  meeting.title = std::move(title);
  meeting.started_at = std::move(started_at);
  meeting.ended_at = "2026-03-01T11:00:00Z";
  meeting.source = "microphone";
  meeting.notes_mode = "cloud";
  meeting.transcript.language = "en";
  meeting.transcript.duration = 60.0;
  meeting.transcript.segments.emplace_back("You", 0.0, 4.5, "Let us review the budget");
  return meeting;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// must tell them apart checks existence too.
inline std::string read_file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole content. The parent folder must already exist, since an ofstream does not
// create it.
inline void write_file_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Empty when the vault holds no key. A comparison with an earlier key therefore also counts a
// deleted key as changed.
inline std::string vault_text(security::KeyVault& vault) {
  auto entry = vault.get_secret(EncryptedMeetingStore::kDbKeySecretName);
  return entry ? std::string(entry->text()) : std::string();
}

// Precondition: the vault already holds a key in valid base64, since the decoded result is
// dereferenced directly.
inline security::SecureBytes vault_key(security::KeyVault& vault) { return *base64_decode_strict(vault_text(vault)); }

// A data folder, a vault and a fixed clock for one test.
class StoreFixture {
 public:
  // The clock starts at 2026-04-05 07:08:09, and quarantine names carry that time: tests expect
  // the suffix ".corrupt-20260405T070809Z". Changing it here means changing them as well.
  StoreFixture()
      : clock_(std::chrono::sys_days{std::chrono::year{2026} / 4 / 5} + std::chrono::hours{7} +
               std::chrono::minutes{8} + std::chrono::seconds{9}) {}

  // Without an argument the store uses the fixture's own vault; a test passes another to open the
  // same folder with different keys.
  std::unique_ptr<EncryptedMeetingStore> open(security::KeyVault* vault = nullptr) {
    return std::make_unique<EncryptedMeetingStore>(vault != nullptr ? *vault : vault_, dir_.path(), environment());
  }
  // Returned by value, so a test can set a short busy timeout or its own file layer on its copy
  // alone. The clock and sleeper are pointers into this fixture, which must outlive the stores
  // using them.
  StoreEnvironment environment() { return StoreEnvironment{&clock_, &sleeper_, nullptr}; }

  std::filesystem::path path(std::string_view name) const { return dir_.path() / std::string(name); }
  std::filesystem::path db() const { return path(EncryptedMeetingStore::kDatabaseFileName); }
  security::InMemoryVault& vault() { return vault_; }
  test_support::FakeWallClock& clock() { return clock_; }
  test_support::FakeSleeper& sleeper() { return sleeper_; }

 private:
  elvarin::test_support::TempDir dir_;
  security::InMemoryVault vault_;
  test_support::FakeWallClock clock_;
  test_support::FakeSleeper sleeper_;
};

// The id of a meeting read back, or "<none>", so a missing row fails the
// comparison instead of the test.
inline std::string id_of(const std::optional<core::Meeting>& meeting) { return meeting ? meeting->id : "<none>"; }

// Every file in the folder whose name contains `fragment`.
inline std::vector<std::string> files_containing(const std::filesystem::path& folder, std::string_view fragment) {
  std::vector<std::string> names;
  // Looks at this folder only, not below it, and in no set order. An empty fragment would match
  // every name.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(fragment) != std::string::npos) names.push_back(name);
  }
  return names;
}

inline void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  // Without an overwrite option the copy throws when a file already exists in the target, so each
  // run needs a fresh folder name.
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

inline std::int64_t count_rows(const std::filesystem::path& db, std::string_view select_count) {
  sqlite::Connection connection(db, sqlite::OpenMode::kReadOnly);
  sqlite::Statement query = connection.prepare(select_count);
  // A query that yields no row gives -1, which no real count can equal, so it is not mistaken for
  // zero rows.
  return query.step() ? query.integer(0) : -1;
}

}  // namespace elvarin::storage
