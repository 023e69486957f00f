// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "crypto/pairing/checkpoint.h"
#include "custody/active_account_custody_store.h"
#include "custody/custody_error.h"
#include "custody/custody_fixtures.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/custody_store_fixtures.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/production/production_pairing_fixtures.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/store/pairing_files.h"

namespace elvarin::pairing::testing {
namespace {

const std::string kAccount = AccountStore::kSeededId;

custody::CustodyRecordFields fields_of(const std::string& account, std::vector<int> checkpoint_entries = {}) {
  custody::CustodyRecordFields fields = custody::uk_only_fields();
  if (!checkpoint_entries.empty()) fields = custody::with_checkpoint_entries(std::move(fields), checkpoint_entries);
  fields.account_id = account;
  return fields;
}

class ProductionStoresTest : public ProductionPairingTest {
 protected:
  std::shared_ptr<custody::CustodyStore> lifecycle_store(std::shared_ptr<security::KeyVault> vault) {
    custody::CustodyStore::Options options;
    options.checkpoints_folder = temp_.path() / "lifecycle";
    return std::make_shared<custody::ActiveAccountCustodyStore>(std::move(vault), std::move(options));
  }
};

TEST_F(ProductionStoresTest, ConstructionAndTheRootOpenNothing) {
  auto pairing = make();
  EXPECT_EQ(pairing->root(), temp_.path() / "Elvarin.Custody" / "pairing");
  ProductionPairingBinding defaults = binding();
  defaults.custody_folder.reset();
  EXPECT_EQ(ProductionPairing(std::move(defaults)).root(), PairingFiles::default_root());
  EXPECT_EQ(vault_opens_.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "Elvarin.Custody"));
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ProductionStoresTest, TheFirstUseOfAnyStorePortBuildsBothStoresOnceOverOneVault) {
  using Pairing = std::shared_ptr<ProductionPairing>;
  const std::vector<std::pair<std::string, std::function<void(const Pairing&)>>> first_uses = {
      {"forwarded store read", [](const Pairing& p) { p->catalogue(); }},
      {"forwarded path", [](const Pairing& p) { p->path(kAccount, custody::kSession, ".json"); }},
      {"session factory",
       [](const Pairing& p) { p->session_factory(std::make_shared<PairingRelayClient>(p), PollBackoff()); }},
      {"erase custody", [](const Pairing& p) { p->erase_custody(); }},
      {"live checkpoint", [](const Pairing& p) { p->live_checkpoint(); }},
  };
  for (const auto& [name, use] : first_uses) {
    SCOPED_TRACE(name);
    vault_opens_ = 0;
    auto pairing = make();
    use(pairing);
    const auto built = pairing->resources();
    use(pairing);
    EXPECT_EQ(vault_opens_.load(), 1);
    EXPECT_EQ(pairing->resources().secrets, built.secrets);
    EXPECT_EQ(pairing->resources().custody, built.custody);
    EXPECT_EQ(built.custody->vault(), vault_);
    EXPECT_EQ(built.secrets->root(), pairing->root());
  }
}

TEST_F(ProductionStoresTest, TwoFirstUsesAtOnceBuildOnePair) {
  auto pairing = make();
  std::latch start(2);
  ProductionPairing::Resources seen[2];
  std::vector<std::thread> users;
  for (int i = 0; i < 2; ++i) {
    users.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = pairing->resources();
    });
  }
  for (auto& user : users) user.join();
  EXPECT_EQ(vault_opens_.load(), 1);
  EXPECT_EQ(seen[0].secrets, seen[1].secrets);
  EXPECT_EQ(seen[0].custody, seen[1].custody);
}

TEST_F(ProductionStoresTest, TheStoresTakeTheLifecyclesVaultAndOpenTheCustodyVaultOnlyWithoutOne) {
  auto launch_vault = std::make_shared<security::InMemoryVault>();
  auto opened = std::make_shared<custody::CustodyStartupLifecycle>(
      [this](auto vault) { return lifecycle_store(std::move(vault)); },
      custody::CustodyStartupLifecycle::CoordinatorFactory{}, [launch_vault] { return launch_vault; });
  ASSERT_TRUE(opened->reconcile(kAccount));
  ASSERT_EQ(opened->vault_handle(), launch_vault);
  ProductionPairingBinding with_handle = binding();
  with_handle.lifecycle = opened;
  EXPECT_EQ(ProductionPairing(std::move(with_handle)).resources().custody->vault(), launch_vault);
  EXPECT_EQ(vault_opens_.load(), 0);

  ProductionPairingBinding without_handle = binding();
  without_handle.lifecycle = std::make_shared<custody::CustodyStartupLifecycle>(
      [this](auto vault) { return lifecycle_store(std::move(vault)); });
  ProductionPairing pairing(std::move(without_handle));
  EXPECT_EQ(pairing.resources().custody->vault(), vault_);
  pairing.catalogue();
  EXPECT_EQ(vault_opens_.load(), 1);
}

