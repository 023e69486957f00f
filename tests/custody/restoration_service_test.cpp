// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Restoration end to end over the real custody store (an in-memory vault)
// and the real word codec and recovery blob: what each input answers, what
// it costs from the attempt budget, and what reaches the vault.
#include "custody/restoration_service.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_errors/client_refusals.h"
#include "crypto/base64url.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_operation_guard.h"
#include "custody/enrolment_keys.h"
#include "custody/rotation_fence_store.h"
#include "custody_store_fixtures.h"
#include "restoration_fixture.h"
#include "security/aes_gcm.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using R = RestorationRefusal;
using S = RestorationState;

constexpr double kNow = kRestoreNow;
const std::string kUser = "user-1";

Value trusted(const std::string& account = kAccount) {
  return Value{{"acct", account}, {"kid", kKeyId}, {"user", kUser}};
}

// A blob whose plaintext is of an unsupported unit version: it opens with
// the right words, so only the server can be at fault.
Value blob_with_unit_version(std::byte version) {
  const security::SecureBytes kek = crypto::recovery_kek(rk().bytes(), kUser);
  Value context = trusted();
  context["rrev"] = 1;
  context["v"] = 2;
  const std::string aad = crypto::recovery_aad(context);
  std::vector<std::byte> unit{version};
  for (const std::byte b : run(0x20, 64)) unit.push_back(b);
  const std::vector<std::byte> nonce = run(0x01, 12);
  const std::vector<std::byte> ct = security::aes_gcm_seal(kek.bytes(), nonce, aad, unit);
  return Value{{"v", 2}, {"rrev", 1}, {"nonce", crypto::encode_base64url(nonce)}, {"ct", crypto::encode_base64url(ct)}};
}

class RestorationServiceTest : public StoreFixture {
 public:
  void SetUp() override {
    store = make_store();
    blob = crypto::wrap_recovery_blob(uk().bytes(), uak().bytes(), rk().bytes(), trusted());
    status_fields.state = KeyStatusState::KEY;
    status_fields.acct = kAccount;
    status_fields.kid = kKeyId;
    status_fields.user = kUser;
    const auto public_key = x25519_public_key(uk().bytes());
    status_fields.public_key = std::vector<std::byte>(public_key.begin(), public_key.end());
    status_fields.rrev = 1;
    status_fields.blob_digest = crypto::recovery_blob_digest(blob);
    status_fields.key_version = 2;
    status_fields.fetched_at = kNow;
    status_fields.key_epoch = 1;
    service = build();
  }

  std::unique_ptr<RestorationService> build() {
    RestorationService::Options options;
    options.store = store.get();
    options.codec = &crypto::default_recovery_codec();
    options.key_status = [this] {
      ++status_reads;
      return KeyStatus(status_fields);
    };
    options.recovery_blob = [this] {
      ++blob_reads;
      return BlobFetch(BlobFetchState::BLOB, std::make_shared<Value>(blob));
    };
    options.boundary = [this] { return boundary(); };
    options.clock = [] { return kNow + 1; };
    options.operation_guard = guard;
    options.emit_result = [this](const RestoreResult& r) { lines.push_back(line_of(r)); };
    return std::make_unique<RestorationService>(std::move(options));
  }

  std::string words(const security::SecureBytes& secret = rk()) const {
    return std::string(crypto::default_recovery_codec().encode_words(secret.bytes()).text());
  }
  std::optional<std::string> live_entry() { return vault_->text(entry(CustodyStore::account_prefix)); }
  std::optional<std::string> staging_entry() { return vault_->text(entry(CustodyStore::staging_prefix)); }

  std::unique_ptr<CustodyStore> store;
  Value blob;
  KeyStatusFields status_fields;
  std::function<std::uint64_t()> boundary = [] { return std::uint64_t{7}; };
  CustodyOperationGuard guard{[] { return std::make_shared<NoPairing>(); }};
  std::vector<Line> lines;
  int status_reads = 0;
  int blob_reads = 0;
  std::unique_ptr<RestorationService> service;
};

