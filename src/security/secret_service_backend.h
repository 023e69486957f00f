// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "security/keyring_backend.h"

namespace elvarin::security {

// The Secret Service (org.freedesktop.secrets on the session bus) as a
// KeyringBackend. One schema per service ("com.elvarin." + service); an
// entry is the item whose attributes are that schema, "service" and
// "account" (the secret's name), stored in the default collection.
//
// It never shows a prompt and never unlocks anything:
// - a locked item or collection, a missing default collection (creating one
//   would prompt) and any answer carrying a prompt give
//   KeyVaultInteractionRequired;
// - no session bus, no Secret Service, or any other failure give
//   KeyVaultUnavailable with the D-Bus error's code (-2 when the service
//   contradicts itself);
// - a read is none, and a delete reports a missing entry, only when the
//   service answered that no item matches and no collection is locked (a
//   locked collection may hide items).
//
// One Secret Service proxy and session (on the shared session connection,
// kept from ending the process if the bus dies) serves every call, since
// opening a session costs a key exchange. A new one is opened when the
// daemon that opened it no longer owns the name, when the bus closed, and
// once more within the call when the kept one fails other than by a
// locked store, so a restarted daemon is picked up. The calls block;
// KeyringVault runs them on its bounded lane. Thread: any thread; calls are
// serialised on the backend's own lock.
class SecretServiceBackend final : public KeyringBackend {
 public:
  SecretServiceBackend();
  ~SecretServiceBackend() override;
  SecretServiceBackend(const SecretServiceBackend&) = delete;
  SecretServiceBackend& operator=(const SecretServiceBackend&) = delete;

  std::optional<SecureBytes> read(std::string_view service, std::string_view name) override;
  void write(std::string_view service, std::string_view name, std::string_view value) override;
  bool remove(std::string_view service, std::string_view name) override;

  // Succeeds when a Secret Service answers and has a default collection
  // (locked or not); otherwise fails with a KeyVaultError. Blocking.
  void probe();

  // How many sessions this backend has opened so far.
  std::uint64_t sessions_opened() const;

 private:
  struct Sessions;
  std::unique_ptr<Sessions> sessions_;
};

std::shared_ptr<KeyringBackend> make_secret_service_backend();

// The start-up check that the platform store is usable: probe() on a
// bounded lane. Fails with RuntimeError "No usable OS credential backend is
// configured." (its cause the probe's failure) when the service is absent,
// has no default collection, or does not answer within `timeout`.
void require_usable_secret_service(std::chrono::steady_clock::duration timeout = std::chrono::seconds(2));

}  // namespace elvarin::security
