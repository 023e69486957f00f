// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/enrolment.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>

#include "api_errors/errors.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"
#include "core/error.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_record_text.h"
#include "custody/custody_vault.h"
#include "custody/enrolment_keys.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

constexpr CustodyPurpose kRecovery = CustodyPurpose::RECOVERY;
constexpr CustodyPurpose kReveal = CustodyPurpose::REVEAL_AFTER_REAUTHENTICATION;

bool same_secret_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The record as the store would give it back after writing it.
CustodyRecord as_stored(const CustodyRecord& record) {
  const SecureBytes text = encode_record(record);
  return decode_record(text.text(), record.metadata().account_id);
}

void log_failure(std::string_view phase, std::exception_ptr failure) noexcept {
  std::string_view error_class = core::diagnostics::kOther;
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& known) {
    if (core::diagnostics::kErrorClasses.contains(known.type_token())) error_class = known.type_token();
  } catch (...) {
    // Foreign failures are reported as "other".
  }
  core::diagnostics::log_event("custody.enrolment.failed", {{"phase", phase}, {"error_class", error_class}});
}

// The failure table of prepare, create_only and confirm.
EnrolmentOutcome enrolment_failure(std::string_view phase, std::exception_ptr failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const CustodyError& error) {
    switch (error.code()) {
      case CustodyFailure::LOCKED:
        return EnrolmentOutcome::VAULT_LOCKED;
      case CustodyFailure::RECORD_CHANGED:
      case CustodyFailure::MISSING:
        return EnrolmentOutcome::RECORD_CHANGED;
      case CustodyFailure::DOMAIN_CONFLICT:
        return EnrolmentOutcome::BOUNDARY_CHANGED;
      case CustodyFailure::CORRUPT:
      case CustodyFailure::INVALID_ACCOUNT_ID:
      case CustodyFailure::STORAGE_FAILURE:
        return EnrolmentOutcome::STORAGE_FAILURE;
    }
  } catch (const security::KeyVaultInteractionRequired&) {
    return EnrolmentOutcome::VAULT_LOCKED;
  } catch (...) {
    // Logged below, without its message.
  }
  log_failure(phase, failure);
  return EnrolmentOutcome::STORAGE_FAILURE;
}

// A new PENDING record: fresh RK, UK and UAK seed, a new key id and the
// registration blob under RK at the registration revision.
CustodyRecord new_pending_record(const std::string& account, double now) {
  SecureBytes rk = security::random_secret(kRecoverySecretBytes);
  SecureBytes uk = security::random_secret(kPrivateKeyBytes);
  SecureBytes uak = security::random_secret(kPrivateKeyBytes);
  std::string key_id = core::uuid7();
  const core::json::Value trusted = {{"acct", account}, {"kid", key_id}, {"user", account}};
  core::json::Value blob = crypto::wrap_recovery_blob(uk.bytes(), uak.bytes(), rk.bytes(), trusted);
  CustodyRecordFields fields;
  fields.account_id = account;
  fields.state = CustodyState::PENDING;
  fields.captured_at = now;
  fields.captured_rrev = crypto::REGISTRATION_REVISION;
  fields.captured_blob_digest = crypto::recovery_blob_digest(blob);
  fields.custody_unit = crypto::encode_custody_unit(uk.bytes(), uak.bytes());
  fields.recovery_secret = std::move(rk);
  fields.uk_private = std::move(uk);
  fields.uak_seed = std::move(uak);
  fields.key_id = std::move(key_id);
  fields.registration_blob = std::move(blob);
  return CustodyRecord::make(std::move(fields));
}

struct DerivedKeys {
  PublicKey uk;
  PublicKey uak;
};

DerivedKeys derive_public_keys(const crypto::CustodyMaterial& material) {
  return {x25519_public_key(material.uk.bytes()), crypto::ed25519_public_key(material.uak.bytes())};
}

}  // namespace

