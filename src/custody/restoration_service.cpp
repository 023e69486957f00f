// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_service.h"

#include <openssl/crypto.h>

#include <cmath>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/error.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/enrolment_keys.h"
#include "custody/restoration_planner.h"
#include "custody/rotation_fence_host.h"
#include "security/key_vault_error.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using Refusal = RestorationRefusal;
using State = RestorationState;

bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same_text(std::string_view a, std::string_view b) noexcept {
  return same_bytes(std::as_bytes(std::span(a)), std::as_bytes(std::span(b)));
}

RestorationOutcome refused(Refusal refusal) { return RestorationOutcome::refused(refusal); }

// A store or vault failure as an outcome.
RestorationOutcome store_failure(const std::exception& failure) {
  if (const auto* custody = dynamic_cast<const CustodyError*>(&failure)) return outcome_for_failure(custody->code());
  if (dynamic_cast<const security::KeyVaultInteractionRequired*>(&failure)) return refused(Refusal::VAULT_LOCKED);
  if (dynamic_cast<const security::KeyVaultUnavailable*>(&failure)) return refused(Refusal::VAULT_UNAVAILABLE);
  return refused(Refusal::STORAGE_FAILURE);
}

// The recovery blob bound to the key status: revision and digest.
struct BoundBlob {
  std::int64_t rrev = 0;
  std::string digest;
};

// Neither value depends on the phrase, so comparing them tells nothing
// about it; decided before any decryption.
std::variant<BoundBlob, Refusal> bind_blob(const KeyStatus& status, const BlobFetch& fetch) {
  const Value* blob = fetch.blob();
  if (blob == nullptr || !blob->is_object()) return Refusal::RESPONSE_UNREADABLE;
  BoundBlob bound;
  try {
    bound.digest = crypto::recovery_blob_digest(*blob);
  } catch (const core::Error&) {
    return Refusal::RESPONSE_UNREADABLE;
  }
  const auto rrev = blob->find("rrev");
  if (rrev == blob->end() || !rrev->is_number_integer()) return Refusal::RESPONSE_UNREADABLE;
  bound.rrev = rrev->get<std::int64_t>();
  if (!status.rrev() || !status.blob_digest()) return Refusal::RESPONSE_UNREADABLE;
  if (bound.rrev < *status.rrev()) return Refusal::STALE_BLOB;
  if (bound.rrev != *status.rrev() || !same_text(bound.digest, *status.blob_digest())) {
    return Refusal::RESPONSE_UNREADABLE;
  }
  return bound;
}

Value trusted_context(const std::string& account, const KeyStatus& status) {
  return Value{{"acct", account}, {"kid", *status.kid()}, {"user", *status.user()}};
}

bool has_material(const CustodyRecord& record) {
  try {
    return record.custody_material(CustodyPurpose::RECOVERY).has_value();
  } catch (const core::Error&) {
    return false;
  }
}

std::optional<std::string_view> refusal_token(const RestorationOutcome& outcome) {
  if (!outcome.refusal()) return std::nullopt;
  return to_token(*outcome.refusal());
}

}  // namespace

struct RestorationService::Reading {
  KeyStatus status = KeyStatus::failure(KeyStatusState::UNREADABLE);
  BlobFetch blob = BlobFetch(BlobFetchState::UNREADABLE);
};

// One words attempt: what it read once, and the buffers it scrubs.
struct RestorationService::Attempt {
  std::string account;
  std::uint64_t captured = 0;
  Reading reading;
  bool replacement = false;
  std::int64_t raised = 0;
  std::optional<CustodyRecord> expected_live;
  security::SecureBytes secret;
  security::SecureBytes uk;
  security::SecureBytes uak;
  BoundBlob bound;

  ~Attempt() {
    secret.wipe();
    uk.wipe();
    uak.wipe();
  }
  bool over_full() const { return expected_live && expected_live->metadata().state == CustodyState::FULL; }
};

