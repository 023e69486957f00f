// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/journal/manifest_store.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "audio/journal/journal_cipher.h"
#include "audio/journal/journal_diagnostics.h"
#include "audio/journal/journal_errors.h"
#include "audio/journal/journal_format.h"
#include "audio/journal/recording_folder.h"
#include "core/diagnostics/runtime_logging.h"
#include "security/zero_buffer.h"

namespace elvarin::audio {
namespace {

// Turns a recording's JSON manifest into a sealed file and back. A write seals the text under the
// shared manifest key, puts it in a randomly named temporary file, and renames that over the
// manifest once it is on disk. A read takes the file's bytes under the manifest lock, releases
// that lock, then takes the key lock to load the key, open the seal and parse the text. The cached
// key and the opener built from it change together under the key lock, and the key lock must not
// be taken inside the manifest lock.
constexpr unsigned char kManifestMagic[4] = {'E', 'L', 'M', 'F'};
constexpr Seconds kDefaultRetryBudget{2.0};

// The cause keeps the underlying failure attached while the message stays one of the fixed texts
// given by the callers.
[[noreturn]] void corrupt(std::string message, std::exception_ptr cause = nullptr) {
  RecordingCorruptError error(std::move(message));
  error.set_cause(std::move(cause));
  throw error;
}

std::string temporary_name() {
  std::byte random[8];
  fill_random(random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "." + std::string(kManifestFileName) + ".";
  for (const std::byte b : random) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7", so 8 random bytes make 16
    // characters.
    name.push_back(kHex[static_cast<unsigned>(b) >> 4]);
    name.push_back(kHex[static_cast<unsigned>(b) & 0xFu]);
  }
  return name + ".tmp";
}

std::chrono::steady_clock::duration as_duration(Seconds seconds) {
  // The cast is explicit because dropping a fraction of a tick is not an implicit conversion. With
  // a nanosecond clock 2.0 s becomes 2,000,000,000 ticks.
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(seconds);
}

// The recording's folder for a manifest: link refusals pass as they are; a
// missing folder is the caller's to name.
std::shared_ptr<const RecordingFolder> manifest_folder(const std::filesystem::path& data, const std::string& id,
                                                       JournalFileSystem& fs) {
  // The false means that no folder is created: a missing one raises an OSError with ENOENT.
  return RecordingFolder::open(data, id, false, fs);
}

}  // namespace

// The vault, file system, clock and sleeper are kept by reference and must outlive the store.
ManifestStore::ManifestStore(std::filesystem::path data_folder, security::KeyVault& vault, JournalFileSystem& fs,
                             const core::MonotonicClock& clock, core::Sleeper& sleeper)
    : data_folder_(std::move(data_folder)), vault_(vault), fs_(fs), clock_(clock), sleeper_(sleeper) {}

std::optional<security::SecureBytes> ManifestStore::data_key(bool create) {
  std::lock_guard lock(key_lock_);
  if (!load_data_key_locked(create)) return std::nullopt;
  // The caller gets its own copy, which stays usable after the lock is released and after
  // forget_data_key.
  return data_key_->clone();
}

bool ManifestStore::load_data_key_locked(bool create) {
  if (data_key_) {
    // The key can be cached without an opener, because a read that throws while opening drops only
    // the opener. It is rebuilt here without asking the vault.
    if (!manifest_opener_) manifest_opener_.emplace(data_key_->bytes());
    return true;
  }
  std::optional<security::SecureBytes> stored = vault_.get_secret(RECORDING_KEY_SECRET_NAME);
  if (!stored) {
    if (!create) return false;
    security::SecureBytes key(static_cast<std::int64_t>(kKeyBytes));
    fill_random(key.bytes());
    const security::SecureBytes text = encode_key_text(key.bytes());
    // The vault must hold the key before it is cached. If this throws, nothing is cached, so no
    // manifest gets sealed under a key that was not stored.
    vault_.set_secret(RECORDING_KEY_SECRET_NAME, text.text());
    manifest_opener_.emplace(key.bytes());
    data_key_ = std::move(key);
    return true;
  }
  std::optional<security::SecureBytes> key = decode_key_text(stored->text());
  // A stored key that cannot be decoded is an error even with `create`: replacing it would make
  // every manifest sealed under it unreadable.
  if (!key) corrupt("The secure recording key in " + std::string(kCredentialStoreName) + " is invalid.");
  if (key->size() != kKeyBytes) corrupt("The secure recording key has an invalid length.");
  // The opener is built before data_key_ is set, so if this throws the next call starts again from
  // the vault.
  manifest_opener_.emplace(key->bytes());
  data_key_ = std::move(*key);
  return true;
}

void ManifestStore::forget_data_key() {
  std::lock_guard lock(key_lock_);
  // The opener is built from the key, so both go together. The next load asks the vault again.
  manifest_opener_.reset();
  data_key_.reset();
}

std::optional<security::SecureBytes> ManifestStore::recording_key(const std::string& recording_id, bool create) {
  const std::string name = recording_key_secret_name(recording_id);
  std::optional<security::SecureBytes> stored = vault_.get_secret(name);
  if (!stored) {
    // Absence is reported as none, while a stored key that is malformed throws below, so a caller
    // can tell the two apart.
    if (!create) return std::nullopt;
    security::SecureBytes key(static_cast<std::int64_t>(kKeyBytes));
    fill_random(key.bytes());
    const security::SecureBytes text = encode_key_text(key.bytes());
    // The key is returned only after the vault has taken it, so audio is not encrypted under a key
    // that would be lost.
    vault_.set_secret(name, text.text());
    return key;
  }
  std::optional<security::SecureBytes> key = decode_key_text(stored->text());
  if (!key) corrupt("The secure key for this recording is invalid.");
  if (key->size() != kKeyBytes) corrupt("The secure key for this recording has an invalid length.");
  return key;
}

void ManifestStore::write_manifest(const core::json::Value& manifest, const Deadline& deadline,
                                   std::optional<Seconds> retry_budget) {
  // Checked before any work, so an expired deadline creates neither a key nor a file.
  check_deadline(clock_, deadline);
  const auto id_member = manifest.find("recording_id");
  if (id_member == manifest.end() || !id_member->is_string()) {
    throw core::ValueError("recording_id is not a safe identifier");
  }
  // The id selects the folder and also enters the associated data, so it is validated before
  // either use.
  const std::string recording_id = validated_id(id_member->get<std::string>(), "recording_id");
  // With `create` set this returns a key or throws, so the dereference is valid. It must stay
  // ahead of the manifest lock: the key lock has rank 30 and the manifest lock 40, and the reverse
  // order aborts in debug builds.
  const security::SecureBytes key = *data_key(true);

  std::byte nonce[kNonceBytes];
  // All manifests share one key, so each write needs a fresh nonce; repeating one under the same
  // key would break the encryption.
  fill_random(nonce);
  // The prefix starts as zeros and is filled in below, after the sealed bytes have been appended
  // behind it.
  std::vector<std::byte> file(kManifestPrefixBytes);
  {
    std::string json = manifest_json_text(manifest);
    try {
      const JournalCipher cipher(key.bytes());
      const std::vector<std::byte> sealed =
          cipher.seal(nonce, manifest_associated_data(recording_id), std::as_bytes(std::span(json)));
      file.insert(file.end(), sealed.begin(), sealed.end());
    } catch (...) {
      // The plain JSON is wiped on the failure path as well as after success.
      security::zero_buffer(json);
      throw;
    }
    security::zero_buffer(json);
  }
  // Layout: magic in bytes 0 to 3, version 1 in byte 4, zeros in 5 to 7, the nonce from byte 8,
  // and the sealed text after the prefix. read_manifest_from relies on the same offsets.
  std::memcpy(file.data(), kManifestMagic, 4);
  file[4] = std::byte{1};
  std::memcpy(file.data() + 8, nonce, kNonceBytes);
  // The reader refuses files above this same limit, so a larger one must not replace a readable
  // manifest.
  if (file.size() > kManifestMaxBytes) {
    throw RecordingStorageError("The secure recording manifest exceeded its safe size limit.");
  }

  const std::shared_ptr<const RecordingFolder> folder = manifest_folder(data_folder_, recording_id, fs_);
  const std::string temporary = temporary_name();
  // Holds a descriptor only while this function still has to close it; the handler at the end
  // closes whatever is left here.
  std::optional<int> fd;
  JournalLogContext context(kOwnerManifest, "sealed");
  try {
    DeadlineLock lock(manifest_lock_, clock_, deadline);
    // The folder was opened before the wait for the lock, so its identity is tested again now that
    // the lock is held.
    folder->verify_folders();
    // The result is ignored because a first write finds no manifest. The call matters for what it
    // refuses: a link, a non-regular file or a second hard link.
    folder->check_file_entry(kManifestFileName, "The secure recording manifest identity cannot be verified.");
    fd = folder->open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, false, "manifest_temporary");
    if (!fd) throw RecordingStorageError("The secure recording manifest could not be created.");
    (void)fs_.fchmod(*fd, 0600);
    write_all(fs_, *fd, file);
    // The data must reach the disk before the rename; otherwise a crash could leave the manifest's
    // name on a file with missing contents.
    if (fs_.fsync(*fd) != 0) core::raise_os_error("recording journal fsync failed", errno);
    folder->validate_open_file(temporary, *fd);
    const int written_fd = *fd;
    // Cleared before the close, so that a failure below does not close the same number twice; by
    // then it could belong to another thread's file.
    fd.reset();
    // A failed close counts as a failed write, and the old manifest stays in place because the
    // rename has not happened yet.
    if (const std::optional<int> failed = folder->close_file(written_fd, "manifest_temporary")) {
      core::raise_os_error("recording journal close failed", *failed);
    }

    folder->verify_folders();
    folder->check_file_entry(temporary, "The secure recording manifest identity cannot be verified.");
    folder->check_file_entry(kManifestFileName, "The secure recording manifest identity cannot be verified.");
    check_deadline(clock_, deadline);
    // One window covers both the rename and the reopening. If the rename's retries use 1.5 s of
    // the default 2.0 s, 0.5 s is left for the open.
    const auto window_end = clock_.now() + as_duration(retry_budget.value_or(kDefaultRetryBudget));
    retry_transient_sharing([&] { folder->rename_file(temporary, kManifestFileName); }, clock_, sleeper_, deadline,
                            window_end);

    folder->verify_folders();
    // Opening by the final name runs the folder's link and identity tests on the installed file. A
    // missing file is allowed here so that it gets its own message below.
    retry_transient_sharing([&] { fd = folder->open_file(kManifestFileName, O_RDONLY, true, "manifest_installed"); },
                            clock_, sleeper_, deadline, window_end);
    if (!fd) corrupt("The secure recording manifest disappeared after installation.");
    (void)fs_.fchmod(*fd, 0600);
    const int installed_fd = *fd;
    fd.reset();
    (void)folder->close_file(installed_fd, "manifest_installed");
    // Flushes the folder, since the rename is a change to the folder and not to the file.
    folder->sync();
  } catch (...) {
    if (fd) (void)folder->close_file(*fd, "cleanup_close");
    try {
      (void)folder->remove_file(temporary);
    } catch (const core::OSError& failure) {
      // A failed removal is only logged, so the exception that ended the write is the one
      // rethrown. After a completed rename the temporary name is gone and removal just returns
      // false.
      core::diagnostics::log_event("fd.lifecycle", {{"action", "close_failed"},
                                                    {"owner", kOwnerManifest},
                                                    {"stage", "manifest_temporary"},
                                                    {"errno", failure.errno_value()},
                                                    {"winerror", nullptr}});
    }
    throw;
  }
}

