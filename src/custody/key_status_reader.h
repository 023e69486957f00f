// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"
#include "custody/key_epochs.h"

namespace elvarin::custody {

// The bound on the age of a key-status reading, in seconds.
inline constexpr double MAX_KEY_STATUS_AGE_SECONDS = 300.0;

enum class KeyStatusState {
  KEY,                  // "key"
  CLOSED_GATE,          // "closed_gate"
  OFFLINE,              // "offline"
  UNAUTHENTICATED,      // "unauthenticated"
  UNAVAILABLE,          // "unavailable"
  UNREADABLE,           // "unreadable"
  UNSUPPORTED_VERSION,  // "unsupported_version"
  NOT_REGISTERED,       // "not_registered"
};

enum class BlobFetchState {
  BLOB,             // "blob"
  CLOSED_GATE,      // "closed_gate"
  OFFLINE,          // "offline"
  UNAUTHENTICATED,  // "unauthenticated"
  UNAVAILABLE,      // "unavailable"
  UNREADABLE,       // "unreadable"
  NOT_REGISTERED,   // "not_registered"
};

std::string_view to_token(KeyStatusState state) noexcept;
std::string_view to_token(BlobFetchState state) noexcept;
std::ostream& operator<<(std::ostream& out, KeyStatusState state);
std::ostream& operator<<(std::ostream& out, BlobFetchState state);

// The fields of a KeyStatus before validation.
struct KeyStatusFields {
  KeyStatusState state = KeyStatusState::UNAVAILABLE;
  std::optional<std::string> acct;
  std::optional<std::string> kid;
  std::optional<std::string> user;
  std::optional<std::vector<std::byte>> public_key;
  std::optional<std::int64_t> rrev;
  std::optional<std::string> blob_digest;
  std::optional<std::int64_t> key_version;
  bool sealed_account = false;
  std::optional<double> fetched_at;  // Unix seconds
  std::optional<std::int64_t> key_epoch;
};

// One reading of the server's user-key record. Construction validates and
// refuses with core::ValueError "invalid key status state" or "invalid key
// status payload". In state KEY acct, kid, user, public_key and key_version
// are required and rrev and blob_digest come together; in every other state
// all seven are absent. acct and kid are kept byte for byte: they are
// associated data of the recovery blob, so they are never case-folded.
class KeyStatus {
 public:
  explicit KeyStatus(KeyStatusFields fields);
  // A failure state with only its instant.
  static KeyStatus failure(KeyStatusState state, std::optional<double> fetched_at = std::nullopt);

  KeyStatusState state() const noexcept { return fields_.state; }
  const std::optional<std::string>& acct() const noexcept { return fields_.acct; }
  const std::optional<std::string>& kid() const noexcept { return fields_.kid; }
  const std::optional<std::string>& user() const noexcept { return fields_.user; }
  const std::optional<std::vector<std::byte>>& public_key() const noexcept { return fields_.public_key; }
  std::optional<std::int64_t> rrev() const noexcept { return fields_.rrev; }
  const std::optional<std::string>& blob_digest() const noexcept { return fields_.blob_digest; }
  std::optional<std::int64_t> key_version() const noexcept { return fields_.key_version; }
  bool sealed_account() const noexcept { return fields_.sealed_account; }
  std::optional<double> fetched_at() const noexcept { return fields_.fetched_at; }
  std::optional<std::int64_t> key_epoch() const noexcept { return fields_.key_epoch; }

 private:
  KeyStatusFields fields_;
};

// State, revision and version only: never an identifier, key, digest or
// epoch.
std::ostream& operator<<(std::ostream& out, const KeyStatus& status);

// The recovery-blob projection of a reading: the blob is present exactly in
// state BLOB ("invalid blob fetch state" / "invalid blob fetch payload"),
// and is shared read-only, so nobody can change the bytes its digest was
// computed over.
class BlobFetch {
 public:
  BlobFetch(BlobFetchState state, std::shared_ptr<const core::json::Value> blob = nullptr);

  BlobFetchState state() const noexcept { return state_; }
  // Null unless the state is BLOB.
  const core::json::Value* blob() const noexcept { return blob_.get(); }

 private:
  BlobFetchState state_;
  std::shared_ptr<const core::json::Value> blob_;
};

// The state only.
std::ostream& operator<<(std::ostream& out, const BlobFetch& fetch);

// The recovery revision and blob digest pairing binds staged custody to.
// Construction refuses (core::ValueError "invalid paired revision") a
// revision outside 0..2147483647 or a digest that is not 64 lowercase hex
// digits.
class PairedRevision {
 public:
  // The registered user key of the same reading, which the install checks
  // the received key against before it records its identity.
  struct RegisteredKey {
    std::string account_id;
    std::string key_id;
    std::vector<std::byte> public_key;
    std::optional<std::int64_t> key_epoch;
    friend bool operator==(const RegisteredKey&, const RegisteredKey&) = default;
  };

  PairedRevision(std::int64_t rrev, std::string blob_digest,
                 std::optional<RegisteredKey> registered_key = std::nullopt);

  std::int64_t rrev() const noexcept { return rrev_; }
  const std::string& blob_digest() const noexcept { return blob_digest_; }
  const std::optional<RegisteredKey>& registered_key() const noexcept { return registered_key_; }

  friend bool operator==(const PairedRevision&, const PairedRevision&) = default;

