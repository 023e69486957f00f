// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_copy_pending_store.h"

#include <cxxabi.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "core/folder_fd.h"
#include "core/json/json.h"
#include "crypto/base64url.h"
#include "custody/custody_files.h"
#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/spare_key_binding.h"
#include "custody/vault_value.h"
#include "security/aes_gcm.h"
#include "security/secure_random.h"

namespace elvarin::custody {
namespace {

using core::FolderFd;

// Keeps one account's pending request in vault entries and moves a body that does not fit inline
// into a sealed file. A large body is stored as clean-up reference, container key, container, body
// entry and last the operation, so a stop between steps leaves a state the next call can classify.
// resume_cleanup makes that decision by comparing the entries, before a read or persist and at the
// end of a clear. Vault failures in get_bytes, put and erase become the one state error. The
// object holds only its options; the vault and the folder carry all state between calls.
constexpr std::size_t kContainerIdBytes = 16;
constexpr std::size_t kContainerIdCharacters = 2 * kContainerIdBytes;
// A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters without padding.
constexpr std::size_t kDigestCharacters = 43;
constexpr std::size_t kBodyKeyBytes = 32;
constexpr std::size_t kHeaderBytes = 4 + security::kAesGcmNonceBytes;
// The 1 stands for the shortest body a container can hold, because do_persist never writes a
// container for an empty one.
constexpr std::size_t kMinContainerBytes = kHeaderBytes + 1 + security::kAesGcmTagBytes;
constexpr std::size_t kMaxContainerBytes = kHeaderBytes + kMaxPendingBodyBytes + security::kAesGcmTagBytes;
constexpr std::string_view kContainerSuffix = ".bin";
constexpr std::string_view kTemporarySuffix = ".tmp";

[[noreturn]] void refuse() { throw RecoveryCopyStateError(); }

bool is_lower_hex(std::string_view text) noexcept {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The lengths are compared first and openly; only the content comparison takes the same time
// wherever the first difference lies.
bool equal_constant_time(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Needs a reference whose length has been checked, since substr throws when the start lies past
// the end. The view points into the caller's text and must not outlive it.
std::string_view container_id_of(std::string_view reference) {
  return reference.substr(kOverflowReferencePrefix.size(), kContainerIdCharacters);
}
std::string_view digest_of(std::string_view reference) {
  return reference.substr(kOverflowReferencePrefix.size() + kContainerIdCharacters + 1);
}

// Binds a container to its place: a file copied to another account or renamed to another id gets
// different associated data and fails authentication.
std::string associated_data(std::string_view account_id, std::string_view container_id) {
  std::string data(kOverflowAssociatedDataPrefix);
  data.append(account_id).append("/").append(container_id);
  return data;
}

// Runs a step of the store, turning every failure but the binding change
// into the one state failure.
template <class F>
decltype(auto) state_step(F&& step) {
  // Steps may nest: a refusal raised by an inner step passes through the outer one unchanged.
  try {
    return step();
  } catch (const RecoveryCopyStateError&) {
    throw;
  } catch (const SpareKeyBindingChanged&) {
    throw;
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds with this exception in glibc, and it has to be rethrown;
    // replacing it with a state error would break the cancellation.
    throw;
  } catch (...) {
    refuse();
  }
}

// Best effort, for the roll-backs that must not hide the first failure.
template <class F>
void quietly(F&& step) noexcept {
  try {
    step();
  } catch (...) {
    // The first failure is the one reported; what is left over is removed
    // by the next read or write.
  }
}

}  // namespace

std::string body_digest(std::string_view body) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), digest.data());
  return crypto::encode_base64url(std::as_bytes(std::span(digest)));
}

// The whole length is checked before any slicing: 12 prefix characters, 32 hex, a colon and 43
// digest characters make 88. The colon therefore sits at index 44 and the digest starts at 45.
// Decoding the digest also rejects 43 characters that are not base64url of 32 bytes.
bool is_overflow_reference(std::string_view text) {
  constexpr std::size_t kLength = kOverflowReferencePrefix.size() + kContainerIdCharacters + 1 + kDigestCharacters;
  if (text.size() != kLength || !text.starts_with(kOverflowReferencePrefix)) return false;
  if (!is_lower_hex(container_id_of(text)) || text[kOverflowReferencePrefix.size() + kContainerIdCharacters] != ':') {
    return false;
  }
  const std::optional<security::SecureBytes> digest = crypto::decode_base64url(digest_of(text));
  return digest && digest->size() == SHA256_DIGEST_LENGTH;
}

