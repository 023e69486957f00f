// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/account_store.h"

#include <fmt/format.h>

namespace elvarin::test_support::fake_backend {

// Keeps the fake's accounts and hands out, checks and retires their token pairs. The constructor
// seeds two accounts; later pairs come from sign-ins and refreshes, and all go through
// issue_locked(), which numbers them from one counter, so the seeds hold fake-access-1 and
// fake-access-2. Tokens stay in the maps after they are replaced, which is how check_bearer() can
// tell an expired token from an unknown one. Other methods take the mutex before they touch the
// maps; the constructor needs no lock, as nobody else can reach the object yet.
AccountStore::AccountStore() {
  FakeAccount seeded{kSeededId, kSeededEmail, kSeededPassword, "pro", 12, 600, {}};
  accounts_[seeded.id] = seeded;
  issue_locked(seeded.id);
  FakeAccount zero_access{kZeroAccessId, kZeroAccessEmail, kZeroAccessPassword, "pro", 0, 600, {}};
  accounts_[zero_access.id] = zero_access;
  issue_locked(zero_access.id);
}

// Dereferences the lookup unchecked, so the seeded account must not have been removed.
FakeAccount AccountStore::seeded() const { return *account(kSeededId); }

std::optional<FakeAccount> AccountStore::account(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = accounts_.find(id);
  if (found == accounts_.end()) return std::nullopt;
  return found->second;
}

FakeAccount AccountStore::add_account(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  FakeAccount account;
  account.id = fmt::format("0190b5a8-7b1e-7c3d-9f00-{:012x}", accounts_.size() + 1);
  account.email = email;
  account.password = password;
  accounts_[account.id] = account;
  issue_locked(account.id);
  // Returns the stored record and not the local one, which was copied before issue_locked() filled
  // in the tokens.
  return accounts_[account.id];
}

AccountStore::BearerCheck AccountStore::check_bearer(const RecordedRequest& request) const {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  // A repeated header is refused even if both copies are valid, and the scheme is matched by case:
  // "bearer x" is invalid.
  if (request.header_count("Authorization") != 1 || !authorization.starts_with(kScheme)) return {};
  std::lock_guard lock(mutex_);
  const auto found = access_.find(authorization.substr(kScheme.size()));
  if (found == access_.end()) return {};
  if (found->second.state != TokenState::kValid) return {Bearer::kExpired, {}};
  return {Bearer::kValid, found->second.account_id};
}

std::optional<FakeTokenPair> AccountStore::rotate(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto found = refresh_.find(refresh_token);
  if (found == refresh_.end() || found->second.state == TokenState::kSpent) return std::nullopt;
  // Spent before the new pair is issued, so a second call with the same token is turned away above
  // and does not count as a rotation.
  found->second.state = TokenState::kSpent;
  ++rotations_;
  if (!keep_other_sessions_) return issue_locked(found->second.account_id);
  // Expires just the access token issued with this refresh token. The account's current pair may
  // belong to another session and must go on working.
  if (auto access = access_.find(found->second.partner); access != access_.end()) {
    access->second.state = TokenState::kExpired;
  }
  return issue_locked(found->second.account_id, false);
}

FakeTokenPair AccountStore::issue(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  return issue_locked(account_id, !keep_other_sessions_);
}

void AccountStore::keep_other_sessions() {
  std::lock_guard lock(mutex_);
  keep_other_sessions_ = true;
}

// The caller must hold mutex_, which is not recursive. With replace false the old pair keeps its
// state in the maps, but the account still records the new pair as its current one.
FakeTokenPair AccountStore::issue_locked(const std::string& account_id, bool replace) {
  FakeAccount& account = accounts_.at(account_id);
  if (auto old = access_.find(account.tokens.access_token); replace && old != access_.end()) {
    old->second.state = TokenState::kExpired;
  }
  if (auto old = refresh_.find(account.tokens.refresh_token); replace && old != refresh_.end()) {
    old->second.state = TokenState::kSpent;
  }
  ++counter_;
  account.tokens =
      FakeTokenPair{fmt::format("fake-access-{}", counter_), fmt::format("fake-refresh-{}", counter_), 3600};
  access_[account.tokens.access_token] = Token{account_id, TokenState::kValid, account.tokens.refresh_token};
  refresh_[account.tokens.refresh_token] = Token{account_id, TokenState::kValid, account.tokens.access_token};
  return account.tokens;
}

void AccountStore::expire_access_token(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  // Reaches the newest pair only, and its refresh token stays usable. at() throws for an unknown
  // account or when revoke() has already erased the access token.
  const auto& account = accounts_.at(account_id);
  access_.at(account.tokens.access_token).state = TokenState::kExpired;
}

std::size_t AccountStore::rotations() const {
  std::lock_guard lock(mutex_);
  return rotations_;
}

std::optional<FakeAccount> AccountStore::find_by_email(const std::string& email) const {
  std::lock_guard lock(mutex_);
  // The map is ordered by id, so if two accounts share an e-mail the one with the lower id is
  // found.
  for (const auto& [id, account] : accounts_) {
    if (account.email == email) return account;
  }
  return std::nullopt;
}

bool AccountStore::revoke(const std::string& refresh_token) {
  std::lock_guard lock(mutex_);
  const auto found = refresh_.find(refresh_token);
  if (found == refresh_.end() || found->second.state == TokenState::kSpent) return false;
  found->second.state = TokenState::kSpent;
  if (keep_other_sessions_) {
    // Erased and not marked expired, so the token now answers as invalid, while a refresh leaves
    // its old access token expired.
    access_.erase(found->second.partner);
    return true;
  }
  if (const auto account = accounts_.find(found->second.account_id);
      account != accounts_.end() && account->second.tokens.refresh_token == refresh_token) {
    access_.erase(account->second.tokens.access_token);
  }
  return true;
}

void AccountStore::remove_account(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  // Matches by owner to catch replaced tokens as well as the current pair; they all turn from
  // expired or valid to invalid.
  std::erase_if(access_, [&](const auto& entry) { return entry.second.account_id == account_id; });
  std::erase_if(refresh_, [&](const auto& entry) { return entry.second.account_id == account_id; });
  accounts_.erase(account_id);
}

}  // namespace elvarin::test_support::fake_backend
