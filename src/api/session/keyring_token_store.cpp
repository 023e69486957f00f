// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/keyring_token_store.h"

#include <map>
#include <mutex>

#include "api/session/credential_state.h"
#include "api/session/vault_json.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// Keyed by the vault's control block: an expired key keeps its block
// alive, so a new vault at a reused address never meets old counters.
using NameMap = std::map<std::string, std::shared_ptr<CredentialState>, std::less<>>;
using Registry = std::map<std::weak_ptr<security::KeyVault>, NameMap, std::owner_less<>>;

std::mutex& registry_lock() {
  static std::mutex lock;
  return lock;
}

Registry& registry() {
  static Registry* map = new Registry();  // lives for the whole process
  return *map;
}

}  // namespace

std::shared_ptr<CredentialState> shared_credential_state(const std::shared_ptr<security::KeyVault>& vault,
                                                         std::string_view entry_name) {
  // Lookup and insertion share one hold of the lock, so two threads making the first store for the
  // same entry get the same coordinator.
  std::lock_guard lock(registry_lock());
  Registry& map = registry();
  // Each call sweeps out vaults whose last owner is gone. This drops only the registry's share: a
  // coordinator that someone still holds lives on.
  std::erase_if(map, [](const auto& entry) { return entry.first.expired(); });
  // The weak key does not keep the vault alive, and copies of one shared_ptr all reach the same
  // names.
  NameMap& names = map[std::weak_ptr<security::KeyVault>(vault)];
  auto it = names.find(entry_name);
  if (it == names.end()) {
    it = names.emplace(std::string(entry_name), std::make_shared<CredentialState>()).first;
  }
  return it->second;
}

KeyringTokenStore::KeyringTokenStore(std::shared_ptr<security::KeyVault> vault, std::string entry_name)
    : vault_(std::move(vault)), entry_name_(std::move(entry_name)) {
  if (!vault_) throw core::ValueError("A token store needs a vault.");
  // Uses the members, since both parameters have been moved from.
  state_ = shared_credential_state(vault_, entry_name_);
}

std::optional<TokenPair> KeyringTokenStore::load() {
  const std::optional<security::SecureBytes> stored = vault_->get_secret(entry_name_);
  if (!stored || stored->empty()) return std::nullopt;
  std::optional<core::json::Value> value = detail::parse_vault_json(stored->text());
  if (!value) return std::nullopt;
  // Only the conversion is inside the try. A failure of get_secret() above is thrown outside it
  // and reaches the caller instead of reading as signed out.
  try {
    return TokenPair::from_dict(*value);
  } catch (const std::exception&) {
    // A damaged entry means signed out; the next sign-in overwrites it.
    return std::nullopt;
  }
}

void KeyringTokenStore::save(const TokenPair& pair) {
  // This text holds the tokens, so it is zeroed whether or not the vault accepts it.
  std::string text = detail::dump_vault_json(pair.to_dict());
  try {
    vault_->set_secret(entry_name_, text);
  } catch (...) {
    security::zero_buffer(text);
    throw;
  }
  security::zero_buffer(text);
}

void KeyringTokenStore::clear() {
  // The deletion is passed as a callback so that it runs inside the coordinator's sign-out
  // sequence. clear_persisted() does the same deletion without involving state_.
  state_->clear_stored_session([this] { vault_->delete_secret(entry_name_); });
}

void KeyringTokenStore::clear_persisted() { vault_->delete_secret(entry_name_); }

}  // namespace elvarin::api