TEST_F(RestorationServiceTest, TheRightWordsInstallFullCustodyWithKeyIdentity) {
  EXPECT_EQ(service->plan(kAccount), RestorationOutcome::eligible_words(5));
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome(S::RESTORED));

  const std::optional<CustodyRecord> live = store->read_record(kAccount, CustodyPurpose::RECOVERY);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->metadata().state, CustodyState::FULL);
  EXPECT_EQ(live->metadata().captured_rrev, 1);
  EXPECT_EQ(live->metadata().captured_blob_digest, status_fields.blob_digest);
  EXPECT_EQ(live->key_id(), kKeyId);
  EXPECT_EQ(live->key_epoch(), 1);
  EXPECT_EQ(*live->recovery_secret(CustodyPurpose::RECOVERY), rk());
  const auto material = live->custody_material(CustodyPurpose::RECOVERY);
  ASSERT_TRUE(material);
  EXPECT_EQ(material->uk, uk());
  EXPECT_EQ(material->uak, uak());
  EXPECT_FALSE(staging_entry());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stage, "install");
  EXPECT_EQ(lines[0].outcome, "restored");

  // With custody in place the words have nothing left to restore.
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome::refused(R::LOCAL_CUSTODY_PRESENT));
}

TEST_F(RestorationServiceTest, WrongWordsSpendTheBudgetAndWriteNothing) {
  // A checksum failure (malformed) and well-formed words that open nothing
  // each cost one attempt, and read each port exactly once.
  EXPECT_EQ(service->restore_from_words(kAccount, "abandon abandon abandon"),
            RestorationOutcome::refused(R::WRONG_PHRASE, 4));
  EXPECT_EQ(status_reads, 1);
  EXPECT_EQ(blob_reads, 1);
  for (std::int64_t left = 3; left >= 0; --left) {
    EXPECT_EQ(service->restore_from_words(kAccount, words(secret_run(0x90, 16))),
              RestorationOutcome::refused(R::WRONG_PHRASE, left));
  }
  EXPECT_EQ(status_reads, 5);
  // The sixth submission is refused before the phrase is read, even the
  // right one.
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome::refused(R::ATTEMPTS_EXHAUSTED, 0));
  EXPECT_EQ(service->plan(kAccount), RestorationOutcome::eligible_words(0));
  EXPECT_FALSE(live_entry());
  EXPECT_FALSE(staging_entry());
  EXPECT_TRUE(lines.empty());

  // A new instance starts full again.
  service = build();
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome(S::RESTORED));
}

struct BadInput {
  std::string name;
  std::function<void(RestorationServiceTest&)> arrange;
  RestorationOutcome expected;
  std::int64_t attempts_left;
};

void PrintTo(const BadInput& c, std::ostream* out) { *out << c.name; }

class RestorationBadInputTest : public RestorationServiceTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(RestorationBadInputTest, AnswersItsOutcomeAndInstallsNothing) {
  GetParam().arrange(*this);
  service = build();
  EXPECT_EQ(service->restore_from_words(kAccount, words()), GetParam().expected);
  EXPECT_EQ(service->attempts_remaining(kAccount), GetParam().attempts_left);
  EXPECT_FALSE(live_entry());
  EXPECT_FALSE(staging_entry());
}

const BadInput kBadInputs[] = {
    {"BlobOfAnotherAccount",
     [](RestorationServiceTest& t) {
       t.blob = crypto::wrap_recovery_blob(uk().bytes(), uak().bytes(), rk().bytes(), trusted(kOtherAccount));
       t.status_fields.blob_digest = crypto::recovery_blob_digest(t.blob);
     },
     RestorationOutcome::refused(R::WRONG_PHRASE, 4), 4},
    {"KeyStatusOfAnotherAccount", [](RestorationServiceTest& t) { t.status_fields.acct = kOtherAccount; },
     RestorationOutcome::refused(R::WRONG_ACCOUNT), 5},
    {"BlobOneRevisionBehind", [](RestorationServiceTest& t) { t.status_fields.rrev = 2; },
     RestorationOutcome::refused(R::STALE_BLOB), 5},
    {"DigestOfAnotherBlob", [](RestorationServiceTest& t) { t.status_fields.blob_digest = kDigestA; },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE), 5},
    {"RegisteredKeyOfAnotherPair", [](RestorationServiceTest& t) { t.status_fields.public_key = run(0x70, 32); },
     RestorationOutcome::refused(R::KEY_MISMATCH), 5},
    // A blob that decrypts under the right words but holds a unit of
    // another version is the server's fault, not the person's words.
    {"BlobUnitOfAnotherVersion",
     [](RestorationServiceTest& t) {
       t.blob = blob_with_unit_version(std::byte{3});
       t.status_fields.blob_digest = crypto::recovery_blob_digest(t.blob);
     },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE), 5},
    {"StaleReading", [](RestorationServiceTest& t) { t.status_fields.fetched_at = kNow - 400; },
     RestorationOutcome::refused(R::RESPONSE_UNREADABLE), 5},
    {"UnreadableBoundary",
     [](RestorationServiceTest& t) { t.boundary = []() -> std::uint64_t { throw core::RuntimeError("no boundary"); }; },
     RestorationOutcome::refused(R::STORAGE_FAILURE), 5},
};

