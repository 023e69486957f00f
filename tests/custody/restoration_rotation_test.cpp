// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Restoration after a key rotation on another device, end to end: the key
// status and the recovery blob read by the real key-status reader, and the
// key-epoch archive walked by the real client, both from the fake backend
// serving keys the test made; the real custody store and a real fence
// folder underneath.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/uuid7.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/enrolment_keys.h"
#include "custody/key_status_reader.h"
#include "custody/promotion_journal.h"
#include "custody/restoration_service.h"
#include "custody/rotation_fence_store.h"
#include "custody_store_fixtures.h"
#include "restoration_fixture.h"
#include "security/key_vault_error.h"
#include "support/fake_backend/key_store.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using test_support::fake_backend::KeyStore;
using R = RestorationRefusal;
using S = RestorationState;

const std::string kSeeded = test_support::fake_backend::AccountStore::kSeededId;
constexpr std::string_view kArchivePath = "/v1/me/key-epochs/archive";

// One epoch of the account's key as the test made it: the words, the key
// pairs they unlock and the recovery blob that wraps them.
struct Epoch {
  std::int64_t number = 0;
  std::string key_id;
  security::SecureBytes rk;
  security::SecureBytes uk;
  security::SecureBytes uak;
  Value blob;

  KeyStore::EpochKeys keys() const {
    KeyStore::EpochKeys made;
    made.epoch = number;
    made.key_id = key_id;
    std::copy(uak.bytes().begin(), uak.bytes().end(), made.uak_seed.begin());
    made.uak_public_key = crypto::ed25519_public_key(uak.bytes());
    made.uk_public_key = x25519_public_key(uk.bytes());
    return made;
  }
};

// Every epoch has new words, new keys and a higher recovery revision.
Epoch make_epoch(std::int64_t number) {
  Epoch epoch;
  epoch.number = number;
  epoch.key_id = core::uuid7();
  epoch.rk = secret_run(0x10 * static_cast<int>(number), 16);
  epoch.uk = secret_run(0x40 + static_cast<int>(number), 32);
  epoch.uak = secret_run(0x80 + static_cast<int>(number), 32);
  const Value trusted{{"acct", kSeeded}, {"kid", epoch.key_id}, {"user", kSeeded}};
  epoch.blob = crypto::wrap_recovery_blob(epoch.uk.bytes(), epoch.uak.bytes(), epoch.rk.bytes(), trusted, number);
  return epoch;
}