core::json::Value ManifestStore::read_manifest(const std::string& recording_id) {
  return read_manifest_in(nullptr, recording_id);
}

core::json::Value ManifestStore::read_manifest(const std::shared_ptr<const JournalRoot>& root,
                                               const std::string& recording_id) {
  return read_manifest_in(root, recording_id);
}

core::json::Value ManifestStore::read_manifest_in(const std::shared_ptr<const JournalRoot>& root,
                                                  const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  JournalLogContext context(kOwnerManifest, "sealed");
  std::shared_ptr<const RecordingFolder> folder;
  try {
    folder = root ? RecordingFolder::open(root, recording_id, false) : manifest_folder(data_folder_, recording_id, fs_);
  } catch (const core::OSError&) {
    // A missing folder arrives here as an OSError and becomes a corrupt-recording error with that
    // failure as its cause.
    corrupt("The secure recording manifest cannot be read.", std::current_exception());
  }
  return read_manifest_from(*folder, recording_id);
}

core::json::Value ManifestStore::read_manifest(const RecordingFolder& folder, const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  JournalLogContext context(kOwnerManifest, "sealed");
  return read_manifest_from(folder, recording_id);
}

std::optional<core::json::Value> ManifestStore::read_manifest_if_present(const RecordingFolder& folder,
                                                                         const std::string& recording_id) {
  validated_id(recording_id, "recording_id");
  JournalLogContext context(kOwnerManifest, "sealed");
  return read_manifest_from(folder, recording_id, true);
}