INSTANTIATE_TEST_SUITE_P(Inputs, RestorationBadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.name; });

TEST_F(RestorationServiceTest, ABoundaryChangeAfterStagingLeavesNoStaging) {
  // The boundary moves as soon as the staging entry is written.
  boundary = [this] { return staging_entry() ? std::uint64_t{8} : std::uint64_t{7}; };
  service = build();
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome::refused(R::BOUNDARY_CHANGED));
  EXPECT_FALSE(staging_entry());
  EXPECT_FALSE(live_entry());
  EXPECT_EQ(service->attempts_remaining(kAccount), 5);
}

TEST_F(RestorationServiceTest, PairingHoldingTheAccountAnswersInProgress) {
  const std::optional<LeaseToken> pairing = guard.acquire(kAccount, CustodyOperation::PAIRING);
  ASSERT_TRUE(pairing);
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome(S::IN_PROGRESS));
  EXPECT_EQ(service->resume(kAccount), RestorationOutcome(S::IN_PROGRESS));
  EXPECT_EQ(status_reads, 0);
  EXPECT_FALSE(live_entry());
  guard.release(kAccount, *pairing);
  // The service gave its own leases back.
  EXPECT_TRUE(guard.acquire(kAccount, CustodyOperation::PAIRING));
}

TEST_F(RestorationServiceTest, ResumeDiscardsAnInterruptedInstall) {
  store->stage_install(staged_of(full_fields()), kSession);
  ASSERT_TRUE(staging_entry());
  EXPECT_EQ(service->resume(kAccount), RestorationOutcome::eligible_words(5));
  EXPECT_FALSE(staging_entry());
  EXPECT_FALSE(live_entry());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().stage, "resume");
  EXPECT_EQ(lines.back().outcome, "eligible_words");
  // The staging would otherwise have blocked this install.
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome(S::RESTORED));
}

TEST_F(RestorationServiceTest, ResumeAttachesKeyIdentityToAMatchingKeylessRecord) {
  CustodyRecordFields fields = full_fields();
  fields.captured_blob_digest = status_fields.blob_digest;
  store->save(record_of(fields));
  EXPECT_EQ(service->resume(kAccount), RestorationOutcome(S::RESTORED));
  const std::optional<CustodyRecord> live = store->read_record(kAccount, CustodyPurpose::RECOVERY);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->key_id(), kKeyId);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stage, "identity_repair");
  EXPECT_EQ(lines[0].outcome, "attached");
  EXPECT_EQ(lines[1].stage, "resume");
  EXPECT_EQ(lines[1].outcome, "restored");

  // Attached once: the next resume skips it.
  lines.clear();
  EXPECT_EQ(service->resume(kAccount), RestorationOutcome(S::RESTORED));
  EXPECT_EQ(lines[0].outcome, "skipped_local");
}

TEST_F(RestorationServiceTest, ResumeNeverAttachesIdentityThatTheBlobDoesNotProve) {
  CustodyRecordFields fields = full_fields();
  fields.recovery_secret = secret_run(0x90, 16);  // a secret that opens nothing
  fields.captured_blob_digest = status_fields.blob_digest;
  store->save(record_of(fields));
  EXPECT_EQ(service->resume(kAccount), RestorationOutcome(S::RESTORED));
  EXPECT_FALSE(store->read_record(kAccount, CustodyPurpose::RECOVERY)->has_key_identity());
  EXPECT_EQ(lines[0].outcome, "not_attached");
}

