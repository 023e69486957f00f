// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/session/token_store.h"
#include "security/key_vault.h"

namespace elvarin::api {

// The vault entry of the signed-in token pair.
inline constexpr std::string_view VAULT_NAME = "eltoken_pair";

// The token pair in the credential vault, as the JSON text
// {"access_token": ..., "refresh_token": ..., "expires_in": ...}.
//
// Every store made on the same vault object and entry name shares one
// coordinator for the whole process, so a sign-out through a store made
// for the occasion still invalidates every client clone at once. The
// coordinator lives as long as its vault object is in use.
//
// Vault failures (security::KeyVaultError and subtypes) propagate from
// every operation; a corrupt entry loads as signed out and is never
// rewritten or deleted by a load.
//
// Thread: any thread; the store holds no mutable state of its own.
class KeyringTokenStore final : public TokenStore {
 public:
  // `vault` must not be null.
  explicit KeyringTokenStore(std::shared_ptr<security::KeyVault> vault,
                             std::string entry_name = std::string(VAULT_NAME));

  std::shared_ptr<CredentialState> credential_state() const override { return state_; }
  // None when there is no entry, an empty one, text that is not JSON, or
  // JSON that is not a valid token pair.
  std::optional<TokenPair> load() override;
  void save(const TokenPair& pair) override;
  // Sign-out through the store: inside a revoking writer (2.0 s bound) and
  // the state lock, boundary and revision + 1, continuations emptied, live
  // sockets taken out, entry deleted; sockets close after both are left,
  // and a deletion failure is raised last.
  void clear() override;
  // Deletes the entry only; the coordinator is left alone.
  void clear_persisted() override;

  const std::string& entry_name() const noexcept { return entry_name_; }

 private:
  std::shared_ptr<security::KeyVault> vault_;
  std::string entry_name_;
  std::shared_ptr<CredentialState> state_;
};

// The coordinator shared by every store on (vault object, entry name);
// made on first use. Entries of vault objects that are gone are dropped.
std::shared_ptr<CredentialState> shared_credential_state(const std::shared_ptr<security::KeyVault>& vault,
                                                         std::string_view entry_name);

}  // namespace elvarin::api