TEST_F(ProductionStoresTest, TheLiveCheckpointIsTheRecordsListOrTheEmptyListsTwoZeroBytes) {
  auto pairing = make();
  EXPECT_EQ(pairing->live_checkpoint(), (Bytes{std::byte{0}, std::byte{0}}));
  EXPECT_TRUE(pairing->local_authority().pins().empty());

  const custody::CustodyRecord record = custody::CustodyRecord::make(fields_of(kAccount, {4, 6}));
  pairing->resources().custody->save(record);
  EXPECT_EQ(pairing->live_checkpoint(), *record.checkpoint());
  const std::map<std::string, std::int64_t> pins{{"0190a5d1-7c2e-7d4b-8f00-3c5d7e8f9a04", 5},
                                                 {"0190a5d1-7c2e-7d4b-8f00-3c5d7e8f9a06", 5}};
  EXPECT_EQ(pairing->local_authority().pins(), pins);

  pairing->invalidate();
  EXPECT_THROW(pairing->live_checkpoint(), PairingBoundaryChangedError);
}

TEST_F(ProductionStoresTest, AStagedInstallAfterInvalidateIsRefusedBeforeTheActiveAccountCheck) {
  auto pairing = make();
  auto custody_store = pairing->resources().custody;
  const auto staging_entry = [this](const std::string& account) {
    return vault_->get_secret(std::string(custody::CustodyStore::staging_prefix) + account);
  };
  try {
    custody_store->stage_install(custody::staged_of(fields_of(custody::kOtherAccount)), custody::kSession);
    ADD_FAILURE() << "another account was staged";
  } catch (const custody::CustodyError& error) {
    EXPECT_EQ(error.code(), custody::CustodyFailure::DOMAIN_CONFLICT);
  }
  custody_store->stage_install(custody::staged_of(fields_of(kAccount)), custody::kSession);
  ASSERT_TRUE(staging_entry(kAccount));
  custody_store->discard_staged_install(kAccount);

  pairing->invalidate();
  const std::vector<std::pair<std::string, std::function<void()>>> installs = {
      {"stage another account",
       [&] { custody_store->stage_install(custody::staged_of(fields_of(custody::kOtherAccount)), custody::kSession); }},
      {"stage the bound account",
       [&] { custody_store->stage_install(custody::staged_of(fields_of(kAccount)), custody::kSession); }},
      {"promote", [&] { custody_store->promote_staged_install(kAccount, custody::kSession); }},
      {"read staging", [&] { custody_store->read_staged_record(kAccount, custody::CustodyPurpose::RECOVERY); }},
  };
  for (const auto& [name, install] : installs) {
    SCOPED_TRACE(name);
    EXPECT_THROW(install(), PairingBoundaryChangedError);
  }
  EXPECT_FALSE(staging_entry(kAccount));
  EXPECT_FALSE(staging_entry(custody::kOtherAccount));
}

TEST_F(ProductionStoresTest, TheSessionFactoryBuildsALiveSessionOverTheStoresAndTheFencedTransport) {
  auto pairing = make();
  auto relay = relay_over(pairing);
  auto session = pairing->session_factory(relay, PollBackoff(1, 1.0, 2.0, 5.0));
  const auto view = session->create(kAccount, kKid);
  EXPECT_TRUE(view.code_to_show);
  EXPECT_EQ(backend.requests_to("POST", "/v1/pairing/sessions").size(), 1u);
  EXPECT_EQ(pairing->catalogue().size(), 1u);

  // Its polls go through the same fences: after invalidate one is refused
  // before it is sent, and the ceremony waits as "boundary changed".
  pairing->invalidate();
  backend.clear_requests();
  session->advance();
  EXPECT_EQ(session->retryable_state(), new_device::RetryableState::BOUNDARY_CHANGED);
  EXPECT_FALSE(session->outcome().terminal);
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_THROW(pairing->session_factory(relay, PollBackoff()), PairingBoundaryChangedError);
}

TEST_F(ProductionStoresTest, ConstructionRefusesAMissingAccountClientBoundaryOrRevisionProvider) {
  const std::vector<std::pair<std::string, std::function<void(ProductionPairingBinding&)>>> gaps = {
      {"account", [](auto& b) { b.account.clear(); }},
      {"client", [](auto& b) { b.client.reset(); }},
      {"boundary", [](auto& b) { b.boundary = nullptr; }},
      {"revision provider", [](auto& b) { b.revision_provider = nullptr; }},
  };
  for (const auto& [name, gap] : gaps) {
    SCOPED_TRACE(name);
    ProductionPairingBinding incomplete = binding();
    gap(incomplete);
    EXPECT_THROW(ProductionPairing(std::move(incomplete)), core::ValueError);
  }
}

TEST_F(ProductionStoresTest, PrintsOnlyARedactedPlaceholder) {
  auto pairing = make();
  std::ostringstream printed;
  printed << *pairing;
  EXPECT_EQ(printed.str(), "<ProductionPairing redacted>");
  EXPECT_EQ(fmt::format("{}", *pairing), "<ProductionPairing redacted>");
}

}  // namespace
}  // namespace elvarin::pairing::testing
