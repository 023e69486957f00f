// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A full spare-key turn-on (slot read, key and authority reads, wrap, sign,
// persist, POST, clean-up, follow-up status) against the fake backend, over
// a custody vault that answers every call after 50 ms (a slow Secret
// Service), paired in each iteration with the same turn-on over a vault that
// answers at once. Reports wall time, the ratio, and the vault calls of one
// turn-on (every write is read back, so calls, not bytes, set the cost).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "common/fake_backend_client.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "common/scratch_dir.h"
#include "crypto/base64url.h"
#include "custody/custody_record.h"
#include "custody/spare_key_service.h"
#include "security/in_memory_vault.h"
#include "support/fake_backend/account_store.h"
#include "support/fake_backend/key_store.h"

namespace {

using namespace elvarin;
using core::json::Value;
using Data = test_support::fake_backend::KeyStore::Data;

constexpr auto kSlowCall = std::chrono::milliseconds(50);
// One fixed time serves as the record's capture time and as the clock of both the status reader
// and the service, so no age computed from them grows while the slow calls sleep.
constexpr double kNow = 1767225600.0;
const std::string kAccount = test_support::fake_backend::AccountStore::kSeededId;
const std::string kKeyId = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a02";
const std::string kDevice = "0190a5d1-7c2e-7d4b-8f00-3c5d7e8f9a04";
// SHA-256 of the canonical form of blob() below.
const std::string kBlobDigest = "1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e";

// An in-memory vault that answers each call after `delay`, counting calls.
class DelayingVault final : public security::KeyVault {
 public:
  explicit DelayingVault(std::chrono::milliseconds delay) : delay_(delay) {}
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    wait();
    return store_.get_secret(name);
  }
  void set_secret(std::string_view name, std::string_view value) override {
    wait();
    store_.set_secret(name, value);
  }
  void delete_secret(std::string_view name) override {
    wait();
    store_.delete_secret(name);
  }
  int calls() const { return calls_; }

 private:
  // Counts the call before it sleeps, so a call that then fails in the store is still counted. A
  // zero delay skips the sleep altogether but still counts. No lock is held here, so calls from
  // several threads would sleep side by side, which is why the counter is atomic.
  void wait() {
    ++calls_;
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  }
  std::chrono::milliseconds delay_;
  std::atomic<int> calls_{0};
  security::InMemoryVault store_;
};

// Test bytes rising by one from `first` and wrapping after 0xFF: run(0x20, 64) gives 0x20 to 0x5F,
// and a run from 0xF0 reaches 0x00 at its 17th byte.
std::vector<std::byte> run(int first, std::size_t count) {
  std::vector<std::byte> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::byte>((first + static_cast<int>(i)) & 0xFF);
  return bytes;
}

// Used both in the local record and as the backend's wrapped private key, so the two sides agree.
// A change to any field here also needs a new kBlobDigest.
Value blob() {
  return Value{{"v", 2},
               {"rrev", 1},
               {"nonce", "AQIDBAUGBwgJCgsM"},
               {"ct",
                "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr_AwcLDxMXGx8jJysvMzc7P0NHS09TV1tfY2drb3N3e3-Dh4uPk5ebn6Onq6-"
                "zt7u_w"}};
}

// The key id, epoch 1 and revision 1 repeat what Bench seeds in the backend's user key; change
// them together.
custody::CustodyRecord local_record() {
  custody::CustodyRecordFields fields;
  fields.account_id = kAccount;
  fields.state = custody::CustodyState::FULL;
  fields.captured_at = kNow;
  fields.recovery_secret = security::SecureBytes::copy_of(run(0x00, 16));
  fields.captured_rrev = 1;
  fields.captured_blob_digest = kBlobDigest;
  fields.key_id = kKeyId;
  fields.key_epoch = 1;
  // The unit is 65 bytes: one leading byte of 2, then the 64 bytes 0x20 to 0x5F.
  std::vector<std::byte> unit{std::byte{2}};
  for (const std::byte b : run(0x20, 64)) unit.push_back(b);
  fields.custody_unit = security::SecureBytes::copy_of(unit);
  fields.registration_blob = blob();
  return custody::CustodyRecord::make(std::move(fields));
}

