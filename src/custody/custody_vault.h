// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "security/key_vault.h"

namespace elvarin::custody {

// Process-wide state every custody store handle shares.

// The one re-entrant lock that serialises every store operation, the
// start-up coordinator and the custody vault selection. Lock order: the
// window's custody action lock, then this lock; inside it, vault calls
// (through the vault's own lane) and file I/O only. Never taken on the GUI
// thread: a holder may wait out vault time-outs.
std::recursive_mutex& custody_lock() noexcept;

// The per-account generation: 0 for an account never changed in this
// process, advanced (under custody_lock) before every mutation that can
// replace live authority. Held in memory only; it only grows.
std::int64_t custody_generation(std::string_view account_id);
std::int64_t advance_custody_generation(std::string_view account_id);

// The custody vault: the Secret Service under the service
// "Elvarin.Custody" through one process-wide KeyringVault, so every custody
// call in the process goes through that vault's one bounded lane. Every call
// returns the same handle. Failures are CustodyError.
std::shared_ptr<security::KeyVault> create_custody_vault();

// The construction guard of a store: the development FileVault is
// "storage_failure"; a KeyringVault that is not the process's custody
// handle (the main vault, or another handle under any service) is
// "domain_conflict". Other kinds, such as the in-memory vault, pass.
void check_custody_vault(const std::shared_ptr<security::KeyVault>& vault);

}  // namespace elvarin::custody
