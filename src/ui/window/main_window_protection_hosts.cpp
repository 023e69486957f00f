// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the key-status refresh, the custody and sealing
// services and restoration: the hooks they read and the receivers of the
// key-status settle point.
#include <QMetaObject>
#include <mutex>

#include "custody/active_account_custody_store.h"
#include "custody/custody_error.h"
#include "custody/custody_presentation.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_store.h"
#include "custody/custody_vault.h"
#include "custody/rotation_fence_host.h"
#include "custody/spare_key_host.h"
#include "sealing/content_mode_provider.h"
#include "sealing/sealing_repair_owner.h"
#include "security/key_vault_error.h"
#include "ui/window/main_window.h"
#include "ui/window/processing/window_content_reads.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/restoration_host.h"

namespace elvarin::ui {

// Lets the key-status refresh, custody and sealing services, restoration, rotation fence and
// recovery copy reach the window through one object. Its overrides mostly read window members,
// locked slots or the owner view, and callbacks that may outlive the window go through a shared
// relay that the destructor clears. build_protection_hosts makes the bridge first, because what it
// builds next depends on it. build_custody_lifecycle runs after that and registers the lifecycle,
// whose vault handle custody_vault then prefers. Repair results return through
// on_sealing_repair_changed, which drops those for another account, generation or client.
class MainWindow::ProtectionHostsBridge final : public KeyStatusHost,
                                                public CustodyServicesHost,
                                                public RestorationHost,
                                                public custody::RotationHost,
                                                public custody::SpareKeyHost {
 public:
  ProtectionHostsBridge(MainWindow& window, ProtectionHostOptions options)
      : window_(window), options_(std::move(options)) {
    // relay_ already exists here, because its member initialiser runs before this body.
    relay_->window = &window;
  }
  // A repair owner's thread may still report after the window went.
  ~ProtectionHostsBridge() override {
    // Taking the mutex waits for a callback that is using the window right now; callbacks that
    // lock it later find null and return.
    std::lock_guard lock(relay_->mutex);
    relay_->window = nullptr;
  }

  // --- the key-status refresh (GUI thread) ---
  bool shutdown_in_progress() override { return window_.shutdown_in_progress_; }
  std::optional<std::string> cache_owner_id() override { return window_.config_.cache_owner_id; }
  std::shared_ptr<api::ElvarinClient> session_client() override {
    // The lock covers only the copy of the pointer. The caller then shares ownership, so its
    // client stays alive even if the slot is given another one.
    std::lock_guard lock(window_.client_slot_->mutex);
    return window_.client_slot_->client;
  }
  void sync_auth_state() override { window_.sync_auth_state(); }
  void rotation_key_status_settled(const std::string& account) override {
    if (!fence_store_) return;
    // An empty account string stands for no account. The view borrows the caller's string and is
    // good only during this call.
    custody::on_key_status_settled(*this, account.empty() ? std::nullopt : std::optional<std::string_view>(account));
  }
  void custody_status_settled(const std::string& account) override {
    Q_EMIT window_.custody_key_status_settled(QString::fromStdString(account));
  }
  void protection_key_status_settled(const std::string& account, KeyStatusFlight flight) override {
    window_.gates_->protection_key_status_settled(account, flight);
  }
  void protection_flight_coalesced(KeyStatusFlight) override {}

  // --- the custody services and restoration (any thread) ---
  std::recursive_mutex& custody_action_lock() override { return action_lock_; }
  std::optional<std::string> account_of_record() override { return window_.cache_owner_view_->read(); }
  // The one handle the start-up lifecycle opened, so the quit's drain
  // reaches restoration's calls too.
  std::shared_ptr<security::KeyVault> custody_vault() override {
    // A null handle from the lifecycle falls through to the bridge's own vault. For a lifecycle
    // the window built itself, the vault factory calls own_custody_vault too, so both routes lead
    // to one object.
    if (lifecycle_) {
      if (std::shared_ptr<security::KeyVault> held = lifecycle_->vault_handle()) return held;
    }
    return own_custody_vault();
  }
  std::shared_ptr<security::KeyVault> own_custody_vault() {
    // The lock makes concurrent first callers share a single vault. If the factory throws, vault_
    // stays null and the next call tries again.
    std::lock_guard lock(vault_mutex_);
    if (!vault_) vault_ = options_.custody_vault ? options_.custody_vault() : custody::create_custody_vault();
    return vault_;
  }
  void set_lifecycle(std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle) { lifecycle_ = std::move(lifecycle); }
  std::optional<std::filesystem::path> checkpoints_folder() override { return options_.checkpoints_folder; }
  custody::CustodyStore::CrashPoint crash_point() override { return options_.custody_crash_point; }
  std::uint64_t protection_generation() override { return window_.protection_generation_.load(); }
  std::shared_ptr<sealing::ContentModeProvider> content_mode() override { return window_.content_mode_; }
  // Needs key_status_refresh_ to be built already; the const overload further down returns null
  // instead when it is not.
  custody::KeyStatusReader& key_status() override { return window_.key_status_refresh_->reader(); }
  std::optional<custody::CustodyKeyFetch> key_status_fetch() override {
    return window_.key_status_refresh_->key_status_fetch();
  }
  bool rotation_raised() override {
    // With no fence store there is no fence to read, so the answer is that none is raised.
    if (!fence_store_) return false;
    try {
      return custody::rotation_raised_provider(*this)();
    } catch (...) {
      // A fence that cannot be read counts as raised, so a failed read is not mistaken for the
      // absence of a rotation.
      return true;
    }
  }
  sealing::SealingRepairOwners& sealing_repair_owners() override { return *window_.sealing_repair_owners_; }
  void bound_account(const std::string& account_id) override {
    // bound_account_ has its own mutex because the services may bind on a worker while the window
    // asks for the last bound account.
    std::lock_guard lock(bound_mutex_);
    bound_account_ = account_id;
  }
  std::optional<std::string> last_bound_account() {
    std::lock_guard lock(bound_mutex_);
    return bound_account_;
  }
  void observe_local_key(const std::string& account_id, const std::string& key_id, std::uint64_t generation) override {
    observation_.observe(account_id, key_id, generation);
  }
  void forget_local_key() override { observation_.forget(); }
  std::function<std::optional<sealing::RepairSession>()> repair_session(
      std::shared_ptr<api::ElvarinClient> client) override {
    // The closure captures shared handles and not the bridge, so it can be called after the bridge
    // is gone. It yields a session only while the window lives, is not shutting down, still uses
    // this client and has an account of record.
    return [relay = relay_, slot = window_.client_slot_, owner = window_.cache_owner_view_,
            client]() -> std::optional<sealing::RepairSession> {
      // Held to the end of the call, so the window cannot go between the null check and the
      // generation read below.
      std::lock_guard lock(relay->mutex);
      if (relay->window == nullptr || relay->window->shutdown_in_progress_) return std::nullopt;
      {
        // The lock order is relay, then slot. Code that holds the slot mutex must not go on to
        // take the relay's.
        std::lock_guard slot_lock(slot->mutex);
        // Compares the client objects, not their contents: once the slot holds another object, a
        // repair begun with the old one gets no session.
        if (slot->client != client) return std::nullopt;
      }
      const std::optional<std::string> account = owner->read();
      if (!account) return std::nullopt;
      return sealing::RepairSession{*account, relay->window->protection_generation_.load()};
    };
  }
  std::function<void(sealing::RepairOwnerState)> repair_listener(const std::string& account_id,
                                                                 std::uint64_t generation,
                                                                 std::shared_ptr<api::ElvarinClient> client) override {
    return [relay = relay_, account_id, generation, client](sealing::RepairOwnerState state) {
      // Queued: the owner's threads never touch the window's state.
      std::lock_guard lock(relay->mutex);
      if (relay->window == nullptr) return;
      // The relay lock keeps the window alive while the call is posted. Qt discards a queued call
      // whose context object is destroyed first, so the raw pointer in the lambda is used only
      // while the window exists.
      QMetaObject::invokeMethod(
          relay->window,
          [window = relay->window, account_id, generation, client, state] {
            window->on_sealing_repair_changed(account_id, generation, client, state);
          },
          Qt::QueuedConnection);
    };
  }
  void backup_ack_recorded(const std::string& account_id) override {
    // The signal is emitted with the relay lock held, and that mutex is not recursive. A directly
    // connected slot must therefore not call anything that takes the relay again.
    std::lock_guard lock(relay_->mutex);
    if (relay_->window != nullptr) Q_EMIT relay_->window->backup_ack_recorded(QString::fromStdString(account_id));
  }
  std::shared_ptr<custody::RotationFenceStore> rotation_fence_store() override { return fence_store_; }
  std::optional<std::filesystem::path> pairing_root() override { return options_.pairing_root; }
  bool local_custody_current() override {
    // A temporary set of services over this same bridge is bound for the one question, leaving the
    // window's long-lived protection_services_ out of it. No verdict counts as not current.
    CustodySealingServices probe(*this);
    probe.bind();
    const std::optional<sealing::LocalVerdict> verdict = probe.local_verdict();
    return verdict && verdict->key_current;
  }

  // --- the rotation fence (GUI thread) ---
  std::optional<std::string> account_of_record() const override { return window_.cache_owner_view_->read(); }
  custody::KeyStatusReader* key_status() const override {
    // Null until the refresh is built, so the rotation fence must test the pointer.
    return window_.key_status_refresh_ ? &window_.key_status_refresh_->reader() : nullptr;
  }
  std::shared_ptr<custody::RotationFenceStore> rotation_fence_store() const override { return fence_store_; }
  std::optional<std::string> rotation_local_key_id() const override {
    // The lookup uses the account of record and the generation as they are at this call, not as
    // they were when the key was observed.
    return observation_.key_id(window_.cache_owner_view_->read(), window_.protection_generation_.load());
  }
  bool shutdown_in_progress() const override { return window_.shutdown_in_progress_; }
  Page current_page() const override {
    const int page = window_.current_page();
    // The check for a negative page stops two missing pages from matching: with a current page of
    // -1 and a custody page of -1 the answer is kOther.
    if (page >= 0 && page == window_.gates_->custody_page()) return Page::kCustodyStatus;
    if (page >= 0 && page == window_.gates_->custody_restore_page()) return Page::kCustodyRestore;
    return Page::kOther;
  }
  void open_custody_status() override { window_.gates_->open_custody_status(); }

  // --- the recovery copy (any thread, no I/O) ---
  std::shared_ptr<api::ElvarinClient> backend_client() const override {
    std::lock_guard lock(window_.client_slot_->mutex);
    return window_.client_slot_->client;
  }
  std::shared_ptr<const custody::KeyStatusReader> key_status_reader() const override {
    return window_.key_status_refresh_ ? window_.key_status_refresh_->shared_reader() : nullptr;
  }
  std::optional<std::string> device_id() const override {
    std::lock_guard lock(window_.config_slot_->mutex);
    // The reference points into the shared config, so the returned copy has to be made before the
    // lock is released. An empty id is reported as no id.
    const std::string& id = window_.config_slot_->config.device_id;
    return id.empty() ? std::nullopt : std::optional<std::string>(id);
  }
  std::optional<std::string> cache_owner_id() const override { return window_.cache_owner_view_->read(); }
  const custody::CustodyStartupLifecycle* custody_lifecycle() const override { return nullptr; }

  void set_fence_store(std::shared_ptr<custody::RotationFenceStore> store) { fence_store_ = std::move(store); }

 private:
  // Owned jointly by the bridge and the repair callbacks. Read window only with mutex held, and
  // test it for null after locking.
  struct Relay {
    std::mutex mutex;
    MainWindow* window = nullptr;
  };

  MainWindow& window_;
  ProtectionHostOptions options_;
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  // Recursive, so a custody action that holds it can call another one on the same thread without
  // blocking itself.
  std::recursive_mutex action_lock_;
  std::mutex vault_mutex_;
  std::shared_ptr<security::KeyVault> vault_;
  std::mutex bound_mutex_;
  std::optional<std::string> bound_account_;
  mutable RotationKeyObservation observation_;
  // Null until set_fence_store runs. While it is null, settled key statuses are not passed to the
  // fence and rotation_raised answers false.
  std::shared_ptr<custody::RotationFenceStore> fence_store_;
  // Set once on the GUI thread before any worker reads it.
  std::shared_ptr<custody::CustodyStartupLifecycle> lifecycle_;
};

namespace {

// The local side of the custody status screen: the account of record read
// at every call, one store opened on first use, one read at a time. The
// whole record is read, not its bare status: only the record shows that no
// installation or promotion marker exists, and a bare status of a current
// record reads as not reconfirmed. Only custody's own failures and the
// vault's two states pass; anything else is unreadable storage, with
// nothing kept or logged.
template <class Hosts>
custody::CustodyPresentationModel::CustodyReading local_custody_read(
    std::shared_ptr<Hosts> hosts, std::shared_ptr<window_logic::CacheOwnerView> owner) {
  // Held by shared pointer because std::function may be copied: the copies then use the same store
  // and the same mutex.
  struct Memo {
    std::mutex mutex;
    std::unique_ptr<custody::CustodyStore> store;
  };
  return [hosts, owner, memo = std::make_shared<Memo>()]() -> custody::LocalReading {
    const std::optional<std::string> account = owner->read();
    // Tested before the lock and before the store is opened, so a missing or blank account never
    // touches the vault. An id of two spaces, for instance, reads as no custody.
    if (!account || account->find_first_not_of(" \t\r\n") == std::string::npos) return std::monostate{};
    std::lock_guard lock(memo->mutex);
    try {
      if (!memo->store) {
        custody::CustodyStore::Options options;
        options.checkpoints_folder = hosts->checkpoints_folder();
        // The memo is filled only once construction succeeds. If opening the vault throws, it
        // stays empty and the next read tries again.
        memo->store = std::make_unique<custody::CustodyStore>(hosts->custody_vault(), std::move(options));
      }
      const std::optional<custody::CustodyRecord> record =
          memo->store->read_record(*account, custody::CustodyPurpose::RECOVERY);
      // No record gives the same answer as no account: nothing held locally, which is not an
      // error.
      if (!record) return std::monostate{};
      return custody::LocalCustody::from_record(record);
    } catch (const custody::CustodyError&) {
      throw;
    } catch (const security::KeyVaultInteractionRequired&) {
      throw;
    } catch (const security::KeyVaultUnavailable&) {
      throw;
    } catch (...) {
      throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
    }
  };
}

}  // namespace

void MainWindow::build_protection_hosts(ProtectionHostOptions options) {
  // Copied out, like the fence store below, because options is moved into the bridge before either
  // is used.
  const std::function<core::json::Value(api::ElvarinClient&, std::uint64_t)> fetch = options.fetch_user_key;
  std::shared_ptr<custody::RotationFenceStore> fences =
      options.rotation_fence_store ? options.rotation_fence_store : custody::build_rotation_fence_store();
  protection_hosts_ = std::make_shared<ProtectionHostsBridge>(*this, std::move(options));
  protection_hosts_->set_fence_store(std::move(fences));
  KeyStatusServices services;
  services.account_of_record = [view = cache_owner_view_] { return view->read(); };
  services.sealed_account = [provider = content_mode_](const std::string& account_id) {
    const sealing::ContentModeAnswer answer = provider->answer();
    // The provider may be answering for a different account than the one asked about. If it
    // answers for A while B is asked, the result is false whatever A's mode is.
    if (!answer.account_id || !content_mode::same_account(answer.account_id, account_id)) return false;
    // An account still in the middle of sealing already counts as sealed here.
    return answer.mode == sealing::ContentMode::SEALING || answer.mode == sealing::ContentMode::SEALED;
  };
  services.fetch = fetch;
  key_status_refresh_ = std::make_unique<KeyStatusRefresh>(*protection_hosts_, std::move(services), this);
  protection_services_ = std::make_unique<CustodySealingServices>(*protection_hosts_);
  // The model shares ownership of the bridge but holds the refresh by raw pointer, so it must not
  // read after key_status_refresh_ is replaced or destroyed.
  custody_model_ = std::make_unique<custody::CustodyPresentationModel>(
      local_custody_read(protection_hosts_, cache_owner_view_),
      [refresh = key_status_refresh_.get()] { return refresh->key_status_fetch(); },
      [hosts = protection_hosts_] { return hosts->rotation_raised(); });
  spare_key_service_ = custody::build_spare_key_service(*protection_hosts_);
}

// Usable only after build_protection_hosts; the pointer is dereferenced without a test.
CustodySealingActions& MainWindow::protection_services() const noexcept { return *protection_services_; }

RestorationHost& MainWindow::restoration_host() const noexcept { return *protection_hosts_; }

// Only factories are stored: the vault opens on the first reconcile worker.
// A lifecycle of the window's own opens the same vault restoration uses.
void MainWindow::build_custody_lifecycle(std::shared_ptr<custody::CustodyStartupLifecycle> injected) {
  if (injected) {
    custody_lifecycle_ = std::move(injected);
  } else {
    // Weak, because the bridge keeps the lifecycle through set_lifecycle. A strong capture would
    // form a cycle in which neither is ever freed.
    std::weak_ptr<ProtectionHostsBridge> hosts = protection_hosts_;
    // The checkpoints folder restoration writes to, so both see one install.
    custody::CustodyStartupLifecycle::StoreFactory stores =
        [folder = protection_hosts_->checkpoints_folder()](
            std::shared_ptr<security::KeyVault> vault) -> std::shared_ptr<custody::CustodyStore> {
      custody::CustodyStore::Options options;
      options.checkpoints_folder = folder;
      return std::make_shared<custody::ActiveAccountCustodyStore>(std::move(vault), std::move(options));
    };
    custody_lifecycle_ = std::make_shared<custody::CustodyStartupLifecycle>(
        std::move(stores), custody::CustodyStartupLifecycle::CoordinatorFactory{},
        [hosts]() -> std::shared_ptr<security::KeyVault> {
          const std::shared_ptr<ProtectionHostsBridge> bridge = hosts.lock();
          // Calls own_custody_vault and not custody_vault, because the latter asks the lifecycle
          // for its handle, and the lifecycle is what runs this factory. Once the bridge is gone
          // the factory returns null.
          return bridge ? bridge->own_custody_vault() : nullptr;
        });
    // Done only for a lifecycle built here; an injected one keeps whatever fence store it came
    // with.
    custody_lifecycle_->set_rotation_fence_store(protection_hosts_->rotation_fence_store());
  }
  // Runs for both branches, so custody_vault also prefers the handle of an injected lifecycle.
  protection_hosts_->set_lifecycle(custody_lifecycle_);
}

std::unique_ptr<CustodySealingActions> MainWindow::make_protection_services() {
  // A separate instance that the caller owns. It shares the bridge with protection_services_, and
  // so the same vault and action lock.
  return std::make_unique<CustodySealingServices>(*protection_hosts_);
}

std::shared_ptr<security::KeyVault> MainWindow::custody_vault() const { return protection_hosts_->custody_vault(); }

std::shared_ptr<sync::CustodyRecordSource> MainWindow::custody_records() const {
  return std::make_shared<WindowCustodyRecords>(
      [hosts = std::weak_ptr<ProtectionHostsBridge>(protection_hosts_)]() -> std::shared_ptr<security::KeyVault> {
        const std::shared_ptr<ProtectionHostsBridge> held = hosts.lock();
        // The record source may be used after the window's bridge is gone. That surfaces as a
        // storage failure, where the lifecycle's factory returns a null vault.
        if (!held) throw custody::CustodyError(custody::CustodyFailure::STORAGE_FAILURE);
        return held->custody_vault();
      },
      protection_hosts_->checkpoints_folder());
}

std::optional<std::filesystem::path> MainWindow::custody_checkpoints_folder() const {
  return protection_hosts_->checkpoints_folder();
}

std::shared_ptr<RestorationServiceBuilder> MainWindow::restoration_builder() {
  // Built on first request and reused until forget_custody_restore_builder drops it.
  if (!restoration_builder_) restoration_builder_ = std::make_shared<RestorationServiceBuilder>(*protection_hosts_);
  return restoration_builder_;
}

std::optional<std::string> MainWindow::custody_services_bound_account() const {
  return protection_hosts_->last_bound_account();
}

// Sign-in and the account-content scrub: no reading crosses the boundary,
// and a flight in the air is followed by one fresh read.
void MainWindow::clear_key_status_for_boundary() {
  key_status_refresh_->clear_for_account_boundary();
  // The observed key belongs to the account being left, so it goes together with the cached
  // status. Clearing only one would leave the rotation fence with mixed state.
  protection_hosts_->forget_local_key();
}

// No memoised restoration service, and so no attempt budget, outlives the
// account.
void MainWindow::forget_custody_restore_builder() { restoration_builder_.reset(); }

void MainWindow::on_sealing_repair_changed(const std::string& account_id, std::uint64_t generation,
                                           const std::shared_ptr<api::ElvarinClient>& client,
                                           sealing::RepairOwnerState state) {
  // The report was queued, so the window may have moved on before it ran. One posted at generation
  // 4 is dropped if the window is at 5 by now, even for the same account.
  if (shutdown_in_progress_ || config_.cache_owner_id != account_id || generation != protection_generation_.load()) {
    return;
  }
  // RUNNING is progress and not an outcome, so there is nothing to re-check yet.
  if (client != client_ || state == sealing::RepairOwnerState::RUNNING) return;
  // A current change re-checks the protection gate, then lets the custody
  // status screen refresh.
  gates_->refresh_protection_gate();
  if (sealing_repair_receiver_) sealing_repair_receiver_(account_id, generation);
}

void MainWindow::set_sealing_repair_receiver(std::function<void(const std::string&, std::uint64_t)> receiver) {
  // Replaces the earlier receiver, since only one is kept; passing an empty function turns the
  // notice off.
  sealing_repair_receiver_ = std::move(receiver);
}

}  // namespace elvarin::ui
