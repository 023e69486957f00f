// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/spare_key_host.h"

#include <mutex>
#include <utility>

#include "custody/custody_files.h"
#include "custody/custody_store.h"
#include "custody/custody_vault.h"

namespace elvarin::custody {
namespace {

// The vault and the record store, resolved once and shared by the
// service's ports. The mutex is never held across a store read.
class CustodyHandles {
 public:
  explicit CustodyHandles(const SpareKeyHost& host) : host_(host) {}

  std::shared_ptr<security::KeyVault> vault() {
    const std::lock_guard lock(mutex_);
    return vault_locked();
  }

  std::shared_ptr<CustodyStore> store() {
    const std::lock_guard lock(mutex_);
    if (!store_) store_ = std::make_shared<CustodyStore>(vault_locked());
    return store_;
  }

 private:
  std::shared_ptr<security::KeyVault> vault_locked() {
    if (vault_) return vault_;
    const CustodyStartupLifecycle* lifecycle = host_.custody_lifecycle();
    std::shared_ptr<security::KeyVault> vault = lifecycle != nullptr ? lifecycle->vault_handle() : nullptr;
    vault_ = vault ? std::move(vault) : create_custody_vault();
    return vault_;
  }

  const SpareKeyHost& host_;
  std::mutex mutex_;
  std::shared_ptr<security::KeyVault> vault_;
  std::shared_ptr<CustodyStore> store_;
};

}  // namespace

std::unique_ptr<SpareKeyService> build_spare_key_service(const SpareKeyHost& host) {
  const auto handles = std::make_shared<CustodyHandles>(host);
  SpareKeyService::Ports ports;
  ports.client_provider = [&host] { return host.backend_client(); };
  ports.key_status_provider = [&host] { return host.key_status_reader(); };
  ports.vault_provider = [handles] { return handles->vault(); };
  ports.record_reader = [handles](const std::string& account_id) {
    return handles->store()->read_record(account_id, CustodyPurpose::RECOVERY);
  };
  ports.device_id_provider = [&host] { return host.device_id().value_or(""); };
  ports.account_provider = [&host] { return host.cache_owner_id(); };
  ports.overflow_dir_provider = [] {
    return std::optional<std::filesystem::path>(CustodyFiles::default_root() / kRecoveryCopyFolder);
  };
  return std::make_unique<SpareKeyService>(std::move(ports));
}

}  // namespace elvarin::custody