std::string_view to_token(EnrolmentOutcome outcome) noexcept {
  switch (outcome) {
    case EnrolmentOutcome::FULL:
      return "full";
    case EnrolmentOutcome::RETRY:
      return "retry";
    case EnrolmentOutcome::LOCAL_CUSTODY_PRESENT:
      return "local_custody_present";
    case EnrolmentOutcome::BOUNDARY_CHANGED:
      return "boundary_changed";
    case EnrolmentOutcome::CANONICAL_MISMATCH:
      return "canonical_mismatch";
    case EnrolmentOutcome::RECORD_CHANGED:
      return "record_changed";
    case EnrolmentOutcome::VAULT_LOCKED:
      return "vault_locked";
    case EnrolmentOutcome::STORAGE_FAILURE:
      return "storage_failure";
    case EnrolmentOutcome::NOT_YET_CONFIRMED:
      return "not_yet_confirmed";
    case EnrolmentOutcome::CONFIRMATION_FAILED:
      return "confirmation_failed";
    case EnrolmentOutcome::CONFIRMATION_CANCELLED:
      return "confirmation_cancelled";
    case EnrolmentOutcome::REGISTRATION_REFUSED:
      return "registration_refused";
  }
  return "";
}

std::string_view to_token(RevealOutcome outcome) noexcept {
  switch (outcome) {
    case RevealOutcome::UNAVAILABLE:
      return "unavailable";
    case RevealOutcome::TRANSPORT_FAILURE:
      return "transport_failure";
    case RevealOutcome::LOCAL_FAILURE:
      return "local_failure";
  }
  return "";
}

std::ostream& operator<<(std::ostream& out, EnrolmentOutcome outcome) { return out << to_token(outcome); }
std::ostream& operator<<(std::ostream& out, RevealOutcome outcome) { return out << to_token(outcome); }

std::ostream& operator<<(std::ostream& out, const RegistrationRequest&) {
  return out << "RegistrationRequest(redacted)";
}
std::ostream& operator<<(std::ostream& out, const CanonicalUserKey&) { return out << "CanonicalUserKey(redacted)"; }
std::ostream& operator<<(std::ostream& out, const PendingEnrolment&) { return out << "PendingEnrolment(redacted)"; }
std::ostream& operator<<(std::ostream& out, const RevealedFull&) { return out << "RevealedFull(redacted)"; }
void PrintTo(const RegistrationRequest& request, std::ostream* out) { *out << request; }
void PrintTo(const CanonicalUserKey& key, std::ostream* out) { *out << key; }
void PrintTo(const PendingEnrolment& pending, std::ostream* out) { *out << pending; }
void PrintTo(const RevealedFull& revealed, std::ostream* out) { *out << revealed; }

std::array<std::byte, 32> custody_record_digest(const CustodyRecord& record) {
  const SecureBytes text = encode_record(record);
  std::array<std::byte, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != digest.size()) {
    throw core::RuntimeError("The record digest could not be computed.");
  }
  return digest;
}

EnrolmentService::EnrolmentService(CustodyStore& store, const crypto::RecoverySecretCodec& codec,
                                   EnrolmentTransport& transport, BoundarySource boundary, WallClock clock)
    : store_(store),
      codec_(codec),
      transport_(transport),
      boundary_(std::move(boundary)),
      clock_(clock ? std::move(clock) : WallClock([] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      })) {}

std::optional<std::uint64_t> EnrolmentService::current_boundary() const noexcept {
  try {
    return boundary_ ? boundary_() : std::nullopt;
  } catch (...) {
    // A boundary that cannot be read means no session is signed in.
    return std::nullopt;
  }
}

bool EnrolmentService::boundary_is(std::uint64_t boundary) const noexcept {
  const std::optional<std::uint64_t> current = current_boundary();
  return current && *current == boundary;
}

std::optional<SecureBytes> EnrolmentService::checked_words(const SecureBytes& secret) const {
  SecureBytes words = codec_.encode_words(secret.bytes());
  const SecureBytes decoded = codec_.decode_words(words.text());
  if (!(decoded == secret)) return std::nullopt;
  return words;
}

PendingEnrolment EnrolmentService::handle_for(const CustodyRecord& live, SecureBytes words, std::uint64_t boundary,
                                              const std::optional<CustodyRecord>& staged) const {
  PendingEnrolment handle;
  handle.account_id_ = live.metadata().account_id;
  handle.key_id_ = live.key_id().value_or("");
  handle.words_ = std::move(words);
  handle.boundary_ = boundary;
  handle.record_digest_ = custody_record_digest(live);
  if (staged && staged->installation()) handle.staged_session_ = staged->installation()->session_id();
  return handle;
}

PrepareResult EnrolmentService::prepare(std::string_view account_id) noexcept {
  try {
    return prepare_locked(account_id);
  } catch (...) {
    return enrolment_failure("prepare", std::current_exception());
  }
}