core::json::Value ManifestStore::read_manifest_from(const RecordingFolder& folder, const std::string& recording_id) {
  // The dereference is valid because without `missing_ok` an absent manifest throws instead of
  // giving none.
  return *read_manifest_from(folder, recording_id, false);
}

std::optional<core::json::Value> ManifestStore::read_manifest_from(const RecordingFolder& folder,
                                                                   const std::string& recording_id, bool missing_ok) {
  std::vector<std::byte> bytes;
  {
    // Covers only the file access. The block must end before the key lock is taken below, to keep
    // the lock order.
    std::lock_guard lock(manifest_lock_);
    std::optional<int> fd;
    try {
      // The size comes from the attributes the identity test took of the
      // open handle.
      struct stat info {};
      fd = folder.open_file(kManifestFileName, O_RDONLY, missing_ok, "manifest_read", 0600, &info);
      if (!fd && missing_ok) return std::nullopt;
      if (!fd) core::raise_os_error("recording journal fstat failed", ENOENT);
      // The size is bounded before a buffer of that size is allocated.
      if (info.st_size > static_cast<off_t>(kManifestMaxBytes)) {
        corrupt("The secure recording manifest exceeds its safe size limit.");
      }
      const auto size = static_cast<std::size_t>(info.st_size);
      // Asks for one byte more than the size seen at opening. For a 500-byte file 501 are
      // requested: 500 back means unchanged, 501 means it grew, and fewer than 500 means it
      // shrank.
      bytes = read_exact(fs_, *fd, 0, size + 1);
      if (bytes.size() != size) corrupt("The secure recording manifest changed while it was read.");
    } catch (const core::OSError&) {
      if (fd) (void)folder.close_file(*fd, "manifest_read");
      corrupt("The secure recording manifest cannot be read.", std::current_exception());
    } catch (...) {
      if (fd) (void)folder.close_file(*fd, "manifest_read");
      throw;
    }
    (void)folder.close_file(*fd, "manifest_read");
  }

  // A file of exactly prefix plus tag would carry no text, so at least one more byte is required.
  // This also makes the fixed offsets below valid.
  if (bytes.size() <= kManifestPrefixBytes + kTagBytes) corrupt("The secure recording manifest is incomplete.");
  if (std::memcmp(bytes.data(), kManifestMagic, 4) != 0 || bytes[4] != std::byte{1}) {
    corrupt("The secure recording manifest version is invalid.");
  }
  const std::span<const std::byte> all(bytes);
  std::optional<security::SecureBytes> plain;
  {
    std::lock_guard lock(key_lock_);
    // Reading does not create a key, since a new one could not open a manifest that already
    // exists.
    if (!load_data_key_locked(false)) {
      corrupt("The " + std::string(kCredentialStoreName) + " key for this recording is missing.");
    }
    try {
      // The associated data is rebuilt from the requested id and must equal what the writer used,
      // or authentication fails.
      plain = manifest_opener_->open(all.subspan(8, kNonceBytes), manifest_associated_data(recording_id),
                                     all.subspan(kManifestPrefixBytes));
    } catch (...) {
      manifest_opener_.reset();  // a failed opener is unusable: the next read makes another
      throw;
    }
  }
  if (!plain) corrupt("The secure recording manifest failed authentication.");
  core::json::Value manifest;
  try {
    manifest = core::json::parse_strict(plain->text(), kManifestMaxBytes);
  } catch (const core::Error&) {
    corrupt("The secure recording manifest is invalid.");
  }
  // Decryption shows only that the bytes are as written; the content is still checked against the
  // requested id.
  validate_manifest(manifest, recording_id);
  return manifest;
}

}  // namespace elvarin::audio