 private:
  std::int64_t rrev_;
  std::string blob_digest_;
  std::optional<RegisteredKey> registered_key_;
};

// The revision only; the digest is never printed.
std::ostream& operator<<(std::ostream& out, const PairedRevision& revision);

enum class KeyStatusUnavailableCode {
  ABSENT,           // "absent"
  STALE,            // "stale"
  UNREADABLE,       // "unreadable"
  OFFLINE,          // "offline"
  UNAVAILABLE,      // "unavailable"
  UNAUTHENTICATED,  // "unauthenticated"
  NOT_REGISTERED,   // "not_registered"
};

std::string_view to_token(KeyStatusUnavailableCode code) noexcept;
std::ostream& operator<<(std::ostream& out, KeyStatusUnavailableCode code);

// The one failure of the reader's ports. It carries its code and nothing
// else; what() is "KeyStatusUnavailable<code>".
class KeyStatusUnavailable : public core::Error {
 public:
  explicit KeyStatusUnavailable(KeyStatusUnavailableCode code);

  KeyStatusUnavailableCode code() const noexcept { return code_; }
  std::string_view type_token() const noexcept override { return "KeyStatusUnavailable"; }

 private:
  KeyStatusUnavailableCode code_;
};

// What one refresh did; never a reading.
enum class RefreshDispatch {
  STARTED,       // "started": one fetch ran; its reading was stored or dropped by a clear
  COALESCED,     // "coalesced": a fetch for the account was already running
  SERVED_FRESH,  // "served_fresh": a fresh reading exists; nothing was issued
  NO_ACCOUNT,    // "no_account": no account is named, or another one
};

std::string_view to_token(RefreshDispatch dispatch) noexcept;
std::ostream& operator<<(std::ostream& out, RefreshDispatch dispatch);

// The program's one in-memory reading of the server's user-key record per
// account. refresh is the only place that fetches; the ports only project
// the stored reading (fresh for at most MAX_KEY_STATUS_AGE_SECONDS, and
// never when stamped ahead of the clock) and never fetch. A stale reading is
// dropped when a port meets it, and one refresh is then asked for through
// schedule_refresh. Nothing is persisted.
//
// Thread: refresh runs on the host's key-status worker; the ports and
// clear_account on any thread. One plain mutex guards the readings, the
// in-flight set, the stale marks and the generations; it is never held
// across the fetch, the clock's callers or schedule_refresh.
class KeyStatusReader {
 public:
  // The account of record now; only non-blank text names one.
  using AccountProvider = std::function<std::optional<std::string>()>;
  // One authenticated read of the account's user-key record; raises on
  // any failure.
  using FetchUserKey = std::function<core::json::Value(const std::string& account)>;
  // Asks the host to run one refresh; must not block.
  using ScheduleRefresh = std::function<void(const std::string& account)>;
  // Wall-clock Unix seconds.
  using Clock = std::function<double()>;
  // True when the account's content mode is sealing or sealed.
  using SealedAccountProvider = std::function<bool(const std::string& account)>;

  struct Ports {
    AccountProvider account_provider;
    FetchUserKey fetch_user_key;
    ScheduleRefresh schedule_refresh;  // default: nothing
    Clock clock;                       // default: the system clock
    SealedAccountProvider sealed_account_provider;
  };

  // Reads nothing and issues no request.
  explicit KeyStatusReader(Ports ports);
  KeyStatusReader(const KeyStatusReader&) = delete;
  KeyStatusReader& operator=(const KeyStatusReader&) = delete;

  // One fetch for the account unless one runs or a fresh reading exists.
  // Never raises.
  RefreshDispatch refresh(std::string_view account_id) noexcept;

  // The named account's fresh reading, else state UNAVAILABLE.
  KeyStatus key_status() const noexcept;
  // The named account's fresh blob projection, else state UNAVAILABLE.
  BlobFetch recovery_blob() const noexcept;
  // The named account's fresh epoch reading, else unknown.
  EpochReading epoch() const noexcept;
  // The revision and digest of a fresh KEY reading; anything else raises
  // KeyStatusUnavailable and nothing but it.
  PairedRevision paired_revision() const;

  // Drops the readings and stale marks of the account (every account when
  // none is given) and voids its flight in the air. Never raises.
  void clear_account(std::optional<std::string_view> account_id = std::nullopt) noexcept;

 private:
  struct Reading {
    KeyStatus status;
    BlobFetch blob;
    EpochReading epoch;
  };
  // A served reading, or why there is none.
  struct Observation {
    std::optional<Reading> reading;
    KeyStatusUnavailableCode code = KeyStatusUnavailableCode::ABSENT;
  };

  std::optional<std::string> named_account() const noexcept;
  std::optional<double> sample_clock() const noexcept;
  Observation observe(const std::string& account) const;
  Reading classify_body(const core::json::Value& body, const std::string& account,
                        std::optional<double> fetched_at) const;

  Ports ports_;

  mutable std::mutex mutex_;
  mutable std::map<std::string, Reading> readings_;
  std::set<std::string> in_flight_;
  mutable std::map<std::string, double> stale_marks_;
  std::map<std::string, std::uint64_t> generations_;
};

// "KeyStatusReader", and nothing else.
std::ostream& operator<<(std::ostream& out, const KeyStatusReader& reader);

}  // namespace elvarin::custody