PrepareResult EnrolmentService::create_only(std::string_view account_id) noexcept {
  try {
    // Other custody writers take the store's lock, not the host's: hold it
    // from the check through the staging.
    const std::lock_guard guard(custody_lock());
    const std::string account = normalized_account_id(account_id);
    if (store_.read_record(account, kRecovery)) return EnrolmentOutcome::LOCAL_CUSTODY_PRESENT;
    return prepare_locked(account);
  } catch (...) {
    return enrolment_failure("prepare", std::current_exception());
  }
}

PrepareResult EnrolmentService::prepare_locked(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::optional<std::uint64_t> boundary = current_boundary();
  if (!boundary) return EnrolmentOutcome::BOUNDARY_CHANGED;
  std::optional<CustodyRecord> live = store_.read_record(account, kRecovery);
  if (live && live->metadata().state != CustodyState::NONE && live->metadata().state != CustodyState::PENDING) {
    return EnrolmentOutcome::LOCAL_CUSTODY_PRESENT;
  }
  std::optional<CustodyRecord> staged = store_.read_staged_record(account, kRecovery);
  bool staging_consumed = false;
  if (!live || live->metadata().state == CustodyState::NONE) {
    if (!staged) {
      const CustodyRecord candidate = new_pending_record(account, clock_());
      if (!boundary_is(*boundary)) return EnrolmentOutcome::BOUNDARY_CHANGED;
      const std::string session = *candidate.key_id();
      store_.stage_install(candidate, session);
      staged = store_.read_staged_record(account, kRecovery);
      CustodyRecordChanges marked;
      marked.installation = InstallationStatus::staged(session);
      if (!staged || !(*staged == as_stored(candidate.with_changes(std::move(marked))))) {
        return EnrolmentOutcome::RECORD_CHANGED;
      }
    }
    if (staged->metadata().state != CustodyState::PENDING || !staged->installation()) {
      return EnrolmentOutcome::RECORD_CHANGED;
    }
    if (!boundary_is(*boundary)) return EnrolmentOutcome::BOUNDARY_CHANGED;
    const PromotionResult promoted = store_.promote_staged_install(account, staged->installation()->session_id());
    if (std::holds_alternative<UnknownCommit>(promoted)) return EnrolmentOutcome::NOT_YET_CONFIRMED;
    live = store_.read_record(account, kRecovery);
    if (!live || !(*live == as_stored(std::get<CustodyRecord>(promoted)))) return EnrolmentOutcome::RECORD_CHANGED;
    staging_consumed = true;
  }
  const std::optional<SecureBytes> secret = live->recovery_secret(kRecovery);
  std::optional<SecureBytes> words = secret ? checked_words(*secret) : std::nullopt;
  if (!words) return EnrolmentOutcome::STORAGE_FAILURE;
  return handle_for(*live, std::move(*words), *boundary, staging_consumed ? std::nullopt : staged);
}

EnrolmentOutcome EnrolmentService::confirm(const PendingEnrolment& pending,
                                           std::optional<std::string_view> words) noexcept {
  try {
    return confirm_unguarded(pending, words);
  } catch (...) {
    return enrolment_failure("confirm", std::current_exception());
  }
}

namespace {

// Only authenticated canonical material may promote: ids, public keys,
// revision, and a blob that opens with RK to this device's unit.
bool canonical_matches(const CanonicalUserKey& canonical, const CustodyRecord& live, const SecureBytes& rk,
                       const DerivedKeys& derived) noexcept {
  try {
    const std::string& account = live.metadata().account_id;
    if (canonical.account_id != account || canonical.user_id != account || !live.key_id() ||
        canonical.key_id != *live.key_id()) {
      return false;
    }
    if (!same_secret_bytes(canonical.public_key, derived.uk) ||
        !same_secret_bytes(canonical.uak_public_key, derived.uak)) {
      return false;
    }
    const crypto::ValidatedBlob blob = crypto::validate_blob(canonical.recovery_blob);
    if (!live.metadata().captured_rrev || blob.rrev < *live.metadata().captured_rrev) return false;
    const core::json::Value trusted = {
        {"acct", canonical.account_id}, {"kid", canonical.key_id}, {"user", canonical.user_id}};
    const crypto::CustodyMaterial opened = crypto::open_recovery_blob(canonical.recovery_blob, rk.bytes(), trusted);
    const SecureBytes unit = crypto::encode_custody_unit(opened.uk.bytes(), opened.uak.bytes());
    const std::optional<SecureBytes> local_unit = live.custody_unit(kRecovery);
    if (!local_unit || !(unit == *local_unit)) return false;
    const DerivedKeys reopened = derive_public_keys(opened);
    return same_secret_bytes(reopened.uk, derived.uk) && same_secret_bytes(reopened.uak, derived.uak);
  } catch (...) {
    // Any failure along the way is a mismatch.
    return false;
  }
}

}  // namespace

