// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_store.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

enum class EnrolmentOutcome {
  FULL,                    // "full"
  RETRY,                   // "retry"
  LOCAL_CUSTODY_PRESENT,   // "local_custody_present"
  BOUNDARY_CHANGED,        // "boundary_changed"
  CANONICAL_MISMATCH,      // "canonical_mismatch"
  RECORD_CHANGED,          // "record_changed"
  VAULT_LOCKED,            // "vault_locked"
  STORAGE_FAILURE,         // "storage_failure"
  NOT_YET_CONFIRMED,       // "not_yet_confirmed"
  CONFIRMATION_FAILED,     // "confirmation_failed"
  CONFIRMATION_CANCELLED,  // "confirmation_cancelled"
  REGISTRATION_REFUSED,    // "registration_refused"
};

// No outcome tells which local fact caused it.
enum class RevealOutcome {
  UNAVAILABLE,        // "unavailable"
  TRANSPORT_FAILURE,  // "transport_failure"
  LOCAL_FAILURE,      // "local_failure"
};

std::string_view to_token(EnrolmentOutcome outcome) noexcept;
std::string_view to_token(RevealOutcome outcome) noexcept;
std::ostream& operator<<(std::ostream& out, EnrolmentOutcome outcome);
std::ostream& operator<<(std::ostream& out, RevealOutcome outcome);

using PublicKey = std::array<std::byte, 32>;

// The public registration the transport sends. Never holds the words, RK
// or a private key; prints as "RegistrationRequest(redacted)" all the same.
struct RegistrationRequest {
  std::uint64_t credential_boundary = 0;
  std::string account_id;
  std::string user_id;  // the account id
  std::string key_id;
  PublicKey public_key{};      // X25519 public key of UK
  PublicKey uak_public_key{};  // Ed25519 public key of the UAK seed
  core::json::Value recovery_blob;
};

// The transport's projection of the server's canonical key record.
struct CanonicalUserKey {
  std::string account_id;
  std::string user_id;
  std::string key_id;
  std::vector<std::byte> public_key;
  std::vector<std::byte> uak_public_key;
  core::json::Value recovery_blob;
};

class EnrolmentService;

// The account-bound confirmation handle. The words live only here, in
// memory, and are wiped when the handle goes.
class PendingEnrolment {
 public:
  const std::string& account_id() const noexcept { return account_id_; }
  const std::string& key_id() const noexcept { return key_id_; }
  // The twelve words joined by single spaces.
  const security::SecureBytes& words() const noexcept { return words_; }

 private:
  friend class EnrolmentService;
  PendingEnrolment() = default;

  std::string account_id_;
  std::string key_id_;
  security::SecureBytes words_;
  std::uint64_t boundary_ = 0;
  // SHA-256 of the stored text of the live PENDING record.
  std::array<std::byte, 32> record_digest_{};
  std::optional<std::string> staged_session_;
};

// The words of current full custody.
struct RevealedFull {
  std::string account_id;
  std::string key_id;
  security::SecureBytes words;
};

std::ostream& operator<<(std::ostream& out, const RegistrationRequest& request);
std::ostream& operator<<(std::ostream& out, const CanonicalUserKey& key);
std::ostream& operator<<(std::ostream& out, const PendingEnrolment& pending);
std::ostream& operator<<(std::ostream& out, const RevealedFull& revealed);
// GoogleTest's printers: only the placeholders.
void PrintTo(const RegistrationRequest& request, std::ostream* out);
void PrintTo(const CanonicalUserKey& key, std::ostream* out);
void PrintTo(const PendingEnrolment& pending, std::ostream* out);
void PrintTo(const RevealedFull& revealed, std::ostream* out);

// The two server calls of an enrolment, both fenced to a credential
// boundary.
class EnrolmentTransport {
 public:
  virtual ~EnrolmentTransport() = default;
  // Sends the registration under request.credential_boundary; the answer is
  // not read. A key already registered is api::KeyExistsError; other server
  // refusals are api::ElvarinAPIError.
  virtual void register_user_key(const RegistrationRequest& request) = 0;
  // The canonical record read under `boundary`; an account without a key is
  // api::NotFoundError or api::KeyNotRegisteredError.
  virtual CanonicalUserKey user_key(std::uint64_t boundary) = 0;
};

using PrepareResult = std::variant<PendingEnrolment, EnrolmentOutcome>;
using RevealResult = std::variant<PendingEnrolment, RevealedFull, RevealOutcome>;

// Creates a protected account's keys on this device and carries them,
// crash-safely, from no custody through PENDING (words shown) to FULL
// (words confirmed, keys registered and the server's record verified).
// Every local write is one stage-and-promote of the store; every public
// operation is total and answers an outcome instead of raising.
//
// Thread: synchronous, no lock of its own; the host serialises custody
// actions on its custody worker. create_only holds custody_lock() across
// its check and the preparation, because other custody writers take that
// lock and not the host's. The collaborators must outlive the service.
class EnrolmentService {
 public:
  // The client's current credential boundary; none when no session is
  // signed in.
  using BoundarySource = std::function<std::optional<std::uint64_t>()>;
  // Unix seconds.
  using WallClock = std::function<double()>;

  // Performs no I/O. `clock` defaults to the system clock.
  EnrolmentService(CustodyStore& store, const crypto::RecoverySecretCodec& codec, EnrolmentTransport& transport,
                   BoundarySource boundary, WallClock clock = {});

  // Installs new PENDING custody, or resumes existing PENDING custody, and
  // hands out its words without registering anything.
  PrepareResult prepare(std::string_view account_id) noexcept;
  PrepareResult enrol(std::string_view account_id) noexcept { return prepare(account_id); }
  // "local_custody_present" over any live record, whatever its state.
  PrepareResult create_only(std::string_view account_id) noexcept;

  // Checks the typed words (none: the user cancelled), registers the keys,
  // verifies the server's record and promotes custody to FULL.
  EnrolmentOutcome confirm(const PendingEnrolment& pending, std::optional<std::string_view> words) noexcept;
  EnrolmentOutcome register_keys(const PendingEnrolment& pending, std::optional<std::string_view> words) noexcept {
    return confirm(pending, words);
  }

  // The words of PENDING or FULL custody. `reauthenticated` is the caller's
  // attestation that the owner re-authenticated just now; anything but
  // true reads nothing.
  RevealResult reveal_existing(std::string_view account_id, bool reauthenticated) noexcept;

 private:
  PrepareResult prepare_locked(std::string_view account_id);
  EnrolmentOutcome confirm_unguarded(const PendingEnrolment& pending, std::optional<std::string_view> words);
  RevealResult reveal_unguarded(std::string_view account_id);
  RevealOutcome reveal_failure(std::string_view account_id, std::exception_ptr failure) noexcept;

  std::optional<std::uint64_t> current_boundary() const noexcept;
  bool boundary_is(std::uint64_t boundary) const noexcept;
  // The words of RK, checked by decoding them again; none on a mismatch.
  std::optional<security::SecureBytes> checked_words(const security::SecureBytes& secret) const;
  PendingEnrolment handle_for(const CustodyRecord& live, security::SecureBytes words, std::uint64_t boundary,
                              const std::optional<CustodyRecord>& staged) const;

  CustodyStore& store_;
  const crypto::RecoverySecretCodec& codec_;
  EnrolmentTransport& transport_;
  BoundarySource boundary_;
  WallClock clock_;
};

// The SHA-256 of a record's stored text (the text is wiped right after).
std::array<std::byte, 32> custody_record_digest(const CustodyRecord& record);

}  // namespace elvarin::custody
