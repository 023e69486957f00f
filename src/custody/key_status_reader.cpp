// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/key_status_reader.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <ostream>
#include <utility>

#include "api_errors/api_error.h"
#include "core/unicode.h"
#include "crypto/base64url.h"
#include "crypto/recovery_blob.h"
#include "custody/custody_ids.h"
#include "net_port/transport_error.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

constexpr std::int64_t kMaxRevision = 2147483647;
constexpr std::int64_t kMaxEpoch = 2147483647;
constexpr std::int64_t kBlobVersion = 2;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kDigestCharacters = 64;
constexpr double kNoInstant = std::numeric_limits<double>::infinity();

[[noreturn]] void invalid_payload() { throw core::ValueError("invalid key status payload"); }

bool is_canonical_id(std::string_view text) {
  try {
    return normalized_account_id(text) == text;
  } catch (const core::Error&) {
    return false;
  }
}

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7f) return false;
  }
  return true;
}

std::optional<std::int64_t> integer_member(const Value& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  return found->get<std::int64_t>();
}

const std::string* text_member(const Value& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

bool non_empty_text(const std::optional<std::string>& text) noexcept { return text && !text->empty(); }

// The classification of a failed fetch. Members are read by name; the
// failure itself is never formatted, since it may carry server prose.
KeyStatusState classify_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::TransportError& error) {
    const bool connect =
        error.failure() == net::TransportFailure::kConnect || error.failure() == net::TransportFailure::kResolve;
    return connect ? KeyStatusState::OFFLINE : KeyStatusState::UNAVAILABLE;
  } catch (const api::ElvarinAPIError& error) {
    const Value* reason = error.extension("conflict_reason");
    const bool upgrade = error.recovery_action() == std::optional<std::string_view>("upgrade_client") ||
                         (reason != nullptr && reason->is_string() && *reason == "client_upgrade_required");
    if (upgrade) return KeyStatusState::UNAVAILABLE;
    if (error.status() == 404) {
      const bool document = non_empty_text(error.title()) || non_empty_text(error.detail()) ||
                            non_empty_text(error.type()) || !error.extensions().empty();
      if (!document) return KeyStatusState::UNAVAILABLE;
      if (error.code() == "key_not_registered") return KeyStatusState::NOT_REGISTERED;
      if (error.code() == "not_found") return KeyStatusState::CLOSED_GATE;
      return KeyStatusState::UNAVAILABLE;
    }
    if (error.status() == 401 || error.status() == 403) return KeyStatusState::UNAUTHENTICATED;
    return KeyStatusState::UNAVAILABLE;
  } catch (const core::ValueError&) {
    return KeyStatusState::UNREADABLE;
  } catch (...) {
    // Any other failure of the read says nothing about the key.
    return KeyStatusState::UNAVAILABLE;
  }
}

BlobFetchState blob_state_of(KeyStatusState state) noexcept {
  switch (state) {
    case KeyStatusState::KEY:
      return BlobFetchState::BLOB;
    case KeyStatusState::CLOSED_GATE:
      return BlobFetchState::CLOSED_GATE;
    case KeyStatusState::OFFLINE:
      return BlobFetchState::OFFLINE;
    case KeyStatusState::UNAUTHENTICATED:
      return BlobFetchState::UNAUTHENTICATED;
    case KeyStatusState::UNAVAILABLE:
      return BlobFetchState::UNAVAILABLE;
    case KeyStatusState::UNREADABLE:
    case KeyStatusState::UNSUPPORTED_VERSION:
      return BlobFetchState::UNREADABLE;
    case KeyStatusState::NOT_REGISTERED:
      return BlobFetchState::NOT_REGISTERED;
  }
  return BlobFetchState::UNREADABLE;
}