RecoveryCopyPendingStore::RecoveryCopyPendingStore(Options options) : options_(std::move(options)) {}

std::string RecoveryCopyPendingStore::name(std::string_view prefix) const {
  return std::string(prefix) + options_.account_id;
}

// Called outside state_step, so whatever the binding check throws reaches the caller as it is.
void RecoveryCopyPendingStore::check() const {
  if (options_.check_binding) options_.check_binding();
}

void RecoveryCopyPendingStore::crash_point(std::string_view step) const {
  if (options_.crash_point) options_.crash_point(step);
}

// Returns none for a missing entry, while a missing vault or a failing one is a refusal; callers
// may therefore treat none as a real absence.
std::optional<security::SecureBytes> RecoveryCopyPendingStore::get_bytes(std::string_view prefix) {
  return state_step([&] {
    if (!options_.vault) refuse();
    return options_.vault->get_secret(name(prefix));
  });
}

// Copies the value into an ordinary string. The container key is read through get_bytes instead,
// which keeps its text in SecureBytes.
std::optional<std::string> RecoveryCopyPendingStore::get(std::string_view prefix) {
  const std::optional<security::SecureBytes> value = get_bytes(prefix);
  if (!value) return std::nullopt;
  return std::string(value->text());
}

// Reuses a stored key even when creating, so a retry after a stop at "container.key" seals under
// the key already in the vault.
security::SecureBytes RecoveryCopyPendingStore::body_key(bool create) {
  std::optional<security::SecureBytes> stored = get_bytes(kPendingBodyKeyPrefix);
  if (!stored) {
    // A new key could not open a container sealed under the lost one, so a read has nothing to
    // gain from drawing one.
    if (!create) refuse();  // never created on a read
    security::SecureBytes fresh = state_step([] { return security::random_secret(kBodyKeyBytes); });
    const security::SecureBytes text = state_step([&] { return crypto::encode_base64url_secret(fresh.bytes()); });
    // put reads the entry back before the key is returned, so no container is sealed under a key
    // the vault failed to keep.
    put(kPendingBodyKeyPrefix, text.text());
    crash_point("container.key");
    return fresh;
  }
  std::optional<security::SecureBytes> decoded = crypto::decode_base64url(stored->text());
  if (!decoded || decoded->size() != kBodyKeyBytes) refuse();
  return std::move(*decoded);
}

void RecoveryCopyPendingStore::put(std::string_view prefix, std::string_view value) {
  state_step([&] {
    if (!options_.vault) refuse();
    // Checked before the write, so an oversized value leaves the existing entry untouched.
    if (!body_fits_credential_blob(value)) refuse();
    options_.vault->set_secret(name(prefix), value);
    // A vault that stored something else (or nothing) must not pass for one
    // that kept the value.
    const std::optional<security::SecureBytes> back = options_.vault->get_secret(name(prefix));
    if (!back || !equal_constant_time(back->text(), value)) refuse();
  });
}

void RecoveryCopyPendingStore::erase(std::string_view prefix) {
  state_step([&] {
    if (!options_.vault) refuse();
    options_.vault->delete_secret(name(prefix));
    // The deletion counts only once the entry reads as absent; later steps depend on that, such as
    // dropping the clean-up reference after the container key.
    if (options_.vault->get_secret(name(prefix))) refuse();
  });
}

// ---- overflow containers ----

