// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/controller/markers.h"

#include <memory>
#include <string>

#include "core/folder_fd.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_files.h"
#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/key_vault.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::pairing {
namespace {

using core::FolderFd;

// Markers are a tag line and 32 hex digits; anything longer is not ours.
constexpr std::size_t kMaxMarker = 256;
// Size of the random value that names an account's current generation, written as 32 hex digits. A
// session's marker copies the generation in force when it was marked, and the session counts as
// revoked once the two differ.
constexpr std::size_t kGenerationBytes = 16;

// A vault that is never there: revocation must not reach the credential
// vault, and a store step that tried would fail rather than prompt.
class InertVault final : public security::KeyVault {
 public:
  // Throws instead of returning nullopt, which a caller could take for a secret that is simply not
  // stored.
  std::optional<security::SecureBytes> get_secret(std::string_view) override {
    throw security::KeyVaultUnavailable(-1);
  }
  void set_secret(std::string_view, std::string_view) override { throw security::KeyVaultUnavailable(-1); }
  void delete_secret(std::string_view) override { throw security::KeyVaultUnavailable(-1); }
};

std::string marker_name(std::string_view session_id) { return std::string(session_id).append(kOwnedSuffix); }

// The account folder through the store's rules (identifier and link
// checks); none when it is missing and not created.
std::optional<FolderFd> folder_of(const PairingSessionSecrets& store, std::string_view account_id, bool create) {
  return store.account(account_id, create);
}

// Returns the whole marker text, or nullopt when the folder or the marker is missing. The size
// check accepts 256 bytes and refuses 257. The newline check lets callers split the text without
// testing for npos: in owned_generation, npos + 1 would wrap to 0 and pass the whole text off as a
// generation.
std::optional<std::string> read_marker(PairingSessionSecrets& store, std::string_view account_id,
                                       std::string_view session_id) {
  require_identifier(session_id);
  const std::optional<FolderFd> folder = folder_of(store, account_id, false);
  if (!folder) return std::nullopt;
  const PairingFiles files(store.root());
  std::optional<std::string> bytes = files.read(*folder, marker_name(session_id), kMaxMarker + 1);
  if (bytes) require(bytes->size() <= kMaxMarker && bytes->find('\n') != std::string::npos);
  return bytes;
}

// Creates the account folder when needed and writes the tag, a newline and the generation. The
// session id is not checked here, so callers must have done it, directly or through read_marker.
void write_marker(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id,
                  std::string_view tag, std::string_view generation) {
  const std::optional<FolderFd> folder = folder_of(store, account_id, true);
  if (!folder) fail(PairingSecretsFailure::STORAGE_FAILURE);
  const PairingFiles files(store.root());
  files.publish(*folder, marker_name(session_id), std::string(tag).append("\n").append(generation), "marker");
}

}  // namespace

// Answers true when in doubt: a bad identifier or an exception counts as owned. False needs a
// missing account folder or a folder without the marker. The marker's content is not read, so a
// malformed one counts too. A null store means the default root.
bool controller_owned(std::string_view account_id, std::string_view session_id,
                      const PairingSessionSecrets* store) noexcept {
  try {
    if (!is_identifier(account_id) || !is_identifier(session_id)) return true;
    const PairingFiles files(store ? store->root() : PairingFiles::default_root());
    // The walk refuses a link on the root's path or at the account folder.
    const std::optional<FolderFd> folder = files.open_account(account_id);
    if (!folder) return false;
    // A link in the marker's place counts as a marker.
    return files.kind_of(*folder, marker_name(session_id)).has_value();
  } catch (...) {
    return true;
  }
}

void mark_controller_owned(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id) {
  safe([&] {
    require_identifier(session_id);
    // An existing marker is left alone. Writing it again would give a revoked session the current
    // generation, and so undo the revocation, and would also reset a baseline-queued tag.
    if (read_marker(store, account_id, session_id)) return;
    write_marker(store, account_id, session_id, kSingleAttemptTag, account_generation(store, account_id));
  });
}

