// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_secrets_error.h"
#include "pairing/store/pairing_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::testing {

inline const std::string kKid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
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

inline ApproverCommit commit(bool with_transfer = true) {
  ApproverCommit c;
  c.idempotency_key = kIdempotency;
  c.confirmed_at = kNow + 10;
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

inline ApproverRow ended(ApproverRow r, ApproverState phase, const std::string& reason) {
  r.phase = phase;
  r.terminal_reason = reason;
  return r;
}

template <class Call>
std::string approver_failure_of(Call&& call) {
  try {
    call();
  } catch (const ApproverSecretsError& error) {
    return std::string(to_token(error.code()));
  } catch (const security::KeyVaultInteractionRequired&) {
    return "interaction_required";
  } catch (const security::KeyVaultUnavailable& error) {
    return "unavailable:" + std::to_string(error.status());
  } catch (const std::exception& error) {
    return std::string("unexpected:") + error.what();
  }
  return "none";
}

inline bool holds_transfer(const ApproverRow& row) {
  return row.commit && (row.commit->payload || row.commit->auth || row.commit->request_body);
}

// The store over a private root and a fault-injecting in-memory vault.
class ApproverStoreTest : public ::testing::Test {
 protected:
  ApproverSecrets::Options options() {
    ApproverSecrets::Options o;
    o.pairing_root = root();
    o.wall_clock = [this] { return wall_; };
    return o;
  }
  ApproverSecrets& store() {
    if (!store_) store_ = std::make_unique<ApproverSecrets>(vault_, options());
    return *store_;
  }
  void reset() {
    store_.reset();
    fs::remove_all(root());
    vault_ = std::make_shared<test_support::FaultVault>();
    wall_ = kNow;
  }
  fs::path root() const { return temp_.path() / "Elvarin.Custody" / "pairing-approver"; }
  fs::path folder(const std::string& account = kAccount) const { return root() / account; }
  fs::path file(const std::string& suffix, const std::string& session = kSession,
                const std::string& account = kAccount) const {
    return folder(account) / (session + suffix);
  }
  std::string manifest_name(const std::string& session = kSession, const std::string& account = kAccount) const {
    return "pairing.approver.v1." + account + "." + session;
  }
  std::string catalogue_name(const std::string& account = kAccount) const {
    return "pairing.approver.v1." + account + ".catalogue";
  }
  std::optional<std::string> vault_text(const std::string& name) {
    std::optional<security::SecureBytes> value = vault_->get_secret(name);
    return value ? std::optional<std::string>(std::string(value->text())) : std::nullopt;
  }
  std::string read_outcome(const std::string& session = kSession) {
    return approver_failure_of([&] { store().read(kAccount, session); });
  }

  test_support::TempDir temp_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  double wall_ = kNow;
  std::unique_ptr<ApproverSecrets> store_;
};

}  // namespace elvarin::pairing::testing
