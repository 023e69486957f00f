// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "api/wire/sign_in_records.h"

namespace elvarin::api {

class CredentialState;

// Where the client keeps its signed-in token pair. Each store names the
// coordinator that every client on the same stored pair shares.
//
// The client calls load() and save() with the coordinator's state lock
// held, so an implementation must never take that lock's callers' locks
// (the gate, the refresh lock) itself.
//
// Thread: any thread; implementations guard their own state.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  virtual std::shared_ptr<CredentialState> credential_state() const = 0;
  // The stored pair; none when signed out.
  virtual std::optional<TokenPair> load() = 0;
  // Replaces any stored pair, never adds to it.
  virtual void save(const TokenPair& pair) = 0;
  // Forgets the pair (sign-out).
  virtual void clear() = 0;
  // Deletes what is stored without touching the coordinator; the client's
  // session clears call it after moving the counters themselves. Stores
  // whose clear() leaves the coordinator alone need not override it.
  virtual void clear_persisted() { clear(); }
};

// A pair in process memory with a private coordinator per store object:
// the client's default, and the store of tests and short-lived tools.
// Never fails.
class InMemoryTokenStore final : public TokenStore {
 public:
  explicit InMemoryTokenStore(std::optional<TokenPair> initial = std::nullopt);

  std::shared_ptr<CredentialState> credential_state() const override { return state_; }
  std::optional<TokenPair> load() override;
  void save(const TokenPair& pair) override;
  void clear() override;

 private:
  std::shared_ptr<CredentialState> state_;
  std::mutex mutex_;
  std::optional<TokenPair> pair_;
};

}  // namespace elvarin::api