RestorationService::RestorationService(Options options)
    : options_(std::move(options)),
      guard_(options_.operation_guard ? *options_.operation_guard : default_operation_guard()) {
  if (options_.max_attempts < 1) throw core::ValueError("invalid attempt budget");
  if (!std::isfinite(options_.max_age) || options_.max_age < 0) {
    throw core::ValueError("invalid key status age bound");
  }
  if (options_.store == nullptr || options_.codec == nullptr || !options_.key_status || !options_.recovery_blob ||
      !options_.boundary || !options_.clock) {
    throw core::ValueError("invalid restoration service");
  }
  if (!options_.emit_result) options_.emit_result = [](const RestoreResult& result) { emit_restore_result(result); };
  if (!options_.session_ids) options_.session_ids = [] { return core::uuid7(); };
}

std::int64_t RestorationService::remaining_locked(const std::string& account) const noexcept {
  const auto found = spent_.find(account);
  const std::int64_t spent = found == spent_.end() ? 0 : found->second;
  return std::max<std::int64_t>(0, options_.max_attempts - spent);
}

std::int64_t RestorationService::attempts_remaining(std::string_view account_id) const noexcept {
  try {
    const std::string account = normalized_account_id(account_id);
    const std::lock_guard lock(spent_mutex_);
    return remaining_locked(account);
  } catch (...) {
    // Not an account: nothing to try.
    return 0;
  }
}

std::optional<std::uint64_t> RestorationService::read_boundary() const noexcept {
  try {
    return options_.boundary();
  } catch (...) {
    // A raising boundary port is no readable boundary.
    return std::nullopt;
  }
}

bool RestorationService::boundary_holds(std::uint64_t captured) const noexcept { return read_boundary() == captured; }

RestorationOutcome RestorationService::settle(RestorationOutcome outcome, std::uint64_t captured) const noexcept {
  return boundary_holds(captured) ? outcome : refused(Refusal::BOUNDARY_CHANGED);
}

PromotionEvidence RestorationService::promotion_evidence(const std::string& account) const noexcept {
  try {
    return options_.store->read_pending_promote(account);
  } catch (const CustodyError& error) {
    return PendingPromoteUnreadable(error.code());
  } catch (const security::KeyVaultInteractionRequired&) {
    return PendingPromoteUnreadable(CustodyFailure::LOCKED);
  } catch (...) {
    // Anything else is unreadable evidence, never its absence.
    return PendingPromoteUnreadable(CustodyFailure::STORAGE_FAILURE);
  }
}

RestorationService::Reading RestorationService::read_ports() const noexcept {
  Reading reading;
  try {
    reading.status = options_.key_status();
  } catch (...) {
    // A raising port is an unreadable reading.
  }
  try {
    reading.blob = options_.recovery_blob();
  } catch (...) {
    // A raising port is an unreadable reading.
  }
  return reading;
}

LocalCustody RestorationService::local_snapshot(const std::string& account) const noexcept {
  try {
    // Never the status-only read: it cannot prove that no marker exists.
    return LocalCustody::from_record(options_.store->read_record(account, CustodyPurpose::RECOVERY));
  } catch (const CustodyError& error) {
    return LocalCustody::from_error(error);
  } catch (const security::KeyVaultInteractionRequired& error) {
    return LocalCustody::from_error(error);
  } catch (const security::KeyVaultUnavailable& error) {
    return LocalCustody::from_error(error);
  } catch (...) {
    return LocalCustody::from_error(CustodyError(CustodyFailure::STORAGE_FAILURE));
  }
}

std::optional<std::int64_t> RestorationService::raised_epoch(const std::string& account) const noexcept {
  if (!options_.rotation_fence) return std::nullopt;
  try {
    const RotationFence fence = options_.rotation_fence->current(account);
    if (!fence.raised() || fence.unreadable()) return std::nullopt;
    return fence.raised_epoch();
  } catch (...) {
    // The store never raises; a failure would be no readable fence.
    return std::nullopt;
  }
}

bool RestorationService::fence_same(const std::string& account, std::optional<std::int64_t> key_epoch,
                                    std::int64_t raised) const noexcept {
  const std::optional<std::int64_t> now = raised_epoch(account);
  return key_epoch && now == raised && *key_epoch >= raised;
}

