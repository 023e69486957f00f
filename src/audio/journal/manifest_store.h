// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio/journal/journal_cipher.h"
#include "audio/journal/journal_deadline.h"
#include "audio/journal/journal_file_system.h"
#include "audio/journal/ranked_mutex.h"
#include "audio/samples.h"
#include "core/clock.h"
#include "core/json/json.h"
#include "security/key_vault.h"
#include "security/secure_bytes.h"

namespace elvarin::audio {

class JournalRoot;
class RecordingFolder;

// The name messages give the credential store in.
inline constexpr std::string_view kCredentialStoreName = "Windows Credential Manager";

// The recording journal's manifest codec and keys: the encrypted manifest's
// atomic write and authenticated read, and the loading and creation of the
// shared manifest key and of each recording's audio key. Held by the
// journal manager, which owns the vault, the data folder and these locks.
//
// Lock order: the key lock is never taken while the manifest lock is held
// (the manifest key is loaded before the manifest lock is taken).
// Thread: any thread.
class ManifestStore {
 public:
  ManifestStore(std::filesystem::path data_folder, security::KeyVault& vault,
                JournalFileSystem& fs = system_journal_file_system(),
                const core::MonotonicClock& clock = core::system_monotonic_clock(),
                core::Sleeper& sleeper = core::system_sleeper());

  // Encrypts and atomically installs the manifest of its "recording_id"
  // (whose folder must exist). The rename is retried on transient sharing
  // failures within `retry_budget` (2.0 s by default).
  void write_manifest(const core::json::Value& manifest, const Deadline& deadline = std::nullopt,
                      std::optional<Seconds> retry_budget = std::nullopt);
  // The validated manifest (RecordingCorruptError with a fixed text for
  // any fault).
  core::json::Value read_manifest(const std::string& recording_id);
  // The same inside a journal root held open already (a listing's).
  core::json::Value read_manifest(const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id);
  // The same from the recording's folder held open already.
  core::json::Value read_manifest(const RecordingFolder& folder, const std::string& recording_id);
  // The same, or none when the folder holds no manifest (an orphan): the
  // listing's read, whose open is its test for the manifest.
  std::optional<core::json::Value> read_manifest_if_present(const RecordingFolder& folder,
                                                            const std::string& recording_id);

  // The manifest key (cached once loaded); none when absent and not created.
  std::optional<security::SecureBytes> data_key(bool create);
  // Forgets the cached manifest key (after a full purge deleted it).
  void forget_data_key();
  // The recording's audio key, read from the vault at every call.
  std::optional<security::SecureBytes> recording_key(const std::string& recording_id, bool create);

  // Serialises every manifest read and write of this store.
  RankedRecursiveMutex& manifest_lock() noexcept { return manifest_lock_; }

 private:
  // A null root: opened from the data folder.
  core::json::Value read_manifest_in(const std::shared_ptr<const JournalRoot>& root, const std::string& recording_id);
  core::json::Value read_manifest_from(const RecordingFolder& folder, const std::string& recording_id);
  // None only when `missing_ok` and the manifest is absent.
  std::optional<core::json::Value> read_manifest_from(const RecordingFolder& folder, const std::string& recording_id,
                                                      bool missing_ok);
  // Loads (or with `create` makes) the manifest key and its opener; false
  // when it is absent and not created. Needs the key lock.
  bool load_data_key_locked(bool create);

  std::filesystem::path data_folder_;
  security::KeyVault& vault_;
  JournalFileSystem& fs_;
  const core::MonotonicClock& clock_;
  core::Sleeper& sleeper_;

  RankedRecursiveMutex key_lock_{lock_rank::kManifestKey};
  std::optional<security::SecureBytes> data_key_;  // guarded by key_lock_
  // Opens every manifest under data_key_, so a read builds no key schedule
  // of its own; guarded by key_lock_.
  std::optional<JournalOpener> manifest_opener_;
  RankedRecursiveMutex manifest_lock_{lock_rank::kManifest};
};

}  // namespace elvarin::audio