EnrolmentOutcome EnrolmentService::confirm_unguarded(const PendingEnrolment& pending,
                                                     std::optional<std::string_view> words) {
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  const std::string& account = pending.account_id_;
  const std::optional<CustodyRecord> live = store_.read_record(account, kRecovery);
  if (!live || live->metadata().state != CustodyState::PENDING || live->key_id() != pending.key_id_ ||
      !same_secret_bytes(custody_record_digest(*live), pending.record_digest_)) {
    return EnrolmentOutcome::RECORD_CHANGED;
  }
  if (!words) return EnrolmentOutcome::CONFIRMATION_CANCELLED;
  const std::optional<SecureBytes> rk = live->recovery_secret(kRecovery);
  if (!rk) return EnrolmentOutcome::RECORD_CHANGED;
  {
    std::optional<SecureBytes> typed;
    try {
      typed = codec_.decode_words(*words);
    } catch (...) {
      // Whatever was wrong with the typed words, they do not confirm.
      return EnrolmentOutcome::CONFIRMATION_FAILED;
    }
    if (!(*typed == *rk)) return EnrolmentOutcome::CONFIRMATION_FAILED;
  }
  const std::optional<crypto::CustodyMaterial> material = live->custody_material(kRecovery);
  const std::optional<core::json::Value> blob = live->registration_blob();
  if (!material || !blob) return EnrolmentOutcome::RECORD_CHANGED;
  const DerivedKeys derived = derive_public_keys(*material);
  RegistrationRequest request;
  request.credential_boundary = pending.boundary_;
  request.account_id = account;
  request.user_id = account;
  request.key_id = pending.key_id_;
  request.public_key = derived.uk;
  request.uak_public_key = derived.uak;
  request.recovery_blob = *blob;

  const auto live_unchanged = [&] {
    const std::optional<CustodyRecord> now = store_.read_record(account, kRecovery);
    return now && *now == *live;
  };
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  if (!live_unchanged()) return EnrolmentOutcome::RECORD_CHANGED;
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;

  try {
    transport_.register_user_key(request);
  } catch (const api::KeyExistsError&) {
    // Registered before (by an interrupted confirmation, or by another
    // device): the canonical record decides below.
  } catch (const api::ElvarinAPIError& refusal) {
    if (refusal.retryable() || refusal.status() == 429 || refusal.status() >= 500) return EnrolmentOutcome::RETRY;
    return EnrolmentOutcome::REGISTRATION_REFUSED;
  } catch (...) {
    // A dropped connection or any other failure may have landed: try again.
    return EnrolmentOutcome::RETRY;
  }

  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  std::optional<CanonicalUserKey> canonical;
  try {
    canonical = transport_.user_key(pending.boundary_);
  } catch (...) {
    // The registration stands; the next confirmation reads again.
    return EnrolmentOutcome::RETRY;
  }
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  if (!canonical_matches(*canonical, *live, *rk, derived)) return EnrolmentOutcome::CANONICAL_MISMATCH;
  if (!live_unchanged()) return EnrolmentOutcome::RECORD_CHANGED;

  CustodyRecordChanges changes;
  changes.state = CustodyState::FULL;
  changes.installation = core::Field<InstallationStatus>::null();
  changes.captured_rrev = crypto::validate_blob(canonical->recovery_blob).rrev;
  changes.captured_blob_digest = crypto::recovery_blob_digest(canonical->recovery_blob);
  const CustodyRecord candidate = live->with_changes(std::move(changes));
  const std::string session = pending.staged_session_.value_or(core::uuid7());

  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  store_.stage_install(candidate, session);
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  PromoteOptions options;
  options.expected_pending = *live;
  const PromotionResult promoted = store_.promote_staged_install(account, session, options);
  if (std::holds_alternative<UnknownCommit>(promoted)) return EnrolmentOutcome::NOT_YET_CONFIRMED;
  // The promotion stands either way.
  if (!boundary_is(pending.boundary_)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  return EnrolmentOutcome::FULL;
}

RevealResult EnrolmentService::reveal_existing(std::string_view account_id, bool reauthenticated) noexcept {
  if (!reauthenticated) return RevealOutcome::UNAVAILABLE;
  try {
    return reveal_unguarded(account_id);
  } catch (...) {
    return reveal_failure(account_id, std::current_exception());
  }
}

RevealOutcome EnrolmentService::reveal_failure(std::string_view account_id, std::exception_ptr failure) noexcept {
  try {
    try {
      std::rethrow_exception(failure);
    } catch (const CustodyError& error) {
      switch (error.code()) {
        case CustodyFailure::LOCKED:
        case CustodyFailure::STORAGE_FAILURE:
          return RevealOutcome::LOCAL_FAILURE;
        case CustodyFailure::RECORD_CHANGED: {
          // A promotion under way explains the change; anything else is ours.
          const PendingPromoteReading evidence = store_.read_pending_promote(normalized_account_id(account_id));
          return std::holds_alternative<std::monostate>(evidence) ? RevealOutcome::LOCAL_FAILURE
                                                                  : RevealOutcome::UNAVAILABLE;
        }
        default:
          return RevealOutcome::UNAVAILABLE;
      }
    } catch (const security::KeyVaultInteractionRequired&) {
      return RevealOutcome::LOCAL_FAILURE;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  log_failure("reveal", failure);
  return RevealOutcome::UNAVAILABLE;
}

RevealResult EnrolmentService::reveal_unguarded(std::string_view account_id) {
  const std::string account = normalized_account_id(account_id);
  const std::optional<std::uint64_t> boundary = current_boundary();
  if (!boundary) return RevealOutcome::UNAVAILABLE;
  const std::optional<CustodyRecord> live = store_.read_record(account, kReveal);
  if (!live || live->tombstone() || live->ambiguity_marker() ||
      (live->metadata().state != CustodyState::PENDING && live->metadata().state != CustodyState::FULL)) {
    return RevealOutcome::UNAVAILABLE;
  }
  const std::optional<SecureBytes> rk = live->recovery_secret(kReveal);
  if (!rk) return RevealOutcome::UNAVAILABLE;
  const auto live_unchanged = [&] {
    const std::optional<CustodyRecord> now = store_.read_record(account, kReveal);
    return now && *now == *live;
  };

  if (live->metadata().state == CustodyState::PENDING) {
    const std::optional<CustodyRecord> staged = store_.read_staged_record(account, kReveal);
    if (!live_unchanged() || !boundary_is(*boundary)) return RevealOutcome::UNAVAILABLE;
    std::optional<SecureBytes> words = checked_words(*rk);
    if (!words) return RevealOutcome::UNAVAILABLE;
    return handle_for(*live, std::move(*words), *boundary, staged);
  }

  if (!boundary_is(*boundary)) return RevealOutcome::UNAVAILABLE;
  std::optional<CanonicalUserKey> canonical;
  try {
    canonical = transport_.user_key(*boundary);
  } catch (const api::NotFoundError&) {
    return RevealOutcome::UNAVAILABLE;
  } catch (const api::KeyNotRegisteredError&) {
    return RevealOutcome::UNAVAILABLE;
  } catch (...) {
    // Offline, refused or unreadable: nothing is revealed.
    return RevealOutcome::TRANSPORT_FAILURE;
  }
  if (!boundary_is(*boundary)) return RevealOutcome::UNAVAILABLE;
  const std::optional<std::string>& captured = live->metadata().captured_blob_digest;
  if (canonical->account_id != account || canonical->user_id != account || !live->key_id() ||
      canonical->key_id != *live->key_id() || !captured) {
    return RevealOutcome::UNAVAILABLE;
  }
  std::string digest;
  try {
    digest = crypto::recovery_blob_digest(canonical->recovery_blob);
  } catch (...) {
    // An unreadable server blob is one these words cannot be shown for.
    return RevealOutcome::UNAVAILABLE;
  }
  // The words are shown only while the server's blob is the one they open.
  if (!same_text(digest, *captured)) return RevealOutcome::UNAVAILABLE;
  if (!live_unchanged() || !boundary_is(*boundary)) return RevealOutcome::UNAVAILABLE;
  std::optional<SecureBytes> words = checked_words(*rk);
  if (!words) return RevealOutcome::UNAVAILABLE;
  return RevealedFull{account, *live->key_id(), std::move(*words)};
}

}  // namespace elvarin::custody