TEST_F(RestorationServiceTest, AnInvalidAccountIdIsAStorageFailure) {
  EXPECT_EQ(service->plan("someone"), RestorationOutcome::refused(R::STORAGE_FAILURE));
  EXPECT_EQ(service->restore_from_words("someone", words()), RestorationOutcome::refused(R::STORAGE_FAILURE));
  EXPECT_EQ(service->resume("someone"), RestorationOutcome::refused(R::STORAGE_FAILURE));
  EXPECT_TRUE(lines.empty());
}

// Two callers whose key-status reads meet at a barrier, so nothing orders
// what each then does with the attempt budget: plan beside a submission for
// the same account, or two accounts submitting at once.
struct SideBySide {
  std::string name;
  std::string second_account;
  bool second_submits;  // else it plans
};
void PrintTo(const SideBySide& c, std::ostream* out) { *out << c.name; }

class RestorationConcurrencyTest : public RestorationServiceTest, public ::testing::WithParamInterface<SideBySide> {};

TEST_P(RestorationConcurrencyTest, TheAttemptBudgetHoldsWhenCallsOverlap) {
  constexpr int kRounds = 5;
  const SideBySide& c = GetParam();
  std::barrier meet(2);
  // Which account each thread's reading names.
  static thread_local const std::string* reading_for = nullptr;
  RestorationService::Options options;
  options.store = store.get();
  options.codec = &crypto::default_recovery_codec();
  options.key_status = [&] {
    KeyStatusFields fields = status_fields;
    fields.acct = *reading_for;
    meet.arrive_and_wait();
    return KeyStatus(fields);
  };
  options.recovery_blob = [this] { return BlobFetch(BlobFetchState::BLOB, std::make_shared<Value>(blob)); };
  options.boundary = [] { return std::uint64_t{7}; };
  options.clock = [] { return kNow + 1; };
  options.operation_guard = guard;
  options.emit_result = [](const RestoreResult&) {};
  RestorationService shared(std::move(options));

  const std::string wrong = words(secret_run(0x90, 16));
  std::vector<RestorationOutcome> first;
  std::vector<RestorationOutcome> second;
  std::thread other([&] {
    reading_for = &c.second_account;
    for (int round = 0; round < kRounds; ++round) {
      second.push_back(c.second_submits ? shared.restore_from_words(c.second_account, wrong)
                                        : shared.plan(c.second_account));
    }
  });
  reading_for = &kAccount;
  for (int round = 0; round < kRounds; ++round) first.push_back(shared.restore_from_words(kAccount, wrong));
  other.join();

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(first[round], RestorationOutcome::refused(R::WRONG_PHRASE, kRounds - 1 - round));
    if (c.second_submits) {
      EXPECT_EQ(second[round], RestorationOutcome::refused(R::WRONG_PHRASE, kRounds - 1 - round));
    } else {
      // The plan sees the budget before or after the submission beside it.
      const std::int64_t left = second[round].attempts_remaining().value_or(-1);
      EXPECT_EQ(second[round].state(), S::ELIGIBLE_WORDS);
      EXPECT_TRUE(left == kRounds - round || left == kRounds - 1 - round) << left;
    }
  }
  EXPECT_EQ(shared.attempts_remaining(kAccount), 0);
  EXPECT_EQ(shared.attempts_remaining(c.second_account), 0);
  EXPECT_FALSE(live_entry());
}

INSTANTIATE_TEST_SUITE_P(Overlaps, RestorationConcurrencyTest,
                         ::testing::Values(SideBySide{"PlanBesideASubmission", kAccount, false},
                                           SideBySide{"TwoAccountsSubmitting", kOtherAccount, true}),
                         [](const auto& info) { return info.param.name; });

// Full custody at epoch 1 behind a fence raised for epoch 2, and an archive
// port the test scripts.
class RestorationRotationTest : public RestorationServiceTest {
 public:
  void SetUp() override {
    RestorationServiceTest::SetUp();
    fences = std::make_shared<RotationFenceStore>(temp_.path() / "fences",
                                                  RotationFenceStore::Options{.clock = [] { return kNow; }});
    fences->confirm(kAccount, 1);
    ASSERT_TRUE(fences->raise_fence(kAccount, 2).raised());
    CustodyRecordFields fields = full_fields();
    fields.key_epoch = 1;
    store->save(record_of(fields));
    before = live_entry();
    status_fields.key_epoch = 2;
  }