// The seeded account signed in on the fake backend with full custody at
// epoch 1, installed from its words through the service itself, and a fence
// that has confirmed epoch 1. rotate_to moves the server on.
class RotationRestoreTest : public StoreFixture {
 protected:
  void SetUp() override {
    backend.start();
    const auto seeded = backend.accounts().seeded().tokens;
    api::ClientOptions built;
    built.base_url = backend.base_url();
    built.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{seeded.access_token, seeded.refresh_token, std::chrono::seconds(seeded.expires_in)});
    built.timeout = api::Seconds(10.0);
    built.transport = api::curl_transport();
    client = std::make_shared<api::ElvarinClient>(std::move(built));
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);

    KeyStatusReader::Ports ports;
    ports.account_provider = [] { return std::optional<std::string>(kSeeded); };
    ports.fetch_user_key = [this](const std::string&) { return routes->fetch_user_key(); };
    ports.clock = [] { return kRestoreNow; };
    reader = std::make_unique<KeyStatusReader>(std::move(ports));

    active_ = kSeeded;
    store = make_store([this](std::string_view step) {
      if (step == crash_at) throw core::RuntimeError("crashed");
    });
    fences = std::make_shared<RotationFenceStore>(temp_.path() / "fences",
                                                  RotationFenceStore::Options{.clock = [] { return kRestoreNow; }});
    for (std::int64_t number = 1; number <= 3; ++number) epochs.push_back(make_epoch(number));

    serve(1);
    service = build();
    ASSERT_EQ(service->restore_from_words(kSeeded, words(1)), RestorationOutcome(S::RESTORED));
    ASSERT_EQ(live()->key_epoch(), 1);
    fences->confirm(kSeeded, 1);
    lines.clear();
  }
  void TearDown() override { backend.stop(); }

  std::unique_ptr<RestorationService> build() {
    RestorationService::Options options;
    options.store = store.get();
    options.codec = &crypto::default_recovery_codec();
    options.key_status = [this] {
      reader->refresh(kSeeded);
      return reader->key_status();
    };
    options.recovery_blob = [this] { return reader->recovery_blob(); };
    options.boundary = [this] { return client->credential_boundary() + boundary_shift(); };
    options.clock = [] { return kRestoreNow + 1; };
    options.operation_guard = guard;
    options.rotation_fence = fences;
    options.key_epoch_archive = [this](std::uint64_t boundary) {
      return routes->fetch_key_epoch_archive({.boundary = boundary});
    };
    options.emit_result = [this](const RestoreResult& r) { lines.push_back(line_of(r)); };
    return std::make_unique<RestorationService>(std::move(options));
  }

  // The server at `epoch`: the archive of epochs 1 to `epoch` and the user
  // key and blob of `epoch`, read afresh by the reader.
  void serve(std::int64_t epoch, std::size_t page_size = 64) {
    std::vector<KeyStore::EpochKeys> keys;
    for (std::int64_t number = 1; number <= epoch; ++number) keys.push_back(at(number).keys());
    backend.keys().build_archive_from(kSeeded, keys, page_size);
    backend.keys().with([&](KeyStore::Data& data) {
      Value& key = *data.accounts[kSeeded].user_key;
      key["wrapped_private_key"] = at(epoch).blob;
      key["recovery_revision"] = epoch;
    });
    reader->clear_account();
  }

  // Another device rotated to `epoch`; the fence is raised at `fence_epoch`
  // (the served epoch unless given).
  void rotate_to(std::int64_t epoch, std::optional<std::int64_t> fence_epoch = std::nullopt,
                 std::size_t page_size = 64) {
    serve(epoch, page_size);
    ASSERT_TRUE(fences->raise_fence(kSeeded, fence_epoch.value_or(epoch)).raised());
    before = live_entry();
  }

  void change_archive(const std::function<void(KeyStore::Archive&)>& change) {
    backend.keys().with([&](KeyStore::Data& data) { change(data.accounts[kSeeded].archive); });
  }

  const Epoch& at(std::int64_t number) const { return epochs.at(static_cast<std::size_t>(number - 1)); }
  std::string words(std::int64_t epoch) const {
    return std::string(crypto::default_recovery_codec().encode_words(at(epoch).rk.bytes()).text());
  }
  std::optional<CustodyRecord> live() { return store->read_record(kSeeded, CustodyPurpose::RECOVERY); }
  std::optional<std::string> live_entry() { return vault_->text(entry(CustodyStore::account_prefix, kSeeded)); }
  std::optional<std::string> staging_entry() { return vault_->text(entry(CustodyStore::staging_prefix, kSeeded)); }
  bool marker_file() {
    const std::vector<std::string> names = files(kSeeded);
    return std::find(names.begin(), names.end(), kMarkerFileName) != names.end();
  }
  std::size_t archive_reads() { return backend.requests_to("GET", kArchivePath).size(); }

  // The live record holds exactly the keys and words of `epoch`.
  void expect_custody_of(std::int64_t epoch) {
    const std::optional<CustodyRecord> record = live();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->metadata().state, CustodyState::FULL);
    EXPECT_EQ(record->key_epoch(), epoch);
    EXPECT_EQ(record->key_id(), at(epoch).key_id);
    EXPECT_EQ(record->metadata().captured_rrev, epoch);
    EXPECT_EQ(record->metadata().captured_blob_digest, crypto::recovery_blob_digest(at(epoch).blob));
    EXPECT_EQ(*record->recovery_secret(CustodyPurpose::RECOVERY), at(epoch).rk);
    const auto material = record->custody_material(CustodyPurpose::RECOVERY);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->uk, at(epoch).uk);
    EXPECT_EQ(material->uak, at(epoch).uak);
  }
  void expect_fence_raised_at(std::int64_t epoch) {
    const RotationFence fence = fences->current(kSeeded);
    EXPECT_TRUE(fence.raised());
    EXPECT_FALSE(fence.unreadable());
    EXPECT_EQ(fence.raised_epoch(), epoch);
  }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::unique_ptr<KeyStatusReader> reader;
  std::unique_ptr<CustodyStore> store;
  std::shared_ptr<RotationFenceStore> fences;
  CustodyOperationGuard guard{[] { return std::make_shared<NoPairing>(); }};
  std::vector<Epoch> epochs;
  std::unique_ptr<RestorationService> service;
  std::vector<Line> lines;
  std::function<std::uint64_t()> boundary_shift = [] { return std::uint64_t{0}; };
  std::string crash_at;  // the store step that "crashes" (raises)
  std::optional<std::string> before;
};

struct Rotation {
  std::string name;
  std::int64_t epoch;
  std::size_t page_size;
};

void PrintTo(const Rotation& c, std::ostream* out) { *out << c.name; }

