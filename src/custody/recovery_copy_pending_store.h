// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "custody/pending_recovery_operation.h"
#include "security/key_vault.h"

namespace elvarin::custody {

// The largest request body a pending operation keeps.
inline constexpr std::size_t kMaxPendingBodyBytes = 65536;
// A body of at most this many ASCII characters is kept in its vault entry;
// a longer one goes to an encrypted overflow container on disk.
inline constexpr std::size_t kMaxInlineBodyCharacters = 1280;
inline constexpr std::string_view kOverflowReferencePrefix = "overflow:v1:";
inline constexpr std::string_view kOverflowContainerMagic = "ERB1";
inline constexpr std::string_view kOverflowAssociatedDataPrefix = "elvarin/recovery-copy-body/v1/";
// "recovery-copy" below the custody checkpoints folder.
inline constexpr std::string_view kRecoveryCopyFolder = "recovery-copy";

// Unpadded base64url of the SHA-256 of the bytes (43 characters).
std::string body_digest(std::string_view body);
// "overflow:v1:", 32 lowercase hex, ":", a 43-character body digest.
bool is_overflow_reference(std::string_view text);

struct PendingRequest {
  std::optional<PendingRecoveryOperation> operation;
  // The exact body bytes; none for a DELETE (or a POST whose body was lost).
  std::optional<std::string> body;
};

struct RotationObligation {
  std::int64_t new_recovery_revision = 0;
  std::string account_key_id;
};

// The durable side of one account's spare-key requests: at most one pending
// operation with its exact body, persisted before the first send so it can
// be replayed byte for byte under the same idempotency key; an encrypted
// overflow container for a body too large for one vault value; the clean-up
// entry that keeps such a container from outliving its operation; and the
// recorded rotation obligation. Nothing is kept in memory between calls.
//
// Vault entries (each name followed by the account id): the operation, the
// body (inline ASCII text or an overflow reference), the container key, the
// clean-up reference and the rotation obligation. Containers live in
// <overflow root>/<account id>/<32 hex>.bin: "ERB1", a 12-byte nonce, the
// AES-256-GCM ciphertext and tag of the body, bound to the account and the
// container id. Folders are 0700, files 0600, and every file step is synced
// with its folder; neither folder is ever followed through a link.
//
// Every vault write is read back at once. Every refusal is
// RecoveryCopyStateError, except the binding check's own failure
// (SpareKeyBindingChanged), which passes unchanged; no message carries a
// body, key, reference or account id.
//
// Thread: callers serialise (the spare-key service's lock); the store holds
// no lock of its own.
class RecoveryCopyPendingStore {
 public:
  // Raises SpareKeyBindingChanged when the action's binding no longer holds.
  using BindingCheck = std::function<void()>;
  // Called with a step name right after each durable step (tests end the
  // process there): "container.owned", "container.key",
  // "container.temporary", "container.written", "persist.body",
  // "persist.operation", "clear.owned", "clear.body", "clear.operation",
  // "cleanup.container", "cleanup.finished".
  using CrashPoint = std::function<void(std::string_view step)>;

  struct Options {
    std::shared_ptr<security::KeyVault> vault;  // none: every call is a state failure
    std::string account_id;                     // canonical
    std::filesystem::path overflow_root;
    BindingCheck check_binding;  // default: always holds
    CrashPoint crash_point;
  };

  explicit RecoveryCopyPendingStore(Options options);

  // The pending operation and its body, or neither. A body that does not
  // belong to its operation (another digest) is a state failure. Like
  // persist, it first finishes what a stopped process left half-done: a
  // clear that removed a POST's body but not its operation, and a persist
  // that wrote a container's reference but not its operation.
  PendingRequest read_pending();
  // Body before operation: the operation entry is the commit point. A
  // failed persist leaves nothing pending. An empty body keeps no body
  // entry (a DELETE).
  void persist(const PendingRecoveryOperation& operation, std::string_view body);
  // Removes the operation, its body and any container; a failure puts the
  // old entries back.
  void clear_pending();

  std::optional<RotationObligation> read_rotation_obligation();
  void set_rotation_obligation(const RotationObligation& obligation);
  void clear_rotation_obligation();

  // Removes every pending-request entry, container and container key of the
  // account, whatever combination is left: only for a caller that has just
  // seen on the server that no copy exists, so nothing left here can still
  // be a request worth replaying.
  void discard_residue();

 private:
  std::string name(std::string_view prefix) const;
  std::optional<security::SecureBytes> get_bytes(std::string_view prefix);
  std::optional<std::string> get(std::string_view prefix);
  void put(std::string_view prefix, std::string_view value);
  void erase(std::string_view prefix);
  void check() const;
  void crash_point(std::string_view step) const;

  // The container key; a missing one is drawn and stored only when creating.
  security::SecureBytes body_key(bool create);
  void finish_interrupted_clear();
  void resume_cleanup();
  std::string write_container(std::string_view body);
  std::string read_container(std::string_view reference);
  void remove_container(std::string_view reference);
  void do_persist(const PendingRecoveryOperation& operation, std::string_view body, bool& container_written);

  Options options_;
};

}  // namespace elvarin::custody