std::optional<double> RestorationService::sample_clock() const noexcept {
  try {
    const double now = options_.clock();
    if (std::isfinite(now)) return now;
  } catch (...) {
    // A raising clock answers nothing; each caller refuses.
  }
  return std::nullopt;
}

bool RestorationService::fresh(const KeyStatus& status) const noexcept {
  return is_fresh(status.fetched_at(), sample_clock(), options_.max_age);
}

void RestorationService::emit(const RestoreResult& result) const noexcept {
  try {
    options_.emit_result(result);
  } catch (...) {
    // Diagnostics failures are ignored.
  }
}

RestorationOutcome RestorationService::plan_with(const std::string& account, const LocalCustody& local,
                                                 const Reading& reading, const PromotionEvidence& pending) const {
  const std::optional<LocalCustody> snapshot = local;
  RestorationOutcome outcome = plan_restoration({.account_id = account,
                                                 .local = snapshot,
                                                 .key_status = reading.status,
                                                 .blob = reading.blob,
                                                 .pending = pending,
                                                 .rotation_fenced = raised_epoch(account).has_value()});
  if (outcome.state() == State::ELIGIBLE_WORDS) return RestorationOutcome::eligible_words(attempts_remaining(account));
  return outcome;
}

RestorationOutcome RestorationService::spend(const std::string& account, Refusal refusal) {
  std::int64_t remaining = 0;
  {
    const std::lock_guard lock(spent_mutex_);
    ++spent_[account];
    remaining = remaining_locked(account);
  }
  return RestorationOutcome::refused(refusal, remaining);
}