  std::unique_ptr<RestorationService> build_rotation(RestorationService::KeyEpochArchive archive) {
    RestorationService::Options options;
    options.store = store.get();
    options.codec = &crypto::default_recovery_codec();
    options.key_status = [this] { return KeyStatus(status_fields); };
    options.recovery_blob = [this] { return BlobFetch(BlobFetchState::BLOB, std::make_shared<Value>(blob)); };
    options.boundary = [] { return std::uint64_t{7}; };
    options.clock = [] { return kNow + 1; };
    options.operation_guard = guard;
    options.rotation_fence = fences;
    options.key_epoch_archive = std::move(archive);
    options.emit_result = [](const RestoreResult&) {};
    return std::make_unique<RestorationService>(std::move(options));
  }

  std::shared_ptr<RotationFenceStore> fences;
  std::optional<std::string> before;
};

TEST_F(RestorationRotationTest, AnArchiveThatDoesNotVerifyKeepsTheOldKeys) {
  int fetches = 0;
  service = build_rotation([&](std::uint64_t boundary) -> crypto::KeyEpochArchivePage {
    ++fetches;
    EXPECT_EQ(boundary, 7u);
    throw crypto::KeyEpochChainError(crypto::ChainReason::bad_signature);
  });
  EXPECT_EQ(service->plan(kAccount), RestorationOutcome::eligible_words(5));
  EXPECT_EQ(service->restore_from_words(kAccount, words()), RestorationOutcome(S::BLOCKED_AMBIGUOUS));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(live_entry(), before);
  EXPECT_FALSE(staging_entry());
  EXPECT_EQ(service->attempts_remaining(kAccount), 5);
  EXPECT_TRUE(fences->current(kAccount).raised());
}

TEST_F(RestorationRotationTest, ArchiveFailuresKeepTheirKinds) {
  const std::vector<std::pair<std::function<void()>, RestorationOutcome>> cases = {
      {[] { throw api::KeyEpochArchiveOfflineError("offline"); }, RestorationOutcome::refused(R::OFFLINE)},
      {[] { throw api::KeyEpochArchiveUnreadableError("unreadable"); },
       RestorationOutcome::refused(R::RESPONSE_UNREADABLE)},
      {[] { throw crypto::KeyEpochChainError(crypto::ChainReason::malformed_page); },
       RestorationOutcome::refused(R::RESPONSE_UNREADABLE)},
      {[] { throw api::KeyEpochArchiveUnavailableError("unavailable"); },
       RestorationOutcome::refused(R::SERVER_UNAVAILABLE)},
  };
  for (const auto& [raise, expected] : cases) {
    service = build_rotation([raise = raise](std::uint64_t) -> crypto::KeyEpochArchivePage {
      raise();
      return {};
    });
    EXPECT_EQ(service->restore_from_words(kAccount, words()), expected);
    EXPECT_EQ(live_entry(), before);
    EXPECT_FALSE(staging_entry());
  }
}

TEST_F(RestorationRotationTest, AKeyStatusBehindTheFenceIsRefusedBeforeThePhrase) {
  status_fields.key_epoch = 1;
  service = build_rotation([](std::uint64_t) -> crypto::KeyEpochArchivePage {
    ADD_FAILURE() << "archive fetched";
    return {};
  });
  EXPECT_EQ(service->restore_from_words(kAccount, "not even words"),
            RestorationOutcome::refused(R::RESPONSE_UNREADABLE));
  EXPECT_EQ(service->attempts_remaining(kAccount), 5);
  EXPECT_EQ(live_entry(), before);
}

TEST(RestorationServiceOptionsTest, BoundsAreChecked) {
  RestorationService::Options options;
  options.max_attempts = 0;
  try {
    RestorationService service(std::move(options));
    ADD_FAILURE() << "no refusal";
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "invalid attempt budget");
  }
  RestorationService::Options age;
  age.max_age = -1;
  EXPECT_THROW(RestorationService(std::move(age)), core::ValueError);
}

}  // namespace
}  // namespace elvarin::custody
