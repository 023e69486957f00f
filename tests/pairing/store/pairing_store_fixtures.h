// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"
#include "pairing/support/secret_store_fixtures.h"

namespace elvarin::pairing::testing {

inline PairingSessionRecordFields record_fields(const std::string& session = kSession,
                                                const std::string& account = kAccount) {
  PairingSessionRecordFields f;
  f.session_id = session;
  f.account_id = account;
  f.kid = kKid;
  f.e_n_private = filled(32, 1);
  f.r_n = filled(32, 2);
  f.c_n = filled(32, 3);
  f.checkpoint_n = filled(67, 4);
  f.phase = RowPhase::CREATED;
  f.deadline_wall = kNow + 600;
  f.deadline_monotonic = kMonotonicNow + 600;
  f.display_code = "ABCD-EFGH2";
  return f;
}

inline PairingSessionRecord make_record(const std::string& session = kSession, RowPhase phase = RowPhase::CREATED) {
  PairingSessionRecordFields f = record_fields(session);
  f.phase = phase;
  return PairingSessionRecord::make(std::move(f));
}

// Every field set, a retained transfer included.
inline PairingSessionRecord full_record(const std::string& session = kSession) {
  PairingSessionRecordFields f = record_fields(session);
  f.phase = RowPhase::VERIFYING;
  f.display_code = "";
  f.checkpoint_a = filled(132, 5);
  f.approver_params = filled(300, 6);
  f.transcript = filled(500, 7);
  f.transcript_hash = filled(32, 8);
  f.confirmed = filled(90, 9);
  PairingRetainedTransfer t;
  t.payload = plain(1000, 10);
  t.h = plain(32, 11);
  t.kid = f.kid;
  t.auth = plain(64, 12);
  t.retained_at = {kNow + 0.25, kMonotonicNow + 0.5};
  t.observed_generation = 4;
  t.posted_at = kNow - 1.5;
  t.posted_at_provenance = PostedAtProvenance::RELAY_CLAMPED;
  f.retained_transfer = t;
  return PairingSessionRecord::make(std::move(f));
}

inline PairingAckEnvelope make_envelope(const std::string& session = kSession, double created_at = kNow) {
  PairingAckEnvelope e;
  e.account_id = kAccount;
  e.session_id = session;
  e.H = plain(32, 20);
  e.ack = plain(64, 21);
  e.expected_generation = 3;
  e.created_at = created_at;
  return e;
}

template <class Call>
std::string failure_of(Call&& call) {
  return failure_token_of<PairingSecretsError>(std::forward<Call>(call));
}

// The new device's store, with a monotonic clock the test moves too and the
// custody events it reports.
class PairingStoreTest : public SecretStoreTest<PairingSessionSecrets> {
 protected:
  PairingStoreTest() : SecretStoreTest("pairing", "pairing.session.v1.") {}
  // The store goes first: its clocks and event sink are members here.
  ~PairingStoreTest() override { store_.reset(); }

  PairingSessionSecrets::Options options() override {
    PairingSessionSecrets::Options o = SecretStoreTest::options();
    o.monotonic_clock = [this] { return monotonic_; };
    o.on_custody_event = [this](const PairingTombstone& t) { events_.push_back(t); };
    return o;
  }
  void reset() {
    SecretStoreTest::reset();
    monotonic_ = kMonotonicNow;
    events_.clear();
  }
  std::vector<std::string> names_in(const fs::path& where) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(where, ignored)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  double monotonic_ = kMonotonicNow;
  std::vector<PairingTombstone> events_;
};

}  // namespace elvarin::pairing::testing