RestorationOutcome RestorationService::plan(std::string_view account_id) noexcept {
  try {
    const std::string account = normalized_account_id(account_id);
    const std::optional<std::uint64_t> captured = read_boundary();
    if (!captured) return refused(Refusal::STORAGE_FAILURE);
    const PromotionEvidence pending = promotion_evidence(account);
    if (auto outcome = pending_outcome(pending)) return *outcome;
    const LocalCustody local = local_snapshot(account);
    const Reading reading = read_ports();
    return settle(plan_with(account, local, reading, pending), *captured);
  } catch (const CustodyError& error) {
    return outcome_for_failure(error.code());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
}

namespace {

// Gives a lease back on every exit.
class LeaseScope {
 public:
  LeaseScope(CustodyOperationGuard& guard, std::string account, LeaseToken token)
      : guard_(guard), account_(std::move(account)), token_(token) {}
  ~LeaseScope() { guard_.release(account_, token_); }
  LeaseScope(const LeaseScope&) = delete;
  LeaseScope& operator=(const LeaseScope&) = delete;

 private:
  CustodyOperationGuard& guard_;
  std::string account_;
  LeaseToken token_;
};

}  // namespace

RestorationOutcome RestorationService::restore_from_words(std::string_view account_id,
                                                          std::string_view phrase) noexcept {
  std::string account;
  try {
    account = normalized_account_id(account_id);
  } catch (const CustodyError& error) {
    return outcome_for_failure(error.code());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  try {
    const std::optional<LeaseToken> token = guard_.acquire(account, CustodyOperation::RESTORATION);
    if (!token) return RestorationOutcome(State::IN_PROGRESS);
    const LeaseScope lease(guard_, account, *token);
    const std::optional<std::uint64_t> captured = read_boundary();
    if (!captured) return refused(Refusal::STORAGE_FAILURE);
    return attempt_restore(account, phrase, *captured);
  } catch (...) {
    // Nothing escapes a public operation.
    return refused(Refusal::STORAGE_FAILURE);
  }
}

RestorationOutcome RestorationService::attempt_restore(const std::string& account, std::string_view phrase,
                                                       std::uint64_t captured) {
  const PromotionEvidence pending = promotion_evidence(account);
  if (auto outcome = pending_outcome(pending)) return *outcome;

  Attempt attempt;
  attempt.account = account;
  attempt.captured = captured;
  // One reading serves the plan and the install: one request per port.
  const LocalCustody local = local_snapshot(account);
  attempt.reading = read_ports();
  const KeyStatus& status = attempt.reading.status;

  const RestorationOutcome planned = plan_with(account, local, attempt.reading, pending);
  if (planned.state() != State::ELIGIBLE_WORDS) return settle(planned, captured);
  if (attempts_remaining(account) <= 0) return RestorationOutcome::refused(Refusal::ATTEMPTS_EXHAUSTED, 0);

  if (const std::optional<std::int64_t> raised = raised_epoch(account)) {
    attempt.replacement = true;
    attempt.raised = *raised;
    if (status.state() != KeyStatusState::KEY) return refused(Refusal::SERVER_UNAVAILABLE);
    if (!status.key_epoch() || *status.key_epoch() < *raised) return refused(Refusal::RESPONSE_UNREADABLE);
    try {
      attempt.expected_live = options_.store->read_record(account, CustodyPurpose::RECOVERY);
    } catch (const std::exception& failure) {
      return store_failure(failure);
    }
    if (attempt.over_full() && !options_.key_epoch_archive) return refused(Refusal::RESPONSE_UNREADABLE);
  }

  try {
    attempt.secret = options_.codec->decode_any(phrase);
  } catch (const core::Error&) {
    return spend(account, Refusal::WRONG_PHRASE);
  }
  if (status.acct() != account) return spend(account, Refusal::WRONG_ACCOUNT);

  const auto bound = bind_blob(status, attempt.reading.blob);
  if (const auto* refusal = std::get_if<Refusal>(&bound)) return refused(*refusal);
  attempt.bound = std::get<BoundBlob>(bound);

  try {
    crypto::CustodyMaterial material = crypto::open_recovery_blob(*attempt.reading.blob.blob(), attempt.secret.bytes(),
                                                                  trusted_context(account, status));
    attempt.uk = std::move(material.uk);
    attempt.uak = std::move(material.uak);
  } catch (const crypto::RecoveryBlobError& error) {
    // Only a blob that opens to nothing is the person's words; a blob
    // whose contents are of another version or length is the server's
    // fault and costs no attempt.
    if (error.code() == crypto::BlobFailure::decrypt_failed) return spend(account, Refusal::WRONG_PHRASE);
    return refused(Refusal::RESPONSE_UNREADABLE);
  } catch (const crypto::RecoverySecretError&) {
    return spend(account, Refusal::WRONG_PHRASE);
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }

  std::array<std::byte, 32> public_key{};
  try {
    public_key = x25519_public_key(attempt.uk.bytes());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  if (!status.public_key()) return refused(Refusal::RESPONSE_UNREADABLE);
  if (!same_bytes(public_key, *status.public_key())) return refused(Refusal::KEY_MISMATCH);
  if (!fresh(status)) return refused(Refusal::RESPONSE_UNREADABLE);

  if (attempt.replacement && attempt.over_full()) {
    const std::optional<RestorationOutcome> objection = verify_rotation(attempt);
    if (!boundary_holds(captured)) return refused(Refusal::BOUNDARY_CHANGED);
    if (!fresh(status)) return refused(Refusal::RESPONSE_UNREADABLE);
    if (!fence_same(account, status.key_epoch(), attempt.raised)) return refused(Refusal::BOUNDARY_CHANGED);
    if (objection) return *objection;
  }

  const RestorationOutcome outcome = install(attempt);
  emit({.stage = "install", .outcome = to_token(outcome.state()), .reason = refusal_token(outcome)});
  return outcome;
}

std::optional<RestorationOutcome> RestorationService::verify_rotation(Attempt& attempt) const {
  if (!options_.key_epoch_archive) return refused(Refusal::RESPONSE_UNREADABLE);
  if (!boundary_holds(attempt.captured)) return refused(Refusal::BOUNDARY_CHANGED);
  const KeyStatus& status = attempt.reading.status;
  crypto::KeyEpochArchivePage archive;
  try {
    archive = options_.key_epoch_archive(attempt.captured);
  } catch (const crypto::KeyEpochChainError& error) {
    if (error.kind() == crypto::ChainVerdictKind::cryptographically_refused) {
      return outcome_for_failure(CustodyFailure::RECORD_CHANGED);
    }
    return refused(Refusal::RESPONSE_UNREADABLE);
  } catch (const api::KeyEpochArchiveOfflineError&) {
    return refused(Refusal::OFFLINE);
  } catch (const core::ValueError&) {
    return refused(Refusal::RESPONSE_UNREADABLE);
  } catch (const core::TypeError&) {
    return refused(Refusal::RESPONSE_UNREADABLE);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() == 401 || error.status() == 403) return refused(Refusal::SIGN_IN_NEEDED);
    return refused(Refusal::SERVER_UNAVAILABLE);
  } catch (...) {
    return refused(Refusal::SERVER_UNAVAILABLE);
  }
  if (archive.next_cursor || archive.current_epoch < 1 || !is_lower_hex(archive.archive_digest, 64) ||
      archive.current_epoch != status.key_epoch()) {
    return refused(Refusal::RESPONSE_UNREADABLE);
  }
  std::optional<crypto::CustodyMaterial> live;
  try {
    live = attempt.expected_live->custody_material(CustodyPurpose::RECOVERY);
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  if (!live) return refused(Refusal::STORAGE_FAILURE);
  crypto::Ed25519PublicKey anchor{};
  crypto::Ed25519PublicKey target{};
  try {
    anchor = crypto::ed25519_public_key(live->uak.bytes());
    target = crypto::ed25519_public_key(attempt.uak.bytes());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  crypto::ChainVerdict verdict;
  try {
    verdict = crypto::verify_succession({
        .account_id = attempt.account,
        .anchor_uak_public_key = anchor,
        .anchor_epoch = attempt.expected_live->key_epoch(),
        .target_uak_public_key = target,
        .target_uk_public_key = *status.public_key(),
        .target_key_id = *status.kid(),
        .target_epoch = *status.key_epoch(),
        .entries = archive.entries,
    });
  } catch (...) {
    return refused(Refusal::RESPONSE_UNREADABLE);
  }
  if (verdict.kind == crypto::ChainVerdictKind::cryptographically_refused) {
    return outcome_for_failure(CustodyFailure::RECORD_CHANGED);
  }
  if (!verdict.verified()) return refused(Refusal::RESPONSE_UNREADABLE);
  return std::nullopt;
}

RestorationOutcome RestorationService::install(Attempt& attempt) {
  const std::string& account = attempt.account;
  const KeyStatus& status = attempt.reading.status;
  CustodyStore& store = *options_.store;
  const std::optional<double> captured_at = sample_clock();
  std::string session;
  try {
    session = options_.session_ids();
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  if (!captured_at || !core::is_uuid7(session)) return refused(Refusal::STORAGE_FAILURE);

  std::optional<CustodyRecord> record;
  try {
    CustodyRecordFields fields;
    fields.account_id = account;
    fields.state = CustodyState::FULL;
    fields.captured_at = *captured_at;
    fields.recovery_secret = attempt.secret.clone();
    fields.uk_private = attempt.uk.clone();
    fields.uak_seed = attempt.uak.clone();
    fields.captured_rrev = attempt.bound.rrev;
    fields.captured_blob_digest = attempt.bound.digest;
    fields.key_id = *status.kid();
    fields.custody_unit = crypto::encode_custody_unit(attempt.uk.bytes(), attempt.uak.bytes());
    fields.registration_blob = *attempt.reading.blob.blob();
    fields.key_epoch = status.key_epoch();
    record = CustodyRecord::make(std::move(fields));
  } catch (const CustodyError& error) {
    return outcome_for_failure(error.code());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }

  if (!boundary_holds(attempt.captured)) return refused(Refusal::BOUNDARY_CHANGED);
  const auto live_unchanged = [&]() -> std::optional<RestorationOutcome> {
    std::optional<CustodyRecord> live;
    try {
      live = store.read_record(account, CustodyPurpose::RECOVERY);
    } catch (const std::exception& failure) {
      return store_failure(failure);
    }
    const bool same =
        live.has_value() == attempt.expected_live.has_value() && (!live || *live == *attempt.expected_live);
    if (!same || !boundary_holds(attempt.captured)) return refused(Refusal::BOUNDARY_CHANGED);
    return std::nullopt;
  };
  if (attempt.replacement) {
    if (!fresh(status)) return refused(Refusal::RESPONSE_UNREADABLE);
    if (!fence_same(account, record->key_epoch(), attempt.raised)) return refused(Refusal::BOUNDARY_CHANGED);
    if (auto changed = live_unchanged()) return *changed;
  }

  try {
    store.stage_install(*record, session);
  } catch (const std::exception& failure) {
    return store_failure(failure);
  }
  if (!boundary_holds(attempt.captured)) {
    try {
      store.discard_staged_install(account);
    } catch (...) {
      // The staging stays as durable evidence for start-up.
    }
    return refused(Refusal::BOUNDARY_CHANGED);
  }

  if (attempt.replacement && !replacement_ready(attempt, session, *record)) {
    // The staging is left for resume.
    return RestorationOutcome(State::NOT_YET_CONFIRMED);
  }

  std::optional<PromotionResult> promoted;
  try {
    PromoteOptions promote;
    if (attempt.over_full()) {
      promote.expected_pending = attempt.expected_live;
      promote.replacing_epoch = status.key_epoch();
    }
    promoted = store.promote_staged_install(account, session, promote);
  } catch (const std::exception& failure) {
    if (attempt.replacement && attempt.over_full()) {
      const auto* custody = dynamic_cast<const CustodyError*>(&failure);
      const bool uncertain = dynamic_cast<const security::KeyVaultError*>(&failure) != nullptr ||
                             (custody != nullptr && (custody->code() == CustodyFailure::LOCKED ||
                                                     custody->code() == CustodyFailure::STORAGE_FAILURE));
      if (uncertain) return RestorationOutcome(State::NOT_YET_CONFIRMED);
    }
    return store_failure(failure);
  }
  if (std::holds_alternative<UnknownCommit>(*promoted)) return RestorationOutcome(State::NOT_YET_CONFIRMED);
  if (options_.rotation_fence && status.key_epoch()) {
    try {
      options_.rotation_fence->clear_if_installed(account, *status.key_epoch());
    } catch (...) {
      // The next launch clears a fence the installed epoch reached.
    }
  }
  return RestorationOutcome(State::RESTORED);
}

bool RestorationService::replacement_ready(const Attempt& attempt, const std::string& session,
                                           const CustodyRecord& record) const noexcept {
  try {
    const std::string& account = attempt.account;
    const std::optional<std::int64_t> epoch = record.key_epoch();
    if (!options_.rotation_fence || !epoch) return false;
    const RotationFence fence = options_.rotation_fence->current(account);
    if (!fence.raised() || fence.unreadable() || !fence.raised_epoch() || *fence.raised_epoch() > *epoch) return false;
    if (!fence_same(account, epoch, attempt.raised)) return false;
    if (!std::holds_alternative<std::monostate>(promotion_evidence(account))) return false;
    const std::optional<CustodyRecord> live = options_.store->read_record(account, CustodyPurpose::RECOVERY);
    const bool same =
        live.has_value() == attempt.expected_live.has_value() && (!live || *live == *attempt.expected_live);
    if (!same) return false;
    if (live && live->metadata().state == CustodyState::PENDING) return false;
    const std::optional<CustodyRecord> staged = options_.store->read_staged_record(account, CustodyPurpose::RECOVERY);
    if (!staged || staged->metadata().state != CustodyState::FULL || staged->metadata().account_id != account ||
        !staged->installation() || staged->installation()->kind() != InstallationKind::STAGED ||
        staged->installation()->session_id() != session || staged->key_epoch() != epoch) {
      return false;
    }
    return !live || (live->metadata().account_id == account && (!live->key_epoch() || *live->key_epoch() <= *epoch));
  } catch (...) {
    // Any failure counts as not ready.
    return false;
  }
}

RestorationOutcome RestorationService::resume(std::string_view account_id) noexcept {
  std::string account;
  try {
    account = normalized_account_id(account_id);
  } catch (const CustodyError& error) {
    return outcome_for_failure(error.code());
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
  try {
    if (guard_.blocks_restoration(account)) return RestorationOutcome(State::IN_PROGRESS);
    const std::optional<LeaseToken> token = guard_.acquire(account, CustodyOperation::RESTORATION);
    if (!token) return RestorationOutcome(State::IN_PROGRESS);
    const LeaseScope lease(guard_, account, *token);
    bool pending_promotion = false;
    std::optional<CustodyRecord> expected;
    RestorationOutcome outcome = refused(Refusal::STORAGE_FAILURE);
    try {
      outcome = resume_locked(account, pending_promotion, expected);
    } catch (...) {
      outcome = refused(Refusal::STORAGE_FAILURE);
    }
    RestoreResult line{.stage = "resume", .outcome = to_token(outcome.state()), .reason = refusal_token(outcome)};
    line.pending_promotion = pending_promotion;
    if (expected) {
      line.has_material = has_material(*expected);
      line.has_key_identity = expected->has_key_identity();
    }
    emit(line);
    return outcome;
  } catch (...) {
    return refused(Refusal::STORAGE_FAILURE);
  }
}

RestorationOutcome RestorationService::resume_locked(const std::string& account, bool& pending_promotion,
                                                     std::optional<CustodyRecord>& expected) {
  CustodyStore& store = *options_.store;
  const std::optional<std::uint64_t> read = read_boundary();
  if (!read) return refused(Refusal::STORAGE_FAILURE);
  const std::uint64_t captured = *read;
  const PromotionEvidence pending = promotion_evidence(account);
  if (auto outcome = pending_outcome(pending)) {
    pending_promotion = true;
    return *outcome;
  }

  const auto read_live = [&]() -> LocalCustody {
    try {
      expected = store.read_record(account, CustodyPurpose::RECOVERY);
      return LocalCustody::from_record(expected);
    } catch (...) {
      expected.reset();
      try {
        throw;
      } catch (const CustodyError& error) {
        return LocalCustody::from_error(error);
      } catch (const security::KeyVaultInteractionRequired& error) {
        return LocalCustody::from_error(error);
      } catch (const security::KeyVaultUnavailable& error) {
        return LocalCustody::from_error(error);
      } catch (...) {
        return LocalCustody::from_error(CustodyError(CustodyFailure::STORAGE_FAILURE));
      }
    }
  };
  LocalCustody local = read_live();
  const auto full = [&] { return local.status && local.status->state == CustodyState::FULL; };

  // Without promotion evidence nothing can have committed, and a staging
  // left by a crash between staging and promotion would block every later
  // install. Never over full custody or after a failed read.
  if (!local.failure && !full()) {
    if (!boundary_holds(captured)) return refused(Refusal::BOUNDARY_CHANGED);
    try {
      store.discard_staged_install(account);
    } catch (...) {
      // The staging stays for start-up reconciliation.
    }
    local = read_live();
  }

  // A replacement staged over full custody for an epoch the fence still
  // waits for, and never promoted.
  if (!local.failure && full() && options_.rotation_fence) {
    bool clean = false;
    try {
      const RotationFence fence = options_.rotation_fence->current(account);
      if (fence.raised() && !fence.unreadable() && fence.raised_epoch()) {
        const std::optional<CustodyRecord> staged = store.read_staged_record(account, CustodyPurpose::RECOVERY);
        clean = staged && staged->metadata().state == CustodyState::FULL && staged->metadata().account_id == account &&
                staged->key_epoch() && *staged->key_epoch() <= *fence.raised_epoch() &&
                std::holds_alternative<std::monostate>(promotion_evidence(account));
      }
    } catch (...) {
      // Any failure while checking means no clean-up.
      clean = false;
    }
    if (clean) {
      if (!boundary_holds(captured)) return refused(Refusal::BOUNDARY_CHANGED);
      try {
        store.discard_staged_install(account);
      } catch (...) {
        // The staging stays for start-up reconciliation.
      }
    }
  }

  const Reading reading = read_ports();
  if (!local.failure && !local.ambiguity_marker && full()) {
    reconcile_rotation_at_launch(&store, options_.rotation_fence.get(), account);
  }
  const RestorationOutcome planned = plan_with(account, local, reading, pending);
  if (planned.state() == State::BLOCKED_AMBIGUOUS) return settle(planned, captured);

  const KeyStatus& status = reading.status;
  if (full() && status.state() == KeyStatusState::KEY && status.acct() == account && local.status->captured_rrev &&
      local.status->captured_rrev == status.rrev() && local.status->captured_blob_digest && status.blob_digest() &&
      same_text(*local.status->captured_blob_digest, *status.blob_digest())) {
    if (!local.failure && expected) repair_identity(account, *expected, reading, captured);
    return settle(RestorationOutcome(State::RESTORED), captured);
  }
  return settle(planned, captured);
}

void RestorationService::repair_identity(const std::string& account, const CustodyRecord& record,
                                         const Reading& reading, std::uint64_t captured) const {
  const auto log = [this](std::string_view outcome, std::optional<std::string_view> reason = std::nullopt) {
    emit({.stage = "identity_repair", .outcome = outcome, .reason = reason});
  };
  const CustodyStatus& meta = record.metadata();
  if (meta.account_id != account || meta.state != CustodyState::FULL || record.has_key_identity() ||
      record.ambiguity_marker() || record.tombstone()) {
    return log("skipped_local");
  }
  const KeyStatus& status = reading.status;
  if (status.state() != KeyStatusState::KEY || status.acct() != account || !status.kid() || !status.user() ||
      !status.public_key()) {
    return log("skipped_key_status");
  }
  const auto bound = bind_blob(status, reading.blob);
  const BoundBlob* blob = std::get_if<BoundBlob>(&bound);
  if (blob == nullptr || blob->rrev != meta.captured_rrev || !meta.captured_blob_digest ||
      !same_text(*meta.captured_blob_digest, blob->digest) || !fresh(status)) {
    return log("not_attached");
  }
  try {
    const std::optional<crypto::CustodyMaterial> material = record.custody_material(CustodyPurpose::RECOVERY);
    std::optional<security::SecureBytes> secret = record.recovery_secret(CustodyPurpose::RECOVERY);
    if (!material || !secret) return log("skipped_local");
    bool matches = same_bytes(x25519_public_key(material->uk.bytes()), *status.public_key());
    if (matches) {
      try {
        const crypto::CustodyMaterial opened =
            crypto::open_recovery_blob(*reading.blob.blob(), secret->bytes(), trusted_context(account, status));
        matches = opened.uk == material->uk && opened.uak == material->uak;
      } catch (const crypto::RecoveryBlobError&) {
        matches = false;
      }
    }
    secret->wipe();
    if (!matches || !boundary_holds(captured)) return log("not_attached");
    const security::SecureBytes unit = crypto::encode_custody_unit(material->uk.bytes(), material->uak.bytes());
    options_.store->attach_key_identity(record, *status.kid(), unit.bytes(), *reading.blob.blob());
  } catch (const CustodyError& error) {
    return log("not_attached", to_token(error.code()));
  } catch (const security::KeyVaultInteractionRequired&) {
    return log("not_attached", "vault_locked");
  } catch (const security::KeyVaultUnavailable&) {
    return log("not_attached", "vault_unavailable");
  } catch (...) {
    return log("not_attached", "other");
  }
  // Custody is never rolled back: a later launch skips an attached record.
  log(boundary_holds(captured) ? "attached" : "not_attached");
}

}  // namespace elvarin::custody