KeyStatusUnavailableCode code_of(KeyStatusState state) noexcept {
  switch (state) {
    case KeyStatusState::NOT_REGISTERED:
      return KeyStatusUnavailableCode::NOT_REGISTERED;
    case KeyStatusState::OFFLINE:
      return KeyStatusUnavailableCode::OFFLINE;
    case KeyStatusState::UNAVAILABLE:
    case KeyStatusState::CLOSED_GATE:
      return KeyStatusUnavailableCode::UNAVAILABLE;
    case KeyStatusState::UNAUTHENTICATED:
      return KeyStatusUnavailableCode::UNAUTHENTICATED;
    case KeyStatusState::KEY:
    case KeyStatusState::UNREADABLE:
    case KeyStatusState::UNSUPPORTED_VERSION:
      return KeyStatusUnavailableCode::UNREADABLE;
  }
  return KeyStatusUnavailableCode::UNREADABLE;
}

double age_of(std::optional<double> fetched_at, std::optional<double> now) noexcept {
  if (!fetched_at || !now) return kNoInstant;
  const double age = *now - *fetched_at;
  return std::isfinite(age) ? age : kNoInstant;
}

bool is_fresh(std::optional<double> fetched_at, std::optional<double> now) noexcept {
  const double age = age_of(fetched_at, now);
  return std::isfinite(age) && age >= 0 && age <= MAX_KEY_STATUS_AGE_SECONDS;
}

// Releases the single-flight claim on every way out of refresh.
class FlightClaim {
 public:
  FlightClaim(std::mutex& mutex, std::set<std::string>& in_flight, const std::string& account) noexcept
      : mutex_(mutex), in_flight_(in_flight), account_(account) {}
  FlightClaim(const FlightClaim&) = delete;
  FlightClaim& operator=(const FlightClaim&) = delete;
  ~FlightClaim() {
    const std::lock_guard guard(mutex_);
    in_flight_.erase(account_);
  }

 private:
  std::mutex& mutex_;
  std::set<std::string>& in_flight_;
  const std::string& account_;
};

}  // namespace

// ---- vocabulary ----

std::string_view to_token(KeyStatusState state) noexcept {
  switch (state) {
    case KeyStatusState::KEY:
      return "key";
    case KeyStatusState::CLOSED_GATE:
      return "closed_gate";
    case KeyStatusState::OFFLINE:
      return "offline";
    case KeyStatusState::UNAUTHENTICATED:
      return "unauthenticated";
    case KeyStatusState::UNAVAILABLE:
      return "unavailable";
    case KeyStatusState::UNREADABLE:
      return "unreadable";
    case KeyStatusState::UNSUPPORTED_VERSION:
      return "unsupported_version";
    case KeyStatusState::NOT_REGISTERED:
      return "not_registered";
  }
  return "unavailable";
}

std::string_view to_token(BlobFetchState state) noexcept {
  switch (state) {
    case BlobFetchState::BLOB:
      return "blob";
    case BlobFetchState::CLOSED_GATE:
      return "closed_gate";
    case BlobFetchState::OFFLINE:
      return "offline";
    case BlobFetchState::UNAUTHENTICATED:
      return "unauthenticated";
    case BlobFetchState::UNAVAILABLE:
      return "unavailable";
    case BlobFetchState::UNREADABLE:
      return "unreadable";
    case BlobFetchState::NOT_REGISTERED:
      return "not_registered";
  }
  return "unavailable";
}

std::string_view to_token(KeyStatusUnavailableCode code) noexcept {
  switch (code) {
    case KeyStatusUnavailableCode::ABSENT:
      return "absent";
    case KeyStatusUnavailableCode::STALE:
      return "stale";
    case KeyStatusUnavailableCode::UNREADABLE:
      return "unreadable";
    case KeyStatusUnavailableCode::OFFLINE:
      return "offline";
    case KeyStatusUnavailableCode::UNAVAILABLE:
      return "unavailable";
    case KeyStatusUnavailableCode::UNAUTHENTICATED:
      return "unauthenticated";
    case KeyStatusUnavailableCode::NOT_REGISTERED:
      return "not_registered";
  }
  // An unnamed code cannot be reported honestly.
  std::abort();
}

