// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/support/secret_store_fixtures.h"

namespace elvarin::pairing::testing {

// Builds approver rows for store tests, each stage extending the one before: a discovered row
// gains compare fields, then a commit when posted, and ended() turns a row into a finished one.
// The fixture class binds the shared secret store tests to ApproverSecrets, and the failure
// helpers reduce a call to its error token so that outcomes compare as text.
inline const std::string kIdempotency = "0190a5d1-7c2e-7d4b-bf00-3c5d7e8f9a04";

// A discovered ceremony with A's nonce.
inline ApproverRow approver_row(ApproverState phase = ApproverState::DISCOVERED, const std::string& session = kSession,
                                const std::string& account = kAccount) {
  ApproverRow r;
  r.account_id = account;
  r.session_id = session;
  r.kid = kKid;
  r.phase = phase;
  r.c_n = plain(32, 30);
  // The wall expiry and the monotonic deadline both lie 600 seconds ahead, so neither clock ends
  // the row first.
  r.expires_at = kNow + 600;
  r.d_a = filled(32, 31);
  r.created_at = kNow;
  r.deadline_monotonic = kMonotonicNow + 600;
  return r;
}

// At compare: params, opening, transcript hash and the pinned key.
inline ApproverRow compare_row(const std::string& session = kSession, const std::string& account = kAccount) {
  ApproverRow r = approver_row(ApproverState::COMPARE, session, account);
  r.generation = 3;
  r.approver_params = filled(200, 32);
  r.opening = filled(150, 33);
  r.H = plain(32, 34);
  r.uak_public = plain(32, 35);
  return r;
}

// Passing false gives a commit without payload and auth, the shape a row has once the transfer
// bytes are dropped.
inline ApproverCommit commit(bool with_transfer = true) {
  ApproverCommit c;
  c.idempotency_key = kIdempotency;
  c.confirmed_at = kNow + 10;
  // Matches the generation set by compare_row, so a posted row is consistent with itself.
  c.expected_generation = 3;
  if (with_transfer) {
    c.payload = filled(900, 36);
    c.auth = filled(64, 37);
  }
  return c;
}

// Confirmed: the send intent with the transfer bytes.
inline ApproverRow posted_row(const std::string& session = kSession, const std::string& account = kAccount) {
  ApproverRow r = compare_row(session, account);
  r.phase = ApproverState::POSTED;
  r.commit = commit();
  return r;
}

// Takes the row by value, so the caller's row is unchanged. Only phase and reason are set; secrets
// in the row stay.
inline ApproverRow ended(ApproverRow r, ApproverState phase, const std::string& reason) {
  r.phase = phase;
  r.terminal_reason = reason;
  return r;
}

template <class Call>
std::string approver_failure_of(Call&& call) {
  return failure_token_of<ApproverSecretsError>(std::forward<Call>(call));
}

inline bool holds_transfer(const ApproverRow& row) {
  // One leftover part is enough for true; a commit holding just its key and times counts as empty.
  return row.commit && (row.commit->payload || row.commit->auth || row.commit->request_body);
}

// The approving device's store.
class ApproverStoreTest : public SecretStoreTest<ApproverSecrets> {
 protected:
  ApproverStoreTest() : SecretStoreTest("pairing-approver", "pairing.approver.v1.") {}

  // Drops the row that was read and reports only how the read failed.
  std::string read_outcome(const std::string& session = kSession) {
    return approver_failure_of([&] { store().read(kAccount, session); });
  }
};

}  // namespace elvarin::pairing::testing