std::string RecoveryCopyPendingStore::write_container(std::string_view body) {
  check();
  const CustodyFiles files(options_.overflow_root);
  const FolderFd folder = state_step([&] { return files.ensure_account(options_.account_id); });
  // 16 random bytes give the 32 hex characters that is_overflow_reference expects.
  const std::string id = state_step([] { return security::random_hex(kContainerIdBytes); });
  std::string reference(kOverflowReferencePrefix);
  reference.append(id).append(":").append(body_digest(body));

  // Owned before it exists: a crash from here on leaves a clean-up to finish.
  put(kPendingBodyCleanupPrefix, reference);
  crash_point("container.owned");

  const security::SecureBytes key = body_key(true);

  const std::string file = id + std::string(kContainerSuffix);
  const std::string temporary = id + std::string(kTemporarySuffix);
  try {
    state_step([&] {
      // The account's key can serve more than one container, and GCM must never see the same nonce
      // twice under one key, so each write draws a new one.
      const std::vector<std::byte> nonce = security::random_bytes(security::kAesGcmNonceBytes);
      const std::vector<std::byte> sealed =
          security::aes_gcm_seal(key.bytes(), nonce, associated_data(options_.account_id, id), body);
      std::string bytes(kOverflowContainerMagic);
      bytes.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
      bytes.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
      // The bytes go to the temporary name and are synced before the rename, so the final name
      // does not appear over a half-written file.
      folder.create_file(temporary, bytes, 0600);
      folder.sync();
      crash_point("container.temporary");
      folder.rename_file(temporary, file);
      crash_point("container.written");
    });
  } catch (...) {
    // The failure may have come before or after the rename, so both names are tried. The clean-up
    // entry stays, and the next resume_cleanup removes whatever is left.
    quietly([&] { folder.remove_file(temporary); });
    quietly([&] { folder.remove_file(file); });
    quietly([&] { folder.sync(); });
    throw;
  }

  try {
    // The binding may have changed while the file was being written. No body entry names the
    // container yet, so it can be withdrawn here without touching a pending operation.
    check();
  } catch (const SpareKeyBindingChanged&) {
    quietly([&] { folder.remove_file(file); });
    quietly([&] { folder.sync(); });
    quietly([&] { remove_container(reference); });
    quietly([&] { erase(kPendingBodyCleanupPrefix); });
    throw;
  }
  return reference;
}

std::string RecoveryCopyPendingStore::read_container(std::string_view reference) {
  if (!is_overflow_reference(reference)) refuse();
  return state_step([&] {
    const std::string_view id = container_id_of(reference);
    const std::optional<FolderFd> folder = CustodyFiles(options_.overflow_root).open_account(options_.account_id);
    if (!folder) refuse();
    // O_NOFOLLOW underneath: a link in the container's place is refused.
    const std::optional<std::string> bytes =
        folder->read(std::string(id) + std::string(kContainerSuffix), kMaxContainerBytes + 1);
    // The read limit is one byte above the maximum, so a file that is too long cannot look like
    // one that exactly fits.
    if (!bytes || bytes->size() < kMinContainerBytes || bytes->size() > kMaxContainerBytes) refuse();
    if (!std::string_view(*bytes).starts_with(kOverflowContainerMagic)) refuse();

    const security::SecureBytes key = body_key(false);

    const auto* raw = reinterpret_cast<const std::byte*>(bytes->data());
    // Bytes 0 to 3 are the magic, the nonce starts at 4, and the ciphertext with its tag follows
    // from kHeaderBytes.
    const std::span<const std::byte> nonce(raw + 4, security::kAesGcmNonceBytes);
    const std::span<const std::byte> sealed(raw + kHeaderBytes, bytes->size() - kHeaderBytes);
    const std::optional<security::SecureBytes> body =
        security::aes_gcm_open(key.bytes(), nonce, associated_data(options_.account_id, id), sealed);
    if (!body || body->size() > kMaxPendingBodyBytes) refuse();
    std::string text(body->text());
    // Authentication proves the file was sealed for this account and id; the digest also ties its
    // content to the reference held in the vault.
    if (!equal_constant_time(body_digest(text), digest_of(reference))) refuse();
    return text;
  });
}

void RecoveryCopyPendingStore::remove_container(std::string_view reference) {
  if (!is_overflow_reference(reference)) return;
  state_step([&] {
    const std::string id(container_id_of(reference));
    if (std::optional<FolderFd> folder = CustodyFiles(options_.overflow_root).open_account(options_.account_id)) {
      // The temporary too: a stop inside the write leaves it behind.
      for (const std::string& file : {id + std::string(kContainerSuffix), id + std::string(kTemporarySuffix)}) {
        // A link under either name stops the clean-up instead of being removed, and the clean-up
        // entry then stays in place.
        if (folder->kind_of(file) == FolderFd::EntryKind::kLink) refuse();
        folder->remove_file(file);
        if (folder->kind_of(file)) refuse();
      }
      folder->sync();
    }
    crash_point("cleanup.container");
    // The key goes only after the files are gone. A missing account folder skips the file steps
    // but still drops the key.
    erase(kPendingBodyKeyPrefix);
  });
}

// ---- the pending operation ----