std::string_view to_token(RefreshDispatch dispatch) noexcept {
  switch (dispatch) {
    case RefreshDispatch::STARTED:
      return "started";
    case RefreshDispatch::COALESCED:
      return "coalesced";
    case RefreshDispatch::SERVED_FRESH:
      return "served_fresh";
    case RefreshDispatch::NO_ACCOUNT:
      return "no_account";
  }
  return "no_account";
}

std::ostream& operator<<(std::ostream& out, KeyStatusState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, BlobFetchState state) { return out << to_token(state); }
std::ostream& operator<<(std::ostream& out, KeyStatusUnavailableCode code) { return out << to_token(code); }
std::ostream& operator<<(std::ostream& out, RefreshDispatch dispatch) { return out << to_token(dispatch); }

// ---- records ----

KeyStatus::KeyStatus(KeyStatusFields fields) : fields_(std::move(fields)) {
  const KeyStatusFields& f = fields_;
  if (to_token(f.state) == "unavailable" && f.state != KeyStatusState::UNAVAILABLE) {
    throw core::ValueError("invalid key status state");
  }
  if (f.acct && !is_canonical_id(*f.acct)) invalid_payload();
  if (f.kid && !is_canonical_id(*f.kid)) invalid_payload();
  if (f.user && (f.user->empty() || !is_ascii(*f.user))) invalid_payload();
  if (f.public_key && f.public_key->size() != kPublicKeyBytes) invalid_payload();
  if (f.rrev && *f.rrev < 0) invalid_payload();
  if (f.blob_digest && !is_lower_hex(*f.blob_digest, kDigestCharacters)) invalid_payload();
  if (f.key_version && *f.key_version < 0) invalid_payload();
  if (f.fetched_at && !std::isfinite(*f.fetched_at)) invalid_payload();
  if (f.key_epoch && (*f.key_epoch < 0 || *f.key_epoch > kMaxEpoch)) invalid_payload();
  if (f.state == KeyStatusState::KEY) {
    if (!f.acct || !f.kid || !f.user || !f.public_key || !f.key_version) invalid_payload();
    if (f.rrev.has_value() != f.blob_digest.has_value()) invalid_payload();
  } else if (f.acct || f.kid || f.user || f.public_key || f.rrev || f.blob_digest || f.key_version || f.key_epoch) {
    invalid_payload();
  }
}

KeyStatus KeyStatus::failure(KeyStatusState state, std::optional<double> fetched_at) {
  KeyStatusFields fields;
  fields.state = state;
  fields.fetched_at = fetched_at;
  return KeyStatus(std::move(fields));
}

std::ostream& operator<<(std::ostream& out, const KeyStatus& status) {
  out << "KeyStatus(" << to_token(status.state());
  if (status.rrev()) out << ", rrev " << *status.rrev();
  if (status.key_version()) out << ", v " << *status.key_version();
  return out << ")";
}

BlobFetch::BlobFetch(BlobFetchState state, std::shared_ptr<const core::json::Value> blob)
    : state_(state), blob_(std::move(blob)) {
  if (to_token(state) == "unavailable" && state != BlobFetchState::UNAVAILABLE) {
    throw core::ValueError("invalid blob fetch state");
  }
  const bool carries = blob_ != nullptr;
  if (carries != (state == BlobFetchState::BLOB) || (carries && !blob_->is_object())) {
    throw core::ValueError("invalid blob fetch payload");
  }
}

std::ostream& operator<<(std::ostream& out, const BlobFetch& fetch) {
  return out << "BlobFetch(" << to_token(fetch.state()) << ")";
}

PairedRevision::PairedRevision(std::int64_t rrev, std::string blob_digest, std::optional<RegisteredKey> registered_key)
    : rrev_(rrev), blob_digest_(std::move(blob_digest)), registered_key_(std::move(registered_key)) {
  if (rrev_ < 0 || rrev_ > kMaxRevision || !is_lower_hex(blob_digest_, kDigestCharacters)) {
    throw core::ValueError("invalid paired revision");
  }
}