class RotationSuccessTest : public RotationRestoreTest, public ::testing::WithParamInterface<Rotation> {};

TEST_P(RotationSuccessTest, TheNewWordsReplaceCustodyOnceTheArchiveVerifies) {
  const Rotation& c = GetParam();
  rotate_to(c.epoch, std::nullopt, c.page_size);
  EXPECT_EQ(service->plan(kSeeded), RestorationOutcome::eligible_words(5));

  EXPECT_EQ(service->restore_from_words(kSeeded, words(c.epoch)), RestorationOutcome(S::RESTORED));

  expect_custody_of(c.epoch);
  const std::optional<CustodyRecord> record = live();
  ASSERT_TRUE(record && record->installation());
  EXPECT_EQ(record->installation()->kind(), InstallationKind::INSTALLED);
  // Nothing of the staged install is left behind.
  EXPECT_FALSE(staging_entry());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(store->read_pending_promote(kSeeded)));
  EXPECT_FALSE(marker_file());
  const RotationFence fence = fences->current(kSeeded);
  EXPECT_FALSE(fence.raised());
  EXPECT_EQ(fence.last_confirmed_epoch(), c.epoch);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stage, "install");
  EXPECT_EQ(lines[0].outcome, "restored");
  EXPECT_EQ(lines[0].reason, std::nullopt);
  EXPECT_EQ(service->attempts_remaining(kSeeded), 5);
  // The archive was walked once, under the signed-in session.
  EXPECT_EQ(archive_reads(), c.page_size == 64 ? 1u : static_cast<std::size_t>(c.epoch - 1));
  EXPECT_EQ(backend.requests_to("GET", kArchivePath).at(0).query(), "limit=64");
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotationSuccessTest,
                         ::testing::Values(Rotation{"OneEpochOnePage", 2, 64}, Rotation{"TwoEpochsOnePageEach", 3, 1}),
                         [](const auto& info) { return info.param.name; });

struct Tamper {
  std::string name;
  std::int64_t epoch;
  std::function<void(KeyStore::Archive&)> change;
  RestorationOutcome expected;
};

void PrintTo(const Tamper& c, std::ostream* out) { *out << c.name; }

class RotationBlockedTest : public RotationRestoreTest, public ::testing::WithParamInterface<Tamper> {};

TEST_P(RotationBlockedTest, KeepsTheOldKeysAndTheFence) {
  const Tamper& c = GetParam();
  rotate_to(c.epoch);
  change_archive(c.change);

  EXPECT_EQ(service->restore_from_words(kSeeded, words(c.epoch)), c.expected);

  EXPECT_EQ(archive_reads(), 1u);
  EXPECT_EQ(live_entry(), before);
  expect_custody_of(1);
  EXPECT_FALSE(staging_entry());
  expect_fence_raised_at(c.epoch);
  // The right words spent nothing, and nothing was installed to log.
  EXPECT_EQ(service->attempts_remaining(kSeeded), 5);
  EXPECT_TRUE(lines.empty());
}