void RecoveryCopyPendingStore::finish_interrupted_clear() {
  // A persist writes a POST's body before its operation and a clear removes
  // the body first, so a POST operation without its body is a clear that
  // stopped half-way (its request was settled or never sent): finish it.
  const std::optional<std::string> operation = get(PENDING_OPERATION_PREFIX);
  if (!operation || get(PENDING_BODY_PREFIX)) return;
  std::optional<PendingRecoveryOperation> decoded;
  try {
    decoded = PendingRecoveryOperation::decode(*operation);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return;  // refused by the read that needs it
  }
  // Only a POST is erased: a DELETE has no body entry in its normal state and must stay pending.
  if (decoded->kind() == "post") erase(PENDING_OPERATION_PREFIX);
}

void RecoveryCopyPendingStore::resume_cleanup() {
  // Has to come first. A POST operation left without its body would otherwise reach the comparison
  // below and be refused, though it is only a clear to finish.
  finish_interrupted_clear();
  const std::optional<std::string> reference = get(kPendingBodyCleanupPrefix);
  if (!reference) return;
  if (!is_overflow_reference(*reference)) refuse();
  const std::optional<std::string> operation = get(PENDING_OPERATION_PREFIX);
  const std::optional<std::string> body = get(PENDING_BODY_PREFIX);
  if (operation) {
    // An absent body never equals the reference, so this holds only when the body entry names
    // exactly this container.
    if (body == reference) return;  // the container is in use
    // An operation exists but its body entry does not name the container, so neither keeping nor
    // deleting it can be justified from the entries.
    refuse();
  }
  // Without an operation no body was ever committed; one naming this
  // container is a persist that stopped before its commit point.
  if (body == reference) erase(PENDING_BODY_PREFIX);
  remove_container(*reference);
  // Erased last: until then a stop at any earlier step leaves the reference, and the next call
  // repeats the removal.
  erase(kPendingBodyCleanupPrefix);
  crash_point("cleanup.finished");
}

PendingRequest RecoveryCopyPendingStore::read_pending() {
  check();
  resume_cleanup();
  const std::optional<std::string> text = get(PENDING_OPERATION_PREFIX);
  if (!text) return {};
  PendingRequest request;
  request.operation = state_step([&] { return PendingRecoveryOperation::decode(*text); });
  const std::optional<std::string> body = get(PENDING_BODY_PREFIX);
  if (!body) return request;
  if (is_overflow_reference(*body)) {
    request.body = read_container(*body);
  } else {
    // do_persist keeps only ASCII bodies inline, so any other byte means the entry was not written
    // by it.
    if (!is_ascii(*body)) refuse();
    request.body = *body;
  }
  // Covers inline and container bodies alike, so a body left from another operation is never
  // handed out for replay.
  if (!equal_constant_time(body_digest(*request.body), request.operation->body_digest())) refuse();
  return request;
}

// container_written turns true only once write_container has returned, and tells persist that a
// finished container needs cleaning up if a later step fails.
void RecoveryCopyPendingStore::do_persist(const PendingRecoveryOperation& operation, std::string_view body,
                                          bool& container_written) {
  check();
  resume_cleanup();
  if (body.size() > kMaxPendingBodyBytes) refuse();
  // Checked before this request writes anything, so a body that its operation does not describe is
  // never stored.
  if (!equal_constant_time(body_digest(body), operation.body_digest())) refuse();
  if (body.empty()) {
    // A body left by an interrupted earlier persist would not match this
    // operation's digest: it goes before the operation is written.
    if (get(PENDING_BODY_PREFIX)) erase(PENDING_BODY_PREFIX);
  } else {
    std::string value;
    // All three conditions must hold. A body of 1281 ASCII characters goes to a container, and so
    // does a 10-byte body with one byte at or above 0x80.
    if (body.size() <= kMaxInlineBodyCharacters && is_ascii(body) && body_fits_credential_blob(body)) {
      value = std::string(body);
    } else {
      value = write_container(body);
      container_written = true;
    }
    check();
    put(PENDING_BODY_PREFIX, value);
    crash_point("persist.body");
  }
  check();
  const std::string encoded = state_step([&] { return operation.encode(); });
  put(PENDING_OPERATION_PREFIX, encoded);
  crash_point("persist.operation");
  // A binding that changed during the commit still fails the call, and persist then takes the new
  // entries out again.
  check();
}

void RecoveryCopyPendingStore::persist(const PendingRecoveryOperation& operation, std::string_view body) {
  bool container_written = false;
  try {
    do_persist(operation, body, container_written);
  } catch (...) {
    if (options_.vault) {
      // The operation is deleted first, since it is what makes a request pending. Each deletion is
      // tried on its own, so one failure does not prevent the other.
      quietly([&] { options_.vault->delete_secret(name(PENDING_OPERATION_PREFIX)); });
      quietly([&] { options_.vault->delete_secret(name(PENDING_BODY_PREFIX)); });
    }
    // Runs after the deletions: with the operation gone, resume_cleanup sees the container as
    // abandoned and removes it, while before them it would count as in use.
    if (container_written) quietly([&] { resume_cleanup(); });
    throw;
  }
}

