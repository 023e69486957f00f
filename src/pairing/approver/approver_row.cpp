// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_row.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <utility>

#include "crypto/pairing/checkpoint.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/store/pairing_encoding.h"

namespace elvarin::pairing {
namespace {

// Copies, validates, compares and strips the durable rows, commits and tombstones. Each validate()
// puts its rules through check(), so a broken one is reported as UNCERTAIN. A row normally enters
// through make(), which fills in two defaults and then validates. clone(), validate() and
// same_row() go through the fields by hand, so a new field has to be added to each of them.
void check(bool condition) {
  if (!condition) fail(ApproverSecretsFailure::UNCERTAIN);
}

void check_finite(double value) { check(std::isfinite(value)); }
// An absent value passes. Where presence is required it needs its own check, as validate() does
// for deadline_wall.
void check_finite(const std::optional<double>& value) {
  if (value) check_finite(*value);
}

// With `exact` the size must equal the limit, otherwise the limit is an upper bound: 10 bytes
// against a limit of 64 pass as a bound and fail as exact. An absent value passes both ways.
template <class Bytes>
void check_size(const std::optional<Bytes>& value, std::size_t limit, bool exact) {
  if (value) check(exact ? value->size() == limit : value->size() <= limit);
}

std::optional<security::SecureBytes> clone_of(const std::optional<security::SecureBytes>& value) {
  if (!value) return std::nullopt;
  return value->clone();
}

// Presence has to agree before the values are compared. After that, a present `a` means a present
// `b`, so both dereferences are valid.
bool same(const std::optional<security::SecureBytes>& a, const std::optional<security::SecureBytes>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

bool same_commit(const std::optional<ApproverCommit>& a, const std::optional<ApproverCommit>& b) noexcept {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->idempotency_key == b->idempotency_key && a->confirmed_at == b->confirmed_at && a->adopted == b->adopted &&
         a->expected_generation == b->expected_generation && same(a->payload, b->payload) && same(a->auth, b->auth) &&
         same(a->request_body, b->request_body);
}

}  // namespace

ApproverCommit ApproverCommit::clone() const {
  // The initialiser is positional and must follow the declaration order. payload, auth and
  // request_body share one type, so swapping them would still compile.
  return ApproverCommit{idempotency_key, confirmed_at,          adopted, expected_generation, clone_of(payload),
                        clone_of(auth),  clone_of(request_body)};
}

void ApproverCommit::validate() const {
  check(is_identifier(idempotency_key));
  check_finite(confirmed_at);
  check(adopted);
  check(expected_generation >= 0);
  check_size(payload, kMaxCommitPayload, false);
  check_size(auth, 64, true);
  // The transfer body and its signature are present together or absent together. A commit stripped
  // of both still passes, and request_body is not tied to them.
  check(payload.has_value() == auth.has_value());
  check_size(request_body, kMaxCommitRequestBody, false);
}

ApproverRow ApproverRow::clone() const {
  // Starts from a default row, so a field forgotten below would silently keep its default in the
  // copy.
  ApproverRow copy;
  copy.account_id = account_id;
  copy.session_id = session_id;
  copy.kid = kid;
  copy.phase = phase;
  copy.c_n = c_n;
  copy.expires_at = expires_at;
  copy.generation = generation;
  copy.approver_checkpoint = approver_checkpoint;
  copy.approver_params = clone_of(approver_params);
  copy.opening = clone_of(opening);
  copy.H = H;
  copy.d_a = clone_of(d_a);
  copy.uak_public = uak_public;
  copy.transfer_posted_at = transfer_posted_at;
  if (commit) copy.commit = commit->clone();
  copy.terminal_state = terminal_state;
  copy.terminal_reason = terminal_reason;
  copy.adoption_refused_reason = adoption_refused_reason;
  copy.created_at = created_at;
  copy.deadline_wall = deadline_wall;
  copy.deadline_monotonic = deadline_monotonic;
  return copy;
}

ApproverRow ApproverRow::make(ApproverRow fields) {
  // A terminal_state that was passed in is kept, not overwritten. If it differs from the phase,
  // validate() refuses the row.
  if (is_terminal(fields.phase) && !fields.terminal_state) fields.terminal_state = fields.phase;
  // Has to come before validate(), which refuses a row without a wall deadline. With expires_at
  // 1000 and no deadline given, the deadline becomes 1000.
  if (!fields.deadline_wall) fields.deadline_wall = fields.expires_at;
  fields.validate();
  return fields;
}

void ApproverRow::validate() const {
  check(is_identifier(account_id) && is_identifier(session_id) && is_identifier(kid));
  check(c_n.size() == 32);
  check_finite(expires_at);
  check(generation >= 0);
  // The checkpoint is decoded only to prove that it can be; the result is dropped.
  approver_safe([&] { crypto::pairing::decode_checkpoint(approver_checkpoint); });
  check_size(approver_params, kMaxApproverRowParams, false);
  check_size(opening, kMaxApproverOpening, false);
  check_size(H, 32, true);
  check_size(d_a, 32, true);
  check_size(uak_public, 32, true);
  check_finite(transfer_posted_at);
  if (commit) commit->validate();
  if (is_terminal(phase)) {
    // An empty optional never equals a plain value, so a terminal phase with no terminal_state
    // fails here too.
    check(terminal_state == phase);
  } else {
    check(!terminal_state.has_value());
  }
  if (terminal_reason) check(is_stored_reason(*terminal_reason));
  if (adoption_refused_reason) {
    const std::string& r = *adoption_refused_reason;
    check(r == "deleted" || r == "revoked" || r == "superseded");
  }
  check_finite(created_at);
  check(deadline_wall.has_value());
  check_finite(deadline_wall);
  check_finite(deadline_monotonic);
  // Together with the next line this ties phase and commit: a commit needs H and a POSTED or
  // terminal phase, and POSTED needs a commit, hence also H. A terminal row may have a commit or
  // none.
  if (commit) check(H.has_value() && (phase == ApproverState::POSTED || is_terminal(phase)));
  if (phase == ApproverState::POSTED) check(commit.has_value());
}

bool same_row(const ApproverRow& a, const ApproverRow& b) noexcept {
  // Times are compared with plain ==, so a NaN in a row that was never validated makes it differ
  // even from its own clone.
  return a.account_id == b.account_id && a.session_id == b.session_id && a.kid == b.kid && a.phase == b.phase &&
         a.c_n == b.c_n && a.expires_at == b.expires_at && a.generation == b.generation &&
         a.approver_checkpoint == b.approver_checkpoint && same(a.approver_params, b.approver_params) &&
         same(a.opening, b.opening) && a.H == b.H && same(a.d_a, b.d_a) && a.uak_public == b.uak_public &&
         a.transfer_posted_at == b.transfer_posted_at && same_commit(a.commit, b.commit) &&
         a.terminal_state == b.terminal_state && a.terminal_reason == b.terminal_reason &&
         a.adoption_refused_reason == b.adoption_refused_reason && a.created_at == b.created_at &&
         a.deadline_wall == b.deadline_wall && a.deadline_monotonic == b.deadline_monotonic;
}

double reconciliation_deadline(const ApproverRow& row) {
  check(row.commit.has_value());
  double start = row.commit->confirmed_at;
  // The earlier instant counts. Confirmed at 1000 and posted at 900 gives 900 + 86400 = 87300;
  // posted at 1100, or not at all, gives 87400.
  if (row.transfer_posted_at) start = std::min(start, *row.transfer_posted_at);
  return start + kReconciliationSeconds;
}

ApproverRow strip_posted(const ApproverRow& row) {
  check(row.commit.has_value());
  // Works on a clone, so the caller's row keeps its secrets. H, uak_public and the idempotency key
  // stay in the stripped row, and since payload and signature are both removed it still meets the
  // commit's pairing rule.
  ApproverRow stripped = row.clone();
  stripped.d_a.reset();
  stripped.approver_params.reset();
  stripped.opening.reset();
  stripped.commit->payload.reset();
  stripped.commit->auth.reset();
  stripped.commit->request_body.reset();
  return stripped;
}

void ApproverTombstone::validate() const {
  check(is_identifier(account_id) && is_identifier(session_id));
  // Only a terminal state can be recorded here. H and the idempotency key may be absent, but are
  // checked when present.
  check(is_terminal(terminal_state));
  check(is_stored_reason(reason));
  check_size(H, 32, true);
  if (idempotency_key) check(is_identifier(*idempotency_key));
  check_finite(written_at);
}

std::ostream& operator<<(std::ostream& out, const ApproverCommit&) { return out << "<ApproverCommit redacted>"; }
std::ostream& operator<<(std::ostream& out, const ApproverRow&) { return out << "<ApproverRow redacted>"; }
std::ostream& operator<<(std::ostream& out, const ApproverTombstone&) { return out << "<ApproverTombstone redacted>"; }
std::ostream& operator<<(std::ostream& out, const ApproverUncertain&) { return out << "<ApproverUncertain redacted>"; }
// GoogleTest finds PrintTo by argument type, so a failed assertion there prints the redacted text
// and not the row's fields.
void PrintTo(const ApproverRow& value, std::ostream* out) { *out << value; }

}  // namespace elvarin::pairing
