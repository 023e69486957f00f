// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pairing/store/pairing_secrets_error.h"
#include "pairing/store/pairing_session_secrets.h"
#include "security/key_vault_error.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"

namespace elvarin::pairing::testing {

namespace fs = std::filesystem;

inline const std::string kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
inline const std::string kOtherAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9aff";
inline const std::string kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
inline const std::string kOtherSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a0f";
inline constexpr double kNow = 1767225600.0;
inline constexpr double kMonotonicNow = 5000.0;

inline security::SecureBytes filled(std::size_t size, int value) {
  security::SecureBytes bytes(static_cast<std::int64_t>(size));
  for (std::size_t i = 0; i < size; ++i) bytes.data()[i] = static_cast<std::byte>((value + i) & 0xff);
  return bytes;
}

inline std::vector<std::byte> plain(std::size_t size, int value) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((value + i) & 0xff);
  return bytes;
}

inline PairingSessionRecordFields record_fields(const std::string& session = kSession,
                                                const std::string& account = kAccount) {
  PairingSessionRecordFields f;
  f.session_id = session;
  f.account_id = account;
  f.kid = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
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
  try {
    call();
  } catch (const PairingSecretsError& error) {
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

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A store over a private root and a fault-injecting in-memory vault, with
// clocks the test moves.
class PairingStoreTest : public ::testing::Test {
 protected:
  PairingSessionSecrets::Options options() {
    PairingSessionSecrets::Options o;
    o.pairing_root = root();
    o.wall_clock = [this] { return wall_; };
    o.monotonic_clock = [this] { return monotonic_; };
    o.on_custody_event = [this](const PairingTombstone& t) { events_.push_back(t); };
    return o;
  }
  PairingSessionSecrets& store() {
    if (!store_) store_ = std::make_unique<PairingSessionSecrets>(vault_, options());
    return *store_;
  }
  // A fresh start for the next case of a table: no files, no vault entries.
  void reset() {
    store_.reset();
    fs::remove_all(root());
    vault_ = std::make_shared<test_support::FaultVault>();
    wall_ = kNow;
    monotonic_ = kMonotonicNow;
    events_.clear();
  }
  fs::path root() const { return temp_.path() / "Elvarin.Custody" / "pairing"; }
  fs::path folder(const std::string& account = kAccount) const { return root() / account; }
  fs::path file(const std::string& suffix, const std::string& session = kSession,
                const std::string& account = kAccount) const {
    return folder(account) / (session + suffix);
  }
  std::optional<std::string> vault_text(const std::string& name) {
    std::optional<security::SecureBytes> value = vault_->get_secret(name);
    return value ? std::optional<std::string>(std::string(value->text())) : std::nullopt;
  }
  std::string manifest_name(const std::string& session = kSession, const std::string& account = kAccount) const {
    return "pairing.session.v1." + account + "." + session;
  }
  std::string catalogue_name(const std::string& account = kAccount) const {
    return "pairing.session.v1." + account + ".catalogue";
  }
  std::vector<std::string> names_in(const fs::path& where) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(where, ignored)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir temp_;
  std::shared_ptr<test_support::FaultVault> vault_ = std::make_shared<test_support::FaultVault>();
  double wall_ = kNow;
  double monotonic_ = kMonotonicNow;
  std::vector<PairingTombstone> events_;
  std::unique_ptr<PairingSessionSecrets> store_;
};

}  // namespace elvarin::pairing::testing
