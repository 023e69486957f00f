// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/token_store.h"

#include "api/session/credential_state.h"

namespace elvarin::api {

// Keeps the token pair in memory: load() returns a copy, save() replaces it and clear() empties
// it, each under mutex_. None of them touches the coordinator made here.
InMemoryTokenStore::InMemoryTokenStore(std::optional<TokenPair> initial)
    : state_(std::make_shared<CredentialState>()), pair_(std::move(initial)) {}

std::optional<TokenPair> InMemoryTokenStore::load() {
  std::lock_guard lock(mutex_);
  return pair_;
}

void InMemoryTokenStore::save(const TokenPair& pair) {
  std::lock_guard lock(mutex_);
  pair_ = pair;
}

void InMemoryTokenStore::clear() {
  std::lock_guard lock(mutex_);
  pair_.reset();
}

}  // namespace elvarin::api