void mark_baseline_queued(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id) {
  safe([&] {
    const std::optional<std::string> generation = owned_generation(store, account_id, session_id);
    if (!generation) fail(PairingSecretsFailure::MISSING);
    // Only the tag changes. The session keeps the generation it was marked with, so one that is
    // already revoked stays revoked.
    write_marker(store, account_id, session_id, kBaselineQueuedTag, *generation);
  });
}

bool baseline_queued(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id) {
  return safe([&] {
    const std::optional<std::string> bytes = read_marker(store, account_id, session_id);
    // Compares the text before the newline as a whole, so a longer tag that merely starts the same
    // does not match. Without a marker the answer is false.
    return bytes && std::string_view(*bytes).substr(0, bytes->find('\n')) == kBaselineQueuedTag;
  });
}

// Gives an empty generation when the account has no folder or no revocation file. Sessions marked
// in that state store the empty text, and the first revocation makes them differ.
std::string account_generation(PairingSessionSecrets& store, std::string_view account_id) {
  return safe([&] {
    const std::optional<FolderFd> folder = folder_of(store, account_id, false);
    if (!folder) return std::string();
    const PairingFiles files(store.root());
    std::optional<std::string> bytes = files.read(*folder, kRevocationFile, kMaxMarker + 1);
    if (!bytes) return std::string();
    require(bytes->size() <= kMaxMarker);
    // The move is spelled out because *bytes is not a plain local variable, and returning it would
    // otherwise copy.
    return std::move(*bytes);
  });
}

std::optional<std::string> owned_generation(PairingSessionSecrets& store, std::string_view account_id,
                                            std::string_view session_id) {
  return safe([&]() -> std::optional<std::string> {
    const std::optional<std::string> bytes = read_marker(store, account_id, session_id);
    if (!bytes) return std::nullopt;
    return bytes->substr(bytes->find('\n') + 1);
  });
}

// A session without a marker is not reported as revoked. The generations are compared for equality
// only; they are random and have no order.
bool session_revoked(PairingSessionSecrets& store, std::string_view account_id, std::string_view session_id) {
  const std::optional<std::string> owned = owned_generation(store, account_id, session_id);
  return owned && *owned != account_generation(store, account_id);
}

void revoke_account(PairingSessionSecrets& store, std::string_view account_id) {
  safe([&] {
    const std::optional<FolderFd> folder = folder_of(store, account_id, true);
    if (!folder) fail(PairingSecretsFailure::STORAGE_FAILURE);
    const PairingFiles files(store.root());
    // Published before the secrets are deleted: if a deletion below throws and ends the loop, the
    // sessions that carry a marker already count as revoked.
    files.publish(*folder, kRevocationFile, security::random_hex(kGenerationBytes), "revocation");
    for (const std::string& name : files.names(*folder)) {
      if (!name.ends_with(PairingSessionSecrets::kRowSuffix)) continue;
      // The row file's name without its suffix is the session id.
      const std::string session_id = name.substr(0, name.size() - PairingSessionSecrets::kRowSuffix.size());
      // A stray name is not a session of ours; the others still get revoked.
      if (!is_identifier(session_id)) continue;
      store.begin_secret_deletion(account_id, session_id);
    }
  });
}

void revoke_persisted_account(const std::optional<std::string>& account_id) {
  if (!account_id) return;
  PairingSessionSecrets::Options options;
  options.wall_clock = [] { return 0.0; };
  options.monotonic_clock = [] { return 0.0; };
  PairingSessionSecrets store(std::make_shared<InertVault>(), std::move(options));
  // revoke_account creates the account folder when it is missing, so an account with nothing
  // stored is turned away first and leaves no trace on disk.
  if (!safe([&] { return folder_of(store, *account_id, false).has_value(); })) return;
  revoke_account(store, *account_id);
}

}  // namespace elvarin::pairing