struct Bench {
  // The order matters: the backend runs and holds the account's key before the client signs in,
  // and the routes exist before the refresh, whose fetch goes through them. Key generation happens
  // here, outside the timed turn-ons.
  Bench() {
    backend.start();
    authority_key = EVP_RSA_gen(2048);
    authority = test_support::fake_backend::recovery_authority_document(authority_key);
    backend.keys().with([&](Data& data) {
      data.authority = authority;
      data.accounts[kAccount].user_key = Value{{"key_id", kKeyId},
                                               {"public_key", crypto::encode_base64url(run(0x60, 32))},
                                               {"wrapped_private_key", blob()},
                                               {"recovery_revision", 1},
                                               {"status", "active"},
                                               {"key_epoch", 1},
                                               {"key_rotation_required", false}};
    });
    client = std::make_shared<api::ElvarinClient>(bench::signed_in_client(backend));
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    reader = std::make_shared<custody::KeyStatusReader>(custody::KeyStatusReader::Ports{
        .account_provider = [] { return std::optional<std::string>(kAccount); },
        .fetch_user_key = [this](const std::string&) { return routes->fetch_user_key(); },
        .schedule_refresh = {},
        .clock = [] { return kNow; },
        .sealed_account_provider = {}});
    reader->refresh(kAccount);
  }
  ~Bench() {
    backend.stop();
    EVP_PKEY_free(authority_key);
  }

  // One turn-on from no copy; answers the vault calls it made.
  int turn_on(std::chrono::milliseconds delay) {
    // The backend outlives each turn-on, so the slot and replays left by the previous one are
    // dropped; otherwise only the first would start without a copy.
    backend.keys().with([](Data& data) {
      data.accounts[kAccount].recovery.slot.reset();
      data.accounts[kAccount].recovery.replays.clear();
    });
    // A new vault starts empty and with its count at zero, so the result covers this turn-on
    // alone.
    const auto vault = std::make_shared<DelayingVault>(delay);
    custody::SpareKeyService::Ports ports;
    ports.client_provider = [this] { return client; };
    ports.key_status_provider = [this] { return reader; };
    ports.vault_provider = [vault] { return vault; };
    // The record is built in memory rather than read from the vault, so reading it adds neither
    // delay nor count.
    ports.record_reader = [](const std::string&) { return std::optional(local_record()); };
    ports.device_id_provider = [] { return kDevice; };
    ports.overflow_dir_provider = [this] { return std::optional(scratch.path() / "recovery-copy"); };
    ports.clock = [] { return kNow; };
    // The authority key is generated anew for each Bench, so the accepted fingerprint is taken
    // from the same document the backend was given.
    ports.authority_fingerprints = std::vector<std::string>{authority.at("fingerprint_sha256").get<std::string>()};
    custody::SpareKeyService service(std::move(ports));
    // A turn-on that stops early would report a time and call count for partial work, so it ends
    // the run instead.
    if (service.turn_on(kAccount).state != custody::SpareKeyState::ACTIVE) {
      throw std::runtime_error("the turn-on did not complete");
    }
    return vault->calls();
  }

  // Members are destroyed in reverse order, so the reader and routes go before the pipeline and
  // client they use, and the backend goes last, already stopped by the destructor's body.
  test_support::fake_backend::FakeBackend backend;
  bench::ScratchDir scratch;
  EVP_PKEY* authority_key = nullptr;
  Value authority;
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::shared_ptr<custody::KeyStatusReader> reader;
};

void BM_TurnOnOverSlowVault(benchmark::State& state) {
  Bench fixture;
  int calls = 0;
  // Only the slow side's call count is kept, and each iteration overwrites it, so the counter
  // shows the last slow turn-on.
  const auto spent = bench::measure_paired_ratio(
      state, [&] { calls = fixture.turn_on(kSlowCall); }, [&] { fixture.turn_on(std::chrono::milliseconds(0)); });
  state.counters["vault_calls"] = calls;
  state.counters["wall_ms_per_turn_on"] =
      std::chrono::duration<double, std::milli>(spent).count() / static_cast<double>(state.iterations());
  // Computed from the count, not measured: 12 calls would give 600 ms. Compared with the wall
  // time, it shows how much of a turn-on is spent waiting on the vault.
  state.counters["vault_ms_per_turn_on"] = static_cast<double>(calls * kSlowCall.count());
}
// Real time is needed because a sleeping thread uses almost no CPU time, so CPU timing would miss
// the vault's delays.
BENCHMARK(BM_TurnOnOverSlowVault)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(elvarin::bench::rounds(5));

}  // namespace