const Tamper kTampers[] = {
    {"BadSignature", 2,
     [](KeyStore::Archive& a) {
       std::string signature = a.entries.at(0).at("transition_signature").get<std::string>();
       signature[0] = signature[0] == 'A' ? 'B' : 'A';
       a.entries.at(0)["transition_signature"] = signature;
     },
     RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
    // Epoch 2's transition is missing from an archive that otherwise reads
    // well: epochs 1 to 3 with only the first entry.
    {"GapInTheEpochs", 3, [](KeyStore::Archive& a) { a.entries.erase(a.entries.begin() + 1); },
     RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
    // The same keys, signed for another account.
    {"PageOfAnotherAccount", 2,
     [](KeyStore::Archive& a) { a.entries = KeyStore::signed_entries(kOtherAccount, a.keys); },
     RestorationOutcome(S::BLOCKED_AMBIGUOUS)},
    // An unreadable answer is not evidence against the chain.
    {"EntryThatDoesNotParse", 2, [](KeyStore::Archive& a) { a.entries.at(0)["descriptor_version"] = "2"; },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE)},
};

INSTANTIATE_TEST_SUITE_P(Archives, RotationBlockedTest, ::testing::ValuesIn(kTampers),
                         [](const auto& info) { return info.param.name; });

struct ArchiveFailure {
  std::string name;
  std::function<void(test_support::fake_backend::FakeBackend&)> arrange;
  RestorationOutcome expected;
};

void PrintTo(const ArchiveFailure& c, std::ostream* out) { *out << c.name; }

class RotationArchiveFailureTest : public RotationRestoreTest, public ::testing::WithParamInterface<ArchiveFailure> {};

TEST_P(RotationArchiveFailureTest, AnArchiveThatCannotBeReadKeepsTheOldKeys) {
  rotate_to(2);
  // The key status is read first and served fresh from then on.
  EXPECT_EQ(service->plan(kSeeded), RestorationOutcome::eligible_words(5));
  GetParam().arrange(backend);

  EXPECT_EQ(service->restore_from_words(kSeeded, words(2)), GetParam().expected);
  EXPECT_EQ(live_entry(), before);
  EXPECT_FALSE(staging_entry());
  expect_fence_raised_at(2);
  EXPECT_EQ(service->attempts_remaining(kSeeded), 5);
}

using test_support::fake_backend::FakeBackend;
using test_support::fake_backend::Fault;

const ArchiveFailure kArchiveFailures[] = {
    {"ServerError",
     [](FakeBackend& b) { b.fail("GET", std::string(kArchivePath), Fault::problem(503, "unavailable")); },
     RestorationOutcome::refused(R::SERVER_UNAVAILABLE)},
    {"StepUpDemanded",
     [](FakeBackend& b) { b.fail("GET", std::string(kArchivePath), Fault::problem(403, "step_up_required")); },
     RestorationOutcome::refused(R::SIGN_IN_NEEDED)},
    {"MalformedBody", [](FakeBackend& b) { b.fail("GET", std::string(kArchivePath), Fault::malformed_body()); },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE)},
    {"PageOverTheCeiling",
     [](FakeBackend& b) { b.fail("GET", std::string(kArchivePath), Fault::oversized_body(300 * 1024)); },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE)},
    {"DroppedConnection", [](FakeBackend& b) { b.fail("GET", std::string(kArchivePath), Fault::dropped_connection()); },
     RestorationOutcome::refused(R::SERVER_UNAVAILABLE)},
    {"ServiceGone", [](FakeBackend& b) { b.stop(); }, RestorationOutcome::refused(R::OFFLINE)},
};

INSTANTIATE_TEST_SUITE_P(Failures, RotationArchiveFailureTest, ::testing::ValuesIn(kArchiveFailures),
                         [](const auto& info) { return info.param.name; });

TEST_F(RotationRestoreTest, AReadableMarkerLeftByACrashBlocksResumeAndDiscardsNothing) {
  rotate_to(2);
  crash_at = "promotion.marker";
  EXPECT_EQ(service->restore_from_words(kSeeded, words(2)), RestorationOutcome(S::NOT_YET_CONFIRMED));
  ASSERT_TRUE(marker_file());
  ASSERT_TRUE(staging_entry());
  const std::optional<std::string> staged = staging_entry();

  // The next launch's instance.
  crash_at.clear();
  service = build();
  lines.clear();
  EXPECT_EQ(service->resume(kSeeded), RestorationOutcome(S::BLOCKED_AMBIGUOUS));
  EXPECT_TRUE(marker_file());
  EXPECT_EQ(staging_entry(), staged);
  EXPECT_EQ(live_entry(), before);
  expect_fence_raised_at(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stage, "resume");
  EXPECT_EQ(lines[0].outcome, "blocked_ambiguous");
  EXPECT_EQ(lines[0].reason, std::nullopt);
  EXPECT_EQ(lines[0].pending_promotion, true);
  EXPECT_EQ(lines[0].has_material, std::nullopt);
  EXPECT_EQ(lines[0].has_key_identity, std::nullopt);
  // The words cannot get past the marker either.
  EXPECT_EQ(service->restore_from_words(kSeeded, words(2)), RestorationOutcome(S::BLOCKED_AMBIGUOUS));
  EXPECT_TRUE(marker_file());
}

TEST_F(RotationRestoreTest, AnUnknownCommitIsNotYetConfirmedAndResumeSettlesItOnceStartUpHas) {
  rotate_to(2);
  // The commit's vault write times out after it landed.
  vault_->fail_writes_to(entry(CustodyStore::account_prefix, kSeeded),
                         std::make_exception_ptr(security::KeyVaultUnavailable(-1)), true);
  EXPECT_EQ(service->restore_from_words(kSeeded, words(2)), RestorationOutcome(S::NOT_YET_CONFIRMED));
  EXPECT_TRUE(std::holds_alternative<PendingPromote>(store->read_pending_promote(kSeeded)));
  // Unconfirmed: the fence waits, and the words cost nothing.
  expect_fence_raised_at(2);
  EXPECT_EQ(service->attempts_remaining(kSeeded), 5);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stage, "install");
  EXPECT_EQ(lines[0].outcome, "not_yet_confirmed");
  EXPECT_EQ(lines[0].reason, std::nullopt);

  // Start-up reconciliation finds the landed commit; resume then sees the
  // new epoch installed and clears the fence it satisfies.
  vault_->heal();
  store->reconcile_staged_installs(kSeeded);
  service = build();
  lines.clear();
  EXPECT_EQ(service->resume(kSeeded), RestorationOutcome(S::RESTORED));
  expect_custody_of(2);
  EXPECT_FALSE(fences->current(kSeeded).raised());
  EXPECT_EQ(fences->current(kSeeded).last_confirmed_epoch(), 2);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().stage, "resume");
  EXPECT_EQ(lines.back().outcome, "restored");
  EXPECT_EQ(lines.back().pending_promotion, false);
  EXPECT_EQ(lines.back().has_material, true);
  EXPECT_EQ(lines.back().has_key_identity, true);
}

