// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_records.h"

#include <array>
#include <ostream>

#include "core/wipe.h"
#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"

namespace elvarin::pairing {
namespace {

constexpr std::array kPhases = {RowPhase::CREATED,   RowPhase::AWAITING_APPROVER, RowPhase::OPENED,
                                RowPhase::COMPARE,   RowPhase::AWAITING_TRANSFER, RowPhase::VERIFYING,
                                RowPhase::INSTALLED, RowPhase::TERMINAL,          RowPhase::CORRUPT,
                                RowPhase::EXPIRED};
constexpr std::array kOutcomes = {PairingOutcome::INSTALLED,
                                  PairingOutcome::TERMINAL,
                                  PairingOutcome::CANCELLED,
                                  PairingOutcome::EXPIRED,
                                  PairingOutcome::MISMATCH,
                                  PairingOutcome::REJECTED,
                                  PairingOutcome::POLICY_SUBSTITUTION,
                                  PairingOutcome::AUTHORITY_INCOMPATIBLE,
                                  PairingOutcome::CHECKPOINT_CAPACITY,
                                  PairingOutcome::PARAMS_MUTATED,
                                  PairingOutcome::CHECKPOINT_DIVERGENCE,
                                  PairingOutcome::CORRUPT};
constexpr std::array kProvenances = {PostedAtProvenance::RELAY, PostedAtProvenance::RELAY_CLAMPED,
                                     PostedAtProvenance::RELAY_DROPPED, PostedAtProvenance::LOCAL};

template <class Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<Enum, N>& members, std::string_view token) noexcept {
  for (const Enum member : members) {
    if (to_token(member) == token) return member;
  }
  return std::nullopt;
}

void require_key_id(std::string_view kid) { require(!kid.empty() && kid.size() <= kMaxKeyId); }

std::optional<security::SecureBytes> clone_of(const std::optional<security::SecureBytes>& value) {
  return value ? std::optional(value->clone()) : std::nullopt;
}

bool same(const std::optional<security::SecureBytes>& a, const std::optional<security::SecureBytes>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

void wipe(std::vector<std::byte>& bytes) noexcept {
  core::wipe_bytes(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

void wipe(std::optional<security::SecureBytes>& value) noexcept {
  if (value) value->wipe();
  value.reset();
}

}  // namespace

PairingContainerReference PairingContainerReference::make(std::string digest, std::int64_t length) {
  require_digest(digest);
  require(length >= static_cast<std::int64_t>(kMinContainer) && length <= static_cast<std::int64_t>(kMaxContainer));
  return PairingContainerReference{std::move(digest), length};
}

std::string_view to_token(PostedAtProvenance provenance) noexcept {
  switch (provenance) {
    case PostedAtProvenance::RELAY:
      return "relay";
    case PostedAtProvenance::RELAY_CLAMPED:
      return "relay_clamped";
    case PostedAtProvenance::RELAY_DROPPED:
      return "relay_dropped";
    case PostedAtProvenance::LOCAL:
      return "local";
  }
  return "local";
}

std::optional<PostedAtProvenance> posted_at_provenance_from_token(std::string_view token) noexcept {
  return lookup(kProvenances, token);
}

void PairingRetainedTransfer::validate() const {
  require_length(payload.size(), kMaxTransferPayload);
  require_length(h.size(), 32, true);
  require_key_id(kid);
  require_length(auth.size(), 64, true);
  require_finite(retained_at.first);
  require_finite(retained_at.second);
  require(observed_generation >= 0);
  const bool anchored =
      posted_at_provenance == PostedAtProvenance::RELAY || posted_at_provenance == PostedAtProvenance::RELAY_CLAMPED;
  require(posted_at.has_value() == anchored);
  if (posted_at) require_finite(*posted_at);
}

std::string_view to_token(RowPhase phase) noexcept {
  switch (phase) {
    case RowPhase::CREATED:
      return "created";
    case RowPhase::AWAITING_APPROVER:
      return "awaiting_approver";
    case RowPhase::OPENED:
      return "opened";
    case RowPhase::COMPARE:
      return "compare";
    case RowPhase::AWAITING_TRANSFER:
      return "awaiting_transfer";
    case RowPhase::VERIFYING:
      return "verifying";
    case RowPhase::INSTALLED:
      return "installed";
    case RowPhase::TERMINAL:
      return "terminal";
    case RowPhase::CORRUPT:
      return "corrupt";
    case RowPhase::EXPIRED:
      return "expired";
  }
  return "corrupt";
}

std::optional<RowPhase> row_phase_from_token(std::string_view token) noexcept { return lookup(kPhases, token); }

bool is_live_phase(RowPhase phase) noexcept {
  return phase != RowPhase::INSTALLED && phase != RowPhase::TERMINAL && phase != RowPhase::CORRUPT &&
         phase != RowPhase::EXPIRED;
}

std::string_view to_token(PairingOutcome outcome) noexcept {
  switch (outcome) {
    case PairingOutcome::INSTALLED:
      return "installed";
    case PairingOutcome::TERMINAL:
      return "terminal";
    case PairingOutcome::CANCELLED:
      return "cancelled";
    case PairingOutcome::EXPIRED:
      return "expired";
    case PairingOutcome::MISMATCH:
      return "mismatch";
    case PairingOutcome::REJECTED:
      return "rejected";
    case PairingOutcome::POLICY_SUBSTITUTION:
      return "policy_substitution";
    case PairingOutcome::AUTHORITY_INCOMPATIBLE:
      return "authority_incompatible";
    case PairingOutcome::CHECKPOINT_CAPACITY:
      return "checkpoint_capacity";
    case PairingOutcome::PARAMS_MUTATED:
      return "params_mutated";
    case PairingOutcome::CHECKPOINT_DIVERGENCE:
      return "checkpoint_divergence";
    case PairingOutcome::CORRUPT:
      return "corrupt";
  }
  return "corrupt";
}

std::optional<PairingOutcome> pairing_outcome_from_token(std::string_view token) noexcept {
  return lookup(kOutcomes, token);
}

RowPhase phase_of(PairingOutcome outcome) noexcept {
  switch (outcome) {
    case PairingOutcome::INSTALLED:
      return RowPhase::INSTALLED;
    case PairingOutcome::EXPIRED:
      return RowPhase::EXPIRED;
    case PairingOutcome::CORRUPT:
      return RowPhase::CORRUPT;
    default:
      return RowPhase::TERMINAL;
  }
}

std::optional<PairingOutcome> outcome_of(RowPhase phase) noexcept {
  return pairing_outcome_from_token(to_token(phase));
}

PairingSessionRecord PairingSessionRecord::make(PairingSessionRecordFields fields) {
  const PairingSessionRecordFields& f = fields;
  require_identifier(f.session_id);
  require_identifier(f.account_id);
  require_key_id(f.kid);
  require_length(f.e_n_private.size(), 32, true);
  require_length(f.r_n.size(), 32, true);
  require_length(f.c_n.size(), 32, true);
  require_length(f.checkpoint_n.size(), kMaxCheckpointList);
  require_finite(f.deadline_wall);
  require_finite(f.deadline_monotonic);
  require_length(f.display_code.size(), kMaxDisplayCode);
  if (f.checkpoint_a) require_length(f.checkpoint_a->size(), kMaxCheckpointList);
  if (f.approver_params) require_length(f.approver_params->size(), kMaxApproverParams);
  if (f.transcript) require_length(f.transcript->size(), kMaxTranscript);
  if (f.transcript_hash) require_length(f.transcript_hash->size(), 32, true);
  if (f.confirmed) require_length(f.confirmed->size(), kMaxConfirmed);
  if (f.retained_transfer) f.retained_transfer->validate();
  return PairingSessionRecord(std::move(fields));
}

PairingSessionRecord::~PairingSessionRecord() { close(); }

PairingSessionRecord PairingSessionRecord::clone() const {
  PairingSessionRecordFields c;
  c.session_id = fields_.session_id;
  c.account_id = fields_.account_id;
  c.kid = fields_.kid;
  c.e_n_private = fields_.e_n_private.clone();
  c.r_n = fields_.r_n.clone();
  c.c_n = fields_.c_n.clone();
  c.checkpoint_n = fields_.checkpoint_n.clone();
  c.phase = fields_.phase;
  c.deadline_wall = fields_.deadline_wall;
  c.deadline_monotonic = fields_.deadline_monotonic;
  c.display_code = fields_.display_code;
  c.checkpoint_a = clone_of(fields_.checkpoint_a);
  c.approver_params = clone_of(fields_.approver_params);
  c.transcript = clone_of(fields_.transcript);
  c.transcript_hash = clone_of(fields_.transcript_hash);
  c.confirmed = clone_of(fields_.confirmed);
  c.retained_transfer = fields_.retained_transfer;
  return PairingSessionRecord(std::move(c));
}

PairingSessionRecord PairingSessionRecord::with_row_state(RowPhase phase, double deadline_wall,
                                                          double deadline_monotonic) && {
  fields_.phase = phase;
  fields_.deadline_wall = deadline_wall;
  fields_.deadline_monotonic = deadline_monotonic;
  return std::move(*this);
}

void PairingSessionRecord::close() noexcept {
  for (security::SecureBytes* bytes : {&fields_.e_n_private, &fields_.r_n, &fields_.c_n, &fields_.checkpoint_n}) {
    bytes->wipe();
    *bytes = security::SecureBytes();
  }
  wipe(fields_.checkpoint_a);
  wipe(fields_.approver_params);
  wipe(fields_.transcript);
  wipe(fields_.transcript_hash);
  wipe(fields_.confirmed);
  core::wipe_bytes(fields_.display_code.data(), fields_.display_code.size());
  fields_.display_code.clear();
  if (fields_.retained_transfer) {
    wipe(fields_.retained_transfer->payload);
    wipe(fields_.retained_transfer->h);
    wipe(fields_.retained_transfer->auth);
    fields_.retained_transfer.reset();
  }
}

void PairingSessionRecord::require_open() const {
  require(fields_.e_n_private.size() == 32 && fields_.r_n.size() == 32);
}

bool operator==(const PairingSessionRecord& a, const PairingSessionRecord& b) noexcept {
  const PairingSessionRecordFields& x = a.fields_;
  const PairingSessionRecordFields& y = b.fields_;
  return x.session_id == y.session_id && x.account_id == y.account_id && x.kid == y.kid &&
         x.e_n_private == y.e_n_private && x.r_n == y.r_n && x.c_n == y.c_n && x.checkpoint_n == y.checkpoint_n &&
         x.phase == y.phase && x.deadline_wall == y.deadline_wall && x.deadline_monotonic == y.deadline_monotonic &&
         x.display_code == y.display_code && same(x.checkpoint_a, y.checkpoint_a) &&
         same(x.approver_params, y.approver_params) && same(x.transcript, y.transcript) &&
         same(x.transcript_hash, y.transcript_hash) && same(x.confirmed, y.confirmed) &&
         x.retained_transfer == y.retained_transfer;
}

std::ostream& operator<<(std::ostream& out, const PairingSessionRecord&) {
  return out << "<PairingSessionRecord redacted>";
}
void PrintTo(const PairingSessionRecord& record, std::ostream* out) { *out << record; }

void PairingAckEnvelope::validate() const {
  require_identifier(account_id);
  require_identifier(session_id);
  require_length(H.size(), 32, true);
  require_length(ack.size(), 64, true);
  require(expected_generation >= 0);
  require_finite(created_at);
  require(attempt_count >= 0);
  if (last_attempt) require_finite(*last_attempt);
}

std::ostream& operator<<(std::ostream& out, const PairingTombstone&) { return out << "<PairingTombstone redacted>"; }
std::ostream& operator<<(std::ostream& out, const PairingAckEnvelope&) {
  return out << "<PairingAckEnvelope redacted>";
}
std::ostream& operator<<(std::ostream& out, const PairingContainerReference&) {
  return out << "<PairingContainerReference redacted>";
}

}  // namespace elvarin::pairing