std::ostream& operator<<(std::ostream& out, const PairedRevision& revision) {
  return out << "PairedRevision(rrev " << revision.rrev() << ")";
}

KeyStatusUnavailable::KeyStatusUnavailable(KeyStatusUnavailableCode code)
    : core::Error("KeyStatusUnavailable<" + std::string(to_token(code)) + ">"), code_(code) {}

// ---- reader ----

KeyStatusReader::KeyStatusReader(Ports ports) : ports_(std::move(ports)) {
  if (!ports_.clock) {
    ports_.clock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
}

std::optional<std::string> KeyStatusReader::named_account() const noexcept {
  try {
    if (!ports_.account_provider) return std::nullopt;
    std::optional<std::string> account = ports_.account_provider();
    if (!account || core::unicode::trim(*account).empty()) return std::nullopt;
    return account;
  } catch (...) {
    // A provider that fails names no account.
    return std::nullopt;
  }
}

std::optional<double> KeyStatusReader::sample_clock() const noexcept {
  try {
    const double now = ports_.clock();
    if (!std::isfinite(now)) return std::nullopt;
    return now;
  } catch (...) {
    // A clock that fails gives no instant, so nothing reads as fresh.
    return std::nullopt;
  }
}

KeyStatusReader::Reading KeyStatusReader::classify_body(const Value& body, const std::string& account,
                                                        std::optional<double> fetched_at) const {
  const auto failed = [&](KeyStatusState state) {
    return Reading{KeyStatus::failure(state, fetched_at), BlobFetch(blob_state_of(state)), EpochReading::unknown()};
  };
  if (!body.is_object()) return failed(KeyStatusState::UNREADABLE);
  const std::string* status = text_member(body, "status");
  if (status == nullptr || *status != "active") return failed(KeyStatusState::UNREADABLE);
  const auto wrapped = body.find("wrapped_private_key");
  if (wrapped == body.end() || !wrapped->is_object()) return failed(KeyStatusState::UNREADABLE);
  const std::optional<std::int64_t> version = integer_member(*wrapped, "v");
  if (!version) return failed(KeyStatusState::UNREADABLE);
  // An older blob format is a damaged record; only a newer one is a version this build does not know.
  if (*version > kBlobVersion) return failed(KeyStatusState::UNSUPPORTED_VERSION);
  if (*version < kBlobVersion) return failed(KeyStatusState::UNREADABLE);
  crypto::ValidatedBlob validated;
  try {
    validated = crypto::validate_blob(*wrapped);
  } catch (const crypto::RecoveryBlobError&) {
    return failed(KeyStatusState::UNREADABLE);
  }
  const std::optional<std::int64_t> revision = integer_member(body, "recovery_revision");
  if (!revision || *revision < 0 || *revision > kMaxRevision || *revision != validated.rrev) {
    return failed(KeyStatusState::UNREADABLE);
  }
  const std::string* key_id = text_member(body, "key_id");
  if (key_id == nullptr || !is_canonical_id(account) || !is_canonical_id(*key_id)) {
    return failed(KeyStatusState::UNREADABLE);
  }
  const std::string* public_key = text_member(body, "public_key");
  std::optional<security::SecureBytes> decoded =
      public_key != nullptr ? crypto::decode_base64url(*public_key) : std::nullopt;
  if (!decoded || decoded->size() != kPublicKeyBytes) return failed(KeyStatusState::UNREADABLE);

  bool sealed = false;
  if (ports_.sealed_account_provider) {
    try {
      sealed = ports_.sealed_account_provider(account);
    } catch (...) {
      // The content-mode fact is never inferred from a failure.
      sealed = false;
    }
  }
  const EpochReading epoch = read_epoch(body);
  KeyStatusFields fields;
  fields.state = KeyStatusState::KEY;
  fields.acct = account;
  fields.kid = *key_id;
  fields.user = account;
  fields.public_key.emplace(decoded->bytes().begin(), decoded->bytes().end());
  fields.rrev = *revision;
  fields.blob_digest = crypto::recovery_blob_digest(*wrapped);
  fields.key_version = *version;
  fields.sealed_account = sealed;
  fields.fetched_at = fetched_at;
  fields.key_epoch = epoch.key_epoch();
  std::optional<KeyStatus> key;
  try {
    key.emplace(std::move(fields));
  } catch (const core::ValueError&) {
    return failed(KeyStatusState::UNREADABLE);
  }
  return Reading{std::move(*key), BlobFetch(BlobFetchState::BLOB, std::make_shared<const Value>(*wrapped)), epoch};
}

RefreshDispatch KeyStatusReader::refresh(std::string_view account_id) noexcept {
  try {
    const std::optional<std::string> named = named_account();
    if (!named || *named != account_id) return RefreshDispatch::NO_ACCOUNT;
    const std::string account = *named;
    const std::optional<double> before = sample_clock();
    std::uint64_t generation = 0;
    {
      const std::lock_guard guard(mutex_);
      if (in_flight_.contains(account)) return RefreshDispatch::COALESCED;
      if (const auto found = readings_.find(account);
          found != readings_.end() && is_fresh(found->second.status.fetched_at(), before)) {
        return RefreshDispatch::SERVED_FRESH;
      }
      in_flight_.insert(account);
      generation = generations_[account];
    }
    const FlightClaim claim(mutex_, in_flight_, account);

    std::optional<Reading> reading;
    try {
      const std::optional<double> fetched_at = sample_clock();
      std::optional<Value> body;
      std::exception_ptr failure;
      try {
        if (!ports_.fetch_user_key) throw core::RuntimeError("no user-key fetch");
        body = ports_.fetch_user_key(account);
      } catch (...) {
        failure = std::current_exception();
      }
      try {
        if (failure) {
          const KeyStatusState state = classify_failure(failure);
          reading.emplace(
              Reading{KeyStatus::failure(state, fetched_at), BlobFetch(blob_state_of(state)), EpochReading::unknown()});
        } else {
          reading.emplace(classify_body(*body, account, fetched_at));
        }
      } catch (...) {
        // Whatever broke while reading the answer makes it unreadable.
        reading.emplace(Reading{KeyStatus::failure(KeyStatusState::UNREADABLE, fetched_at),
                                BlobFetch(BlobFetchState::UNREADABLE), EpochReading::unknown()});
      }
    } catch (...) {
      // Nothing could be built (allocation): nothing is stored.
      reading.reset();
    }

    if (reading) {
      const std::optional<double> after = sample_clock();
      const std::lock_guard guard(mutex_);
      if (generations_[account] == generation) {
        const bool fresh = is_fresh(reading->status.fetched_at(), after);
        readings_.insert_or_assign(account, std::move(*reading));
        if (fresh) stale_marks_.erase(account);
      }
    }
    return RefreshDispatch::STARTED;
  } catch (...) {
    // Only allocation can fail out here; the claim is released by its guard.
    return RefreshDispatch::STARTED;
  }
}

KeyStatusReader::Observation KeyStatusReader::observe(const std::string& account) const {
  const std::optional<double> now = sample_clock();
  bool schedule = false;
  {
    const std::lock_guard guard(mutex_);
    const auto found = readings_.find(account);
    if (found == readings_.end()) {
      return Observation{std::nullopt, stale_marks_.contains(account) ? KeyStatusUnavailableCode::STALE
                                                                      : KeyStatusUnavailableCode::ABSENT};
    }
    const std::optional<double> fetched_at = found->second.status.fetched_at();
    if (is_fresh(fetched_at, now)) return Observation{found->second, KeyStatusUnavailableCode::ABSENT};
    const double mark = fetched_at.value_or(kNoInstant);
    readings_.erase(found);
    const auto marked = stale_marks_.find(account);
    if (marked == stale_marks_.end() || marked->second != mark) {
      stale_marks_.insert_or_assign(account, mark);
      schedule = true;
    }
  }
  if (schedule && ports_.schedule_refresh) {
    try {
      ports_.schedule_refresh(account);
    } catch (...) {
      // The host's queue failing leaves the reading stale; the next trigger retries.
    }
  }
  return Observation{std::nullopt, KeyStatusUnavailableCode::STALE};
}

KeyStatus KeyStatusReader::key_status() const noexcept {
  try {
    const std::optional<std::string> account = named_account();
    if (account) {
      Observation observed = observe(*account);
      if (observed.reading) return std::move(observed.reading->status);
    }
  } catch (...) {
    // Every port is total: a failure reads as no reading.
  }
  return KeyStatus::failure(KeyStatusState::UNAVAILABLE);
}

BlobFetch KeyStatusReader::recovery_blob() const noexcept {
  try {
    const std::optional<std::string> account = named_account();
    if (account) {
      Observation observed = observe(*account);
      if (observed.reading) return std::move(observed.reading->blob);
    }
  } catch (...) {
    // Every port is total: a failure reads as no reading.
  }
  return BlobFetch(BlobFetchState::UNAVAILABLE);
}

EpochReading KeyStatusReader::epoch() const noexcept {
  try {
    const std::optional<std::string> account = named_account();
    if (account) {
      Observation observed = observe(*account);
      if (observed.reading) return observed.reading->epoch;
    }
  } catch (...) {
    // Every port is total: a failure reads as no reading.
  }
  return EpochReading::unknown();
}

PairedRevision KeyStatusReader::paired_revision() const {
  std::optional<KeyStatus> status;
  try {
    const std::optional<std::string> account = named_account();
    if (!account) throw KeyStatusUnavailable(KeyStatusUnavailableCode::ABSENT);
    Observation observed = observe(*account);
    if (!observed.reading) throw KeyStatusUnavailable(observed.code);
    status.emplace(std::move(observed.reading->status));
  } catch (const KeyStatusUnavailable&) {
    throw;
  } catch (...) {
    // Pairing must only ever see the retryable refusal.
    throw KeyStatusUnavailable(KeyStatusUnavailableCode::UNREADABLE);
  }
  if (status->state() != KeyStatusState::KEY || !status->rrev()) throw KeyStatusUnavailable(code_of(status->state()));
  if (!status->blob_digest()) throw KeyStatusUnavailable(KeyStatusUnavailableCode::UNREADABLE);
  std::optional<PairedRevision::RegisteredKey> registered;
  if (status->acct() && status->kid() && status->public_key()) {
    registered =
        PairedRevision::RegisteredKey{*status->acct(), *status->kid(), *status->public_key(), status->key_epoch()};
  }
  try {
    return PairedRevision(*status->rrev(), *status->blob_digest(), std::move(registered));
  } catch (...) {
    // A revision pairing cannot bind to is as good as none.
    throw KeyStatusUnavailable(KeyStatusUnavailableCode::UNREADABLE);
  }
}

void KeyStatusReader::clear_account(std::optional<std::string_view> account_id) noexcept {
  try {
    const std::lock_guard guard(mutex_);
    if (!account_id) {
      readings_.clear();
      stale_marks_.clear();
      // A flight always holds a generation, so this voids every flight too.
      for (auto& [account, generation] : generations_) ++generation;
      return;
    }
    const std::string account(*account_id);
    readings_.erase(account);
    stale_marks_.erase(account);
    if (in_flight_.contains(account) || generations_.contains(account)) ++generations_[account];
  } catch (...) {
    // Only allocating the account's key can fail, before anything changed.
  }
}

std::ostream& operator<<(std::ostream& out, const KeyStatusReader& /*reader*/) { return out << "KeyStatusReader"; }

}  // namespace elvarin::custody
