// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_backend/auth_ledger.h"
#include "support/fake_backend/recorded_request.h"

namespace elvarin::test_support::fake_backend {

struct FakeTokenPair {
  std::string access_token;
  std::string refresh_token;
  int expires_in = 3600;
};

struct FakeAccount {
  std::string id;
  std::string email;
  std::string password;
  std::string plan = "pro";
  int minutes_used = 0;
  int minutes_included = 600;
  FakeTokenPair tokens;  // the current pair
};

// Accounts and their tokens. Access tokens answer by state: the current
// one is valid until expired by a test; one replaced by a refresh counts
// as expired; an unknown one is invalid. Refresh tokens are single use.
// Thread-safe.
class AccountStore {
 public:
  static constexpr const char* kSeededId = "0190b5a8-7b1e-7c3d-9f00-000000000001";
  static constexpr const char* kSeededEmail = "ada@example.com";
  static constexpr const char* kSeededPassword = "correct horse battery staple";
  // A second account, seeded under the zero-access mode: its content must be
  // protected before it opens for writing (KeyStore seeds its mode).
  static constexpr const char* kZeroAccessId = "0190b5a8-7b1e-7c3d-9f00-00000000000a";
  static constexpr const char* kZeroAccessEmail = "zero.access@example.com";
  static constexpr const char* kZeroAccessPassword = "zero access battery staple";

  // Seeds one signed-in account with a valid pair.
  AccountStore();

  FakeAccount seeded() const;
  std::optional<FakeAccount> account(const std::string& id) const;
  FakeAccount add_account(const std::string& email, const std::string& password);

  enum class Bearer { kValid, kExpired, kInvalid };
  struct BearerCheck {
    Bearer state = Bearer::kInvalid;
    std::string account_id;  // set when valid
  };
  // Checks "Authorization: Bearer <token>".
  BearerCheck check_bearer(const RecordedRequest& request) const;

  // Spends a refresh token and issues a new pair; absent for an unknown or
  // spent token.
  std::optional<FakeTokenPair> rotate(const std::string& refresh_token);
  // Issues a new pair for an account (a sign-in), replacing the current one.
  FakeTokenPair issue(const std::string& account_id);
  // From now on a sign-in leaves the account's other pairs working, as a
  // service with a session per device does, and a refresh or revocation
  // ends only the pair it names. Off by default: a sign-in replaces them.
  void keep_other_sessions();
  // Makes the account's current access token answer "token_expired".
  void expire_access_token(const std::string& account_id = kSeededId);
  std::size_t rotations() const;

  // The account registered under this e-mail, or none.
  std::optional<FakeAccount> find_by_email(const std::string& email) const;
  // Revokes a refresh token (sign-out): spent, and the access token issued
  // with it stops working. False for an unknown or spent token.
  bool revoke(const std::string& refresh_token);
  // Deletes the account; its tokens become invalid.
  void remove_account(const std::string& account_id);
  // Sign-in challenges, two-factor, preferences, policy and devices.
  AuthLedger& auth() noexcept { return auth_; }

 private:
  enum class TokenState { kValid, kExpired, kSpent };
  struct Token {
    std::string account_id;
    TokenState state;
    std::string partner;  // the other token of its pair
  };

  FakeTokenPair issue_locked(const std::string& account_id, bool replace = true);

  mutable std::mutex mutex_;
  std::map<std::string, FakeAccount> accounts_;
  std::map<std::string, Token> access_;
  std::map<std::string, Token> refresh_;
  std::size_t counter_ = 0;
  std::size_t rotations_ = 0;
  bool keep_other_sessions_ = false;
  AuthLedger auth_;
};

}  // namespace elvarin::test_support::fake_backend