void RecoveryCopyPendingStore::clear_pending() {
  check();
  const std::optional<std::string> operation = get(PENDING_OPERATION_PREFIX);
  const std::optional<std::string> body = get(PENDING_BODY_PREFIX);
  if (body && is_overflow_reference(*body)) {
    // Once the body entry is erased nothing else names the container, so its reference is recorded
    // for clean-up beforehand.
    put(kPendingBodyCleanupPrefix, *body);
    crash_point("clear.owned");
  }
  try {
    erase(PENDING_BODY_PREFIX);
    crash_point("clear.body");
    erase(PENDING_OPERATION_PREFIX);
    crash_point("clear.operation");
  } catch (...) {
    // The body is restored before the operation, because a POST operation alone would be read as a
    // half-finished clear and erased.
    if (body) quietly([&] { put(PENDING_BODY_PREFIX, *body); });
    if (operation) quietly([&] { put(PENDING_OPERATION_PREFIX, *operation); });
    throw;
  }
  // With both entries gone, this removes the container that the clean-up entry names; without such
  // an entry it ends early.
  resume_cleanup();
}

// Works without resume_cleanup, which refuses some combinations of entries that this method has to
// be able to remove.
void RecoveryCopyPendingStore::discard_residue() {
  check();
  erase(PENDING_OPERATION_PREFIX);
  erase(PENDING_BODY_PREFIX);
  state_step([&] {
    if (std::optional<FolderFd> folder = CustodyFiles(options_.overflow_root).open_account(options_.account_id)) {
      for (const FolderFd::Entry& entry : folder->entries()) {
        const std::string_view file = entry.name;
        // Matches by name alone, 32 hex characters plus a 4-character suffix, so containers that
        // no entry names are swept too and other files stay.
        const bool ours = file.size() == kContainerIdCharacters + 4 && is_lower_hex(file.substr(0, 32)) &&
                          (file.ends_with(kContainerSuffix) || file.ends_with(kTemporarySuffix));
        if (ours) folder->remove_file(file);
      }
      folder->sync();
    }
  });
  erase(kPendingBodyKeyPrefix);
  erase(kPendingBodyCleanupPrefix);
}

// ---- the rotation obligation ----

std::optional<RotationObligation> RecoveryCopyPendingStore::read_rotation_obligation() {
  check();
  const std::optional<std::string> text = get(kRotationObligationPrefix);
  if (!text) return std::nullopt;
  return state_step([&] {
    const core::json::Value root = core::json::parse_strict(*text, text->size() + 1);
    if (!root.is_object() || root.size() != 2) refuse();
    const auto key = root.find("account_key_id");
    const auto revision = root.find("new_recovery_revision");
    if (key == root.end() || !key->is_string() || key->get_ref<const std::string&>().empty()) refuse();
    if (revision == root.end() || !revision->is_number_integer()) refuse();
    const std::int64_t value = revision->get<std::int64_t>();
    // An unsigned number such as 9223372036854775808 does not fit std::int64_t, so it is refused
    // by its unsigned value rather than by what the conversion made of it.
    if (revision->is_number_unsigned() && revision->get<std::uint64_t>() > INT64_MAX) refuse();
    if (value < 1) refuse();
    return RotationObligation{value, key->get<std::string>()};
  });
}

void RecoveryCopyPendingStore::set_rotation_obligation(const RotationObligation& obligation) {
  check();
  // The same limits that read_rotation_obligation applies, so an obligation it would refuse is
  // never stored.
  if (obligation.account_key_id.empty() || obligation.new_recovery_revision < 1) refuse();
  const std::string text = state_step([&] {
    core::json::Value root = core::json::Value::object();
    root["account_key_id"] = obligation.account_key_id;
    root["new_recovery_revision"] = obligation.new_recovery_revision;
    return core::json::dump(root, core::json::canonical());
  });
  put(kRotationObligationPrefix, text);
  // A binding change found here is reported although the entry has already been written; nothing
  // is rolled back.
  check();
}

void RecoveryCopyPendingStore::clear_rotation_obligation() {
  check();
  erase(kRotationObligationPrefix);
  check();
}

}  // namespace elvarin::custody