struct LeftStaging {
  std::string name;
  std::int64_t served;
  std::int64_t fence;
  bool discarded;
};

void PrintTo(const LeftStaging& c, std::ostream* out) { *out << c.name; }

class RotationCleanUpTest : public RotationRestoreTest, public ::testing::WithParamInterface<LeftStaging> {};

TEST_P(RotationCleanUpTest, ResumeDiscardsOnlyAReplacementTheFenceStillWaitsFor) {
  const LeftStaging& c = GetParam();
  rotate_to(c.served, c.fence);
  // A crash before the journal: staged, never promoted, no evidence.
  crash_at = "promotion.prepared";
  EXPECT_EQ(service->restore_from_words(kSeeded, words(c.served)), RestorationOutcome(S::NOT_YET_CONFIRMED));
  ASSERT_TRUE(staging_entry());
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store->read_pending_promote(kSeeded)));

  crash_at.clear();
  service = build();
  lines.clear();
  EXPECT_EQ(service->resume(kSeeded), RestorationOutcome::eligible_words(5));
  EXPECT_EQ(staging_entry().has_value(), !c.discarded);
  EXPECT_EQ(live_entry(), before);
  expect_fence_raised_at(c.fence);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stage, "resume");
  EXPECT_EQ(lines[0].outcome, "eligible_words");
  EXPECT_EQ(lines[0].pending_promotion, false);
  EXPECT_EQ(lines[0].has_material, true);
  EXPECT_EQ(lines[0].has_key_identity, true);
  if (c.discarded) {
    // With the leftover gone, the words go through.
    EXPECT_EQ(service->restore_from_words(kSeeded, words(c.served)), RestorationOutcome(S::RESTORED));
    expect_custody_of(c.served);
  }
}

INSTANTIATE_TEST_SUITE_P(Staged, RotationCleanUpTest,
                         ::testing::Values(LeftStaging{"AtTheRaisedEpoch", 2, 2, true},
                                           LeftStaging{"AboveTheRaisedEpoch", 3, 2, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RotationRestoreTest, ABoundaryChangeDuringIdentityRepairKeepsTheIdentityAndAnswersBoundaryChanged) {
  // Custody of the served epoch 1 without key identity, as an older build
  // left it.
  const Epoch& first = at(1);
  CustodyRecordFields fields;
  fields.account_id = kSeeded;
  fields.state = CustodyState::FULL;
  fields.captured_at = kRestoreNow;
  fields.recovery_secret = first.rk.clone();
  fields.uk_private = first.uk.clone();
  fields.uak_seed = first.uak.clone();
  fields.captured_rrev = 1;
  fields.captured_blob_digest = crypto::recovery_blob_digest(first.blob);
  store->save(record_of(std::move(fields)));
  ASSERT_FALSE(live()->has_key_identity());
  // The session changes as soon as the identity is written.
  boundary_shift = [this] { return live()->has_key_identity() ? std::uint64_t{1} : std::uint64_t{0}; };

  EXPECT_EQ(service->resume(kSeeded), RestorationOutcome::refused(R::BOUNDARY_CHANGED));

  // Custody is never rolled back.
  EXPECT_EQ(live()->key_id(), first.key_id);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stage, "identity_repair");
  EXPECT_EQ(lines[0].outcome, "not_attached");
  EXPECT_EQ(lines[1].stage, "resume");
  EXPECT_EQ(lines[1].outcome, "refused");
  EXPECT_EQ(lines[1].reason, "boundary_changed");
  EXPECT_EQ(lines[1].pending_promotion, false);
  EXPECT_EQ(lines[1].has_material, true);
  EXPECT_EQ(lines[1].has_key_identity, false);
}

}  // namespace
}  // namespace elvarin::custody
