// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The spare key against the fake backend's recovery-copy, key and identity
// routes: the exact bytes and keys the server receives, their replay, and
// each outcome of the slot and of failures.
#include "custody/spare_key_service.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/copy/copy_table.h"
#include "core/json/json.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "custody/custody_files.h"
#include "custody/custody_startup_lifecycle.h"
#include "custody/entry_names.h"
#include "custody/spare_key_host.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/fake_backend/key_store.h"
#include "support/file_vault.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteRequest;
using Data = test_support::fake_backend::KeyStore::Data;

// The account the fake backend starts with. SetUp gives it an active user key, and the vault
// entries the tests read are named after it.
const std::string kSeeded = test_support::fake_backend::AccountStore::kSeededId;
const std::string kDevice = "0190a5d1-7c2e-7d4b-8f00-3c5d7e8f9a04";
// Differs from kKeyId, so putting it on the account plays a key replacement made after a request
// was built.
const std::string kNewKeyId = "0190a5d1-7c2e-7b4b-8f00-3c5d7e8f9a0e";
constexpr const char* kCopy = "/v1/me/recovery-copy";
// This is 2026-01-01T00:00:00Z in Unix seconds. One test compares a request's created_at with that
// text, so the two must change together.
constexpr double kNow = 1767225600.0;
// Exit status of a child that stopped at its crash point. The child bodies return 0 when they run
// to the end, so comparing with this value tells a step that was reached from one that never came.
constexpr int kDied = 86;

// The one RSA key the tests pin as the operator's authority.
EVP_PKEY* authority_key() {
  // Generated once per process, on the first call, because making a 2048-bit key for each test
  // would be slow. The pointer is shared and is never freed, so callers must not free it.
  static EVP_PKEY* key = EVP_RSA_gen(2048);
  return key;
}

// Builds the operator's custody slot as the server reports it. Tests either put it in the fake's
// store through set_slot, or wrap it in a custodians document for set_custodians. Revision 1
// matches the one user_key() reports, so a test can vary the digest or the generation alone.
Value operator_slot(std::string state, std::int64_t generation, std::int64_t revision = 1,
                    std::string digest = crypto::encode_base64url(run(0, 0))) {
  return Value{{"custodian_class", "elvarin_operator"},
               {"state", std::move(state)},
               {"generation", generation},
               {"recorded_operation_status", "completed"},
               {"recovery_revision", revision},
               {"recovery_blob_digest", std::move(digest)},
               {"member_revocable", true}};
}

class SpareKeyTest : public api::BackendClientTest {
 protected:
  template <class F>
  decltype(auto) keys(F&& f) {
    return backend.keys().with(std::forward<F>(f));
  }
  // The order matters: options() comes from the base fixture, the routes are built over the
  // client, and the user key has to be on the account before the reader fetches it. A fatal
  // failure here keeps the test body from running.
  void SetUp() override {
    BackendClientTest::SetUp();
    client = std::make_shared<api::ElvarinClient>(options());
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    authority = test_support::fake_backend::recovery_authority_document(authority_key());
    keys([&](Data& data) {
      data.authority = authority;
      data.accounts[kSeeded].user_key = user_key(kKeyId);
    });
    // The reader has its own view of the account. It always answers kSeeded and fetches through
    // the routes built above, so a test that changes account_of_record or client changes what the
    // service sees and leaves the reader alone.
    reader = std::make_shared<KeyStatusReader>(
        KeyStatusReader::Ports{.account_provider = [] { return std::optional<std::string>(kSeeded); },
                               .fetch_user_key = [this](const std::string&) { return routes->fetch_user_key(); },
                               .schedule_refresh = {},
                               .clock = [] { return kNow; },
                               .sealed_account_provider = {}});
    ASSERT_EQ(reader->refresh(kSeeded), RefreshDispatch::STARTED);
  }

  // Two keys made here differ in key_id alone. Swapping one for the other therefore shows what the
  // service does about the id, with the wrapped blob, revision and epoch held equal.
  static Value user_key(const std::string& key_id) {
    return Value{{"key_id", key_id},
                 {"public_key", crypto::encode_base64url(run(0x60, 32))},
                 {"wrapped_private_key", sample_blob(1)},
                 {"recovery_revision", 1},
                 {"status", "active"},
                 {"key_epoch", 1},
                 {"key_rotation_required", false}};
  }

  // This device's custody of the seeded account, as enrolment leaves it.
  static std::optional<CustodyRecord> local_record() {
    // The shared fixture fields are moved to the seeded account, and the epoch is set to the 1
    // that user_key() reports, so that the local custody and the server's key agree.
    CustodyRecordFields fields = identity_fields();
    fields.account_id = kSeeded;
    fields.key_epoch = 1;
    return CustodyRecord::make(std::move(fields));
  }

  // The client, account, custody and vault ports read the fixture's members each time they are
  // called, so a test can change those members after the service is built and the next operation
  // sees it. The fingerprint list is different: it is copied when this method runs.
  SpareKeyService::Ports ports() {
    SpareKeyService::Ports built;
    built.client_provider = [this] { return client; };
    built.key_status_provider = [this] { return reader; };
    built.vault_provider = [this] { return vault; };
    built.record_reader = [this](const std::string&) { return custody_present ? local_record() : std::nullopt; };
    built.device_id_provider = [] { return kDevice; };
    built.account_provider = [this] { return account_of_record; };
    // The same folder as in store(). If the two differed, the service would not find the container
    // of a request that a test persisted directly.
    built.overflow_dir_provider = [this] { return std::optional(temp.path() / "recovery-copy"); };
    built.clock = [] { return kNow; };
    built.authority_fingerprints = std::vector<std::string>{authority.at("fingerprint_sha256").get<std::string>()};
    // Used here to observe rather than to crash. A successful turn_on clears both pending entries
    // before it returns, so this step, after the operation is stored and before the request is
    // sent, is where the stored text can be copied for later comparison.
    built.crash_point = [this](std::string_view step) {
      if (step == "persist.operation") {
        stored_operation = vault->text(entry(PENDING_OPERATION_PREFIX, kSeeded));
        stored_body = vault->text(entry(PENDING_BODY_PREFIX, kSeeded));
      }
    };
    return built;
  }
  // Built on first use and then kept, so calls within one test go to the same instance. A test
  // that needs other ports makes its own SpareKeyService.
  SpareKeyService& service() {
    if (!service_) service_ = std::make_unique<SpareKeyService>(ports());
    return *service_;
  }

  // Changes the fake's stored state and leaves its routes in place, so a later POST or DELETE acts
  // on this slot.
  void set_slot(std::optional<Value> slot) {
    keys([&](Data& data) { data.accounts[kSeeded].recovery.slot = std::move(slot); });
  }
  // Replaces the GET route itself, which allows documents the fake's store would not produce. From
  // then on the answer no longer follows the store. The document is captured by value because the
  // handler outlives this call.
  void set_custodians(Value document) {
    backend.route("GET", kCopy, [document](const RouteRequest&) { return json_response(200, document); });
  }
  // Counts requests that were received, not those that succeeded: one refused with a step-up or a
  // 503 is in the list too.
  std::vector<test_support::fake_backend::RecordedRequest> writes(const char* method = "POST") const {
    return backend.requests_to(method, kCopy);
  }
  // Looks at the operation entry alone. A body left without its operation does not count as
  // pending here.
  std::optional<PendingRecoveryOperation> pending() {
    const std::optional<std::string> text = vault->text(entry(PENDING_OPERATION_PREFIX, kSeeded));
    return text ? std::optional(PendingRecoveryOperation::decode(*text)) : std::nullopt;
  }
  // A second store over the service's vault and folder. What a test persists through it looks to
  // the service like a request of its own that was left unfinished.
  RecoveryCopyPendingStore store() {
    return RecoveryCopyPendingStore({vault, kSeeded, temp.path() / "recovery-copy", {}, {}});
  }
  // An active copy made by this device through the service itself.
  void turn_on_copy() {
    // Clearing the requests lets the calling test count from zero. ASSERT_EQ returns only from
    // this helper, so after a failure the calling test still goes on.
    ASSERT_EQ(service().turn_on(kSeeded).state, SpareKeyState::ACTIVE);
    backend.clear_requests();
  }

  test_support::TempDir temp;
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::shared_ptr<KeyStatusReader> reader;
  std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
  Value authority;
  std::optional<std::string> account_of_record = kSeeded;
  // When false, the record reader answers nullopt, as on a device that holds no custody of the
  // account.
  bool custody_present = true;
  // Filled by the crash_point hook in ports(), and overwritten by each later request that reaches
  // "persist.operation".
  std::optional<std::string> stored_operation;
  std::optional<std::string> stored_body;
  // Declared last so that it is destroyed first: its ports capture this fixture and reach the
  // vault, reader, client and folder declared above.
  std::unique_ptr<SpareKeyService> service_;
};

TEST_F(SpareKeyTest, TurnOnSendsTheBytesItStoredAndAnswersTheReceipt) {
  EXPECT_EQ(service().status(kSeeded), absent_outcome(0, true));

  const SpareKeyOutcome on = service().turn_on(kSeeded);
  EXPECT_EQ(on.state, SpareKeyState::ACTIVE);
  EXPECT_EQ(on.copy_key, "od3.receipt.body");
  EXPECT_TRUE(on.receipt);
  EXPECT_EQ(on.generation, 1);

  ASSERT_EQ(writes().size(), 1u);
  ASSERT_TRUE(stored_operation && stored_body);
  // Decoded from the snapshot, since the vault entry itself is gone once turn_on has succeeded.
  // Comparing its digest and idempotency key with the received request shows that the stored
  // request, not a rebuilt one, was sent.
  const PendingRecoveryOperation operation = PendingRecoveryOperation::decode(*stored_operation);
  EXPECT_EQ(operation.kind(), "post");
  EXPECT_EQ(operation.expected_generation(), 0);
  EXPECT_EQ(operation.account_key_id(), kKeyId);
  EXPECT_EQ(operation.created_at(), "2026-01-01T00:00:00Z");
  EXPECT_EQ(writes()[0].header("Idempotency-Key"), operation.idempotency_key());
  EXPECT_EQ(writes()[0].header("Content-Type"), "application/json");
  // The body goes out exactly as it was stored: canonical, and carrying the
  // capsule for this device, key and generation.
  const std::string sent = writes()[0].body;
  EXPECT_EQ(operation.body_digest(), body_digest(sent));
  const Value body = core::json::parse_strict(sent, sent.size());
  // Parsing and dumping again in canonical form gives back the same text only if the text was
  // canonical to begin with.
  EXPECT_EQ(core::json::dump(body, core::json::canonical()), sent);
  EXPECT_EQ(body.at("expected_generation"), 0);
  EXPECT_EQ(body.at("recipients").size(), 1u);
  // The body entry holds either the body or a reference to an overflow container. The reference is
  // the 12 characters "overflow:v1:", a 32-character name, a colon and the body's digest, so
  // substr(12, 32) cuts out the name. The name is taken as found; the rest is checked.
  if (stored_body->starts_with(kOverflowReferencePrefix)) {
    EXPECT_EQ(*stored_body, "overflow:v1:" + stored_body->substr(12, 32) + ":" + body_digest(sent));
  } else {
    EXPECT_EQ(*stored_body, sent);
  }

  // Nothing is left pending, and the row now reads active.
  EXPECT_FALSE(pending());
  // Asks again after the receipt: the row has its own copy key, offers OFF, and leaves the receipt
  // flag at its default. Reading it must not add a second POST.
  const SpareKeyOutcome row = service().status(kSeeded);
  EXPECT_EQ(row,
            (SpareKeyOutcome{SpareKeyState::ACTIVE, {SpareKeyAction::OFF}, "od3.status.active.body", std::nullopt, 1}));
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(SpareKeyTest, AStepUpLeavesThePostPendingAndRetrySendsTheSameBytesAndKey) {
  // One demand is enough to refuse the first POST and let the replay through.
  keys([](Data& data) { data.accounts[kSeeded].recovery.step_up_demands = 1; });
  EXPECT_EQ(service().turn_on(kSeeded), step_up_outcome());
  ASSERT_TRUE(pending());
  EXPECT_EQ(service().status(kSeeded), unconfirmed_outcome());
  // While it is pending, no second request is built.
  EXPECT_EQ(service().turn_on(kSeeded), unconfirmed_outcome());
  ASSERT_EQ(writes().size(), 1u);

  // The request may already have taken effect, so it has to be repeated with the same key and
  // bytes for the server to recognise it as the same one. A success reached by retry is ACTIVE but
  // not a receipt.
  const SpareKeyOutcome replayed = service().retry(kSeeded);
  EXPECT_EQ(replayed.state, SpareKeyState::ACTIVE);
  EXPECT_FALSE(replayed.receipt);
  const auto sent = writes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_FALSE(pending());
}

// One refusal of the POST and whether the pending request must survive it.
struct PostAnswer {
  std::string name;
  int status;
  std::string code;
  bool stays_pending;
};
// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be printed
// as the raw bytes of the struct.
void PrintTo(const PostAnswer& answer, std::ostream* out) { *out << answer.name; }

class SpareKeyPostAnswerTest : public SpareKeyTest, public ::testing::WithParamInterface<PostAnswer> {};

TEST_P(SpareKeyPostAnswerTest, AterminalRefusalClearsAndOthersKeepTheRequest) {
  const PostAnswer& answer = GetParam();
  // For example, 429 "rate_limited" must leave the operation in the vault and answer unconfirmed,
  // while 409 "custody_generation_conflict" must remove it and answer absent at generation 0.
  backend.fail("POST", kCopy, Fault::problem(answer.status, answer.code));
  const SpareKeyOutcome outcome = service().turn_on(kSeeded);
  EXPECT_EQ(pending().has_value(), answer.stays_pending);
  // A refused request answers the fresh status; one that may still land, unconfirmed.
  EXPECT_EQ(outcome, answer.stays_pending ? unconfirmed_outcome() : absent_outcome(0, true));
  // A second, separate read: the row has to agree with what turn_on answered, which shows that the
  // state was stored and not merely returned.
  EXPECT_EQ(service().status(kSeeded).state, answer.stays_pending ? SpareKeyState::UNCONFIRMED : SpareKeyState::ABSENT);
}

INSTANTIATE_TEST_SUITE_P(Answers, SpareKeyPostAnswerTest,
                         ::testing::Values(PostAnswer{"Conflict409", 409, "custody_generation_conflict", false},
                                           PostAnswer{"Unprocessable422", 422, "recovery_copy_stale", false},
                                           PostAnswer{"TooMany429", 429, "rate_limited", true},
                                           PostAnswer{"Unavailable503", 503, "recovery_copy_unavailable", true}),
                         [](const ::testing::TestParamInfo<PostAnswer>& info) { return info.param.name; });

// The steps depend on their order. The copy is made under the old key first, because a successful
// turn_on clears the pending entries; then an old request is planted; the account's key changes
// last.
TEST_F(SpareKeyTest, ARetryOfARequestForAReplacedKeyRetiresItAndRecordsTheRotation) {
  turn_on_copy();
  const std::string body = "{\"old\":true}";
  // In order: kind, idempotency key, expected generation, body digest, creation time and the id of
  // the key the request was built for. That last id, kKeyId, is what no longer matches once the
  // account has kNewKeyId.
  PendingRecoveryOperationFields fields{"post", core::uuid7(), 1, body_digest(body), "2026-01-01T00:00:00Z", kKeyId};
  store().persist(PendingRecoveryOperation(std::move(fields)), body);
  keys([](Data& data) { data.accounts[kSeeded].user_key = user_key(kNewKeyId); });

  const SpareKeyOutcome outcome = service().retry(kSeeded);
  // The copy at generation 1 is still on the server, so dropping the request leaves the row STALE
  // rather than ABSENT, with REFRESH and ON offered to remake it.
  EXPECT_EQ(outcome, (SpareKeyOutcome{SpareKeyState::STALE,
                                      {SpareKeyAction::REFRESH, SpareKeyAction::ON, SpareKeyAction::OFF},
                                      "od3.status.stale.body",
                                      std::nullopt,
                                      1}));
  EXPECT_TRUE(writes().empty());
  EXPECT_FALSE(pending());
  // The exact text matters because it is stored and read back later. The id is the new key's, and
  // the 1 is the recovery_revision that user_key() gives it.
  EXPECT_EQ(vault->text(entry(kRotationObligationPrefix, kSeeded)),
            R"({"account_key_id":")" + kNewKeyId + R"(","new_recovery_revision":1})");
}

TEST_F(SpareKeyTest, TurnOffWithoutACopySendsNothingAndRevokesAnActiveOne) {
  EXPECT_EQ(service().turn_off(kSeeded), absent_outcome(0, true));
  EXPECT_TRUE(writes("DELETE").empty());

  turn_on_copy();
  // Generations are traced through the slot: the first POST makes generation 1, the DELETE names
  // that 1 in its header, and the revoke moves the slot to 2, which the absent row then reports.
  SpareKeyOutcome off = service().turn_off(kSeeded);
  SpareKeyOutcome expected = absent_outcome(2, true);
  expected.detail_copy_key = "od3.revoke.rotate_pointer.body";
  EXPECT_EQ(off, expected);
  const auto revokes = writes("DELETE");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_EQ(revokes[0].header("Elvarin-Custody-Generation"), "1");
  EXPECT_TRUE(core::is_uuid7(revokes[0].header("Idempotency-Key")));
  EXPECT_TRUE(revokes[0].body.empty());
  EXPECT_FALSE(pending());
  // Without local custody the row offers no turn-on; turn_off needs none.
  custody_present = false;
  EXPECT_EQ(service().status(kSeeded), absent_outcome(2, false));
  EXPECT_EQ(service().turn_off(kSeeded), absent_outcome(2, true));
}

TEST_F(SpareKeyTest, AFailedRevokeIsReplayedWithItsGenerationAndKey) {
  turn_on_copy();
  // The fault answers one DELETE. The first turn_off therefore stays pending as a "delete", and
  // the retry reaches the real handler with the same key and the generation stored before the
  // failure.
  backend.fail("DELETE", kCopy, Fault::problem(503, "recovery_copy_unavailable"));
  EXPECT_EQ(service().turn_off(kSeeded), unconfirmed_outcome());
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->kind(), "delete");
  EXPECT_EQ(service().retry(kSeeded).state, SpareKeyState::ABSENT);
  const auto revokes = writes("DELETE");
  ASSERT_EQ(revokes.size(), 2u);
  EXPECT_EQ(revokes[0].header("Idempotency-Key"), revokes[1].header("Idempotency-Key"));
  EXPECT_EQ(revokes[1].header("Elvarin-Custody-Generation"), "1");
}

TEST_F(SpareKeyTest, AnOrganisationCustodianGovernsEveryOperation) {
  // Two ways for the organisation to be in charge: a custodian of the enterprise class, or the
  // operator's own slot marked as not revocable by the member.
  Value unrevocable = operator_slot("active", 1);
  unrevocable["member_revocable"] = false;
  const std::vector<Value> documents = {
      Value{{"custodians", Value::array({Value{{"custodian_class", "enterprise_org"}}})}},
      Value{{"custodians", Value::array({unrevocable})}},
  };
  for (const Value& document : documents) {
    set_custodians(document);
    EXPECT_EQ(service().status(kSeeded), org_managed_outcome());
    EXPECT_EQ(service().turn_on(kSeeded), org_managed_outcome());
    EXPECT_EQ(service().retry(kSeeded), org_managed_outcome());
    EXPECT_EQ(service().turn_off(kSeeded), org_managed_outcome());
  }
  // Checked after four operations on each of two documents: the custodians are consulted before
  // anything is sent, so neither a POST nor a DELETE may have gone out.
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(writes("DELETE").empty());
}

TEST_F(SpareKeyTest, AnActiveCopyForAnotherBlobIsStaleAndWithoutAReadingUncheckable) {
  // Revision 1 equals the account's, so the digest alone makes this copy stale. The generation 4
  // is carried through to the outcome.
  set_slot(operator_slot("active", 4, 1, crypto::encode_base64url(run(0x55, 32))));
  EXPECT_EQ(service().status(kSeeded),
            (SpareKeyOutcome{SpareKeyState::STALE,
                             {SpareKeyAction::REFRESH, SpareKeyAction::ON, SpareKeyAction::OFF},
                             "od3.status.stale.body",
                             std::nullopt,
                             4}));
  // Without the reader's key status there is nothing to compare the slot's digest with, so the row
  // must say it cannot tell rather than call the copy active or stale.
  reader->clear_account();
  EXPECT_EQ(service().status(kSeeded), uncheckable_outcome());
}

TEST_F(SpareKeyTest, AnAuthorityThatIsNotPinnedNeedsAnUpdateAndWritesNothing) {
  // Only the server's document changes. The pinned fingerprint comes from the fixture's authority
  // member, so the two no longer match. This key belongs to the test, unlike the shared one, and
  // is freed once the document is built.
  EVP_PKEY* other = EVP_RSA_gen(2048);
  keys([&](Data& data) { data.authority = test_support::fake_backend::recovery_authority_document(other); });
  EVP_PKEY_free(other);
  EXPECT_EQ(service().turn_on(kSeeded), update_required_outcome());
  // The refusal has to come before the request is persisted; otherwise a request that can never be
  // sent would be left pending.
  EXPECT_EQ(vault->counts().writes, 0);
  EXPECT_TRUE(writes().empty());
}

TEST_F(SpareKeyTest, ASuccessWhoseFollowUpReadIsStillPendingIsNoReceipt) {
  // The POST answers 200, yet the slot it leaves behind reads active with a pending operation. A
  // success status alone must not produce a receipt: the slot read afterwards decides.
  backend.route("POST", kCopy, [this](const RouteRequest&) {
    Value slot = operator_slot("active", 1);
    slot["recorded_operation_status"] = "pending";
    keys([&](Data& data) { data.accounts[kSeeded].recovery.slot = slot; });
    return json_response(200, Value{{"operation_status", "pending"}});
  });
  EXPECT_EQ(service().turn_on(kSeeded), unconfirmed_outcome());
  EXPECT_EQ(service().status(kSeeded), unconfirmed_refresh_outcome());
}

TEST_F(SpareKeyTest, AVaultThatDoesNotReadBackStopsTheRequestBeforeItIsSent) {
  // The operation entry is what a later retry replays. If the request went out without it and the
  // answer was lost, there would be no key or digest left to repeat it with, so the failed write
  // must stop the send.
  vault->fail_writes_to(entry(PENDING_OPERATION_PREFIX, kSeeded),
                        std::make_exception_ptr(security::KeyVaultUnavailable(-1)), true);
  EXPECT_EQ(service().turn_on(kSeeded), unconfirmed_outcome());
  EXPECT_TRUE(writes().empty());
  EXPECT_FALSE(pending());
}

// Reading such an answer as absent would tell the user that no copy exists while the server may
// hold one. The documents go from a wrong top-level type, through a wrong list and a wrong
// element, to a repeated slot, a negative generation and an unknown state.
TEST_F(SpareKeyTest, AnswersOfTheWrongShapeAreNeverReadAsAbsent) {
  const std::vector<Value> documents = {
      Value::array(),
      Value{{"custodians", Value::object()}},
      Value{{"custodians", Value::array({1})}},
      Value{{"custodians", Value::array({operator_slot("active", 1), operator_slot("active", 1)})}},
      Value{{"custodians", Value::array({operator_slot("active", -1)})}},
      Value{{"custodians", Value::array({operator_slot("some_new_state", 1)})}},
  };
  for (const Value& document : documents) {
    SCOPED_TRACE(document.dump());
    set_custodians(document);
    EXPECT_EQ(service().status(kSeeded), uncheckable_outcome());
    // The two operations are held only to what they must not claim: turn_on no active copy,
    // turn_off no absent one. The exact outcome is left open.
    EXPECT_NE(service().turn_on(kSeeded).state, SpareKeyState::ACTIVE);
    EXPECT_NE(service().turn_off(kSeeded).state, SpareKeyState::ABSENT);
  }
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(writes("DELETE").empty());
}

TEST_F(SpareKeyTest, AnotherAccountOrClientIsABindingChange) {
  // The binding ties later calls to the account and client of this moment. An operation given a
  // binding that no longer matches stops before it contacts the server, which the empty GET list
  // at the end confirms.
  const std::optional<SpareKeyBinding> binding = service().capture(kSeeded);
  ASSERT_TRUE(binding);
  account_of_record = kAccount;
  EXPECT_FALSE(service().capture(kSeeded));
  EXPECT_EQ(service().status(*binding), uncheckable_outcome());
  EXPECT_EQ(service().turn_on(*binding), unconfirmed_outcome());
  account_of_record = kSeeded;
  // The account is back to the bound one, and the new client has the same options. It still counts
  // as a change, so it is the client object that is compared and not its settings.
  client = std::make_shared<api::ElvarinClient>(options());
  EXPECT_EQ(service().turn_on(*binding), unconfirmed_outcome());
  EXPECT_TRUE(backend.requests_to("GET", kCopy).empty());
}

TEST_F(SpareKeyTest, UnreadableResidueIsClearedByTurnOffOnceTheServerHasNoCopy) {
  // An operation beside a body that is not the container the clean-up
  // owns: the store refuses it on every read.
  const std::string body(3000, 'x');
  PendingRecoveryOperationFields fields{"post", core::uuid7(), 0, body_digest(body), "2026-01-01T00:00:00Z", kKeyId};
  store().persist(PendingRecoveryOperation(std::move(fields)), body);
  // Leaves three things that no longer fit together: the operation, the container written for the
  // 3000-byte body, and a body entry that is now neither the reference nor the full body, only its
  // first 900 bytes.
  vault->put(entry(PENDING_BODY_PREFIX, kSeeded), body.substr(0, 900));

  // While the server has an active copy, turn_off keeps the unreadable request, because clearing
  // it would discard the only local trace of something that may have taken effect.
  set_slot(operator_slot("active", 1));
  EXPECT_EQ(service().status(kSeeded), unconfirmed_refresh_outcome());
  EXPECT_EQ(service().turn_on(kSeeded), unconfirmed_outcome());
  EXPECT_EQ(service().turn_off(kSeeded), unconfirmed_outcome());  // a copy exists: kept

  set_slot(operator_slot("live_copy_removed", 2));
  SpareKeyOutcome offered = unconfirmed_refresh_outcome();
  // OFF is offered only now that the slot says the copy is gone. It then acts as a local clean-up:
  // the outcome is absent at the slot's generation 2, and no DELETE is sent.
  offered.actions.push_back(SpareKeyAction::OFF);
  EXPECT_EQ(service().status(kSeeded), offered);
  EXPECT_EQ(service().turn_off(kSeeded), absent_outcome(2, true));
  EXPECT_TRUE(writes("DELETE").empty());
  EXPECT_FALSE(vault->text(entry(PENDING_OPERATION_PREFIX, kSeeded)));
  EXPECT_FALSE(vault->text(entry(kPendingBodyCleanupPrefix, kSeeded)));
  EXPECT_FALSE(vault->text(entry(kPendingBodyKeyPrefix, kSeeded)));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path() / "recovery-copy" / kSeeded));
  EXPECT_EQ(service().status(kSeeded), absent_outcome(2, true));
  // With the residue gone, a new request can be built again. Before the clean-up, turn_on answered
  // unconfirmed.
  EXPECT_EQ(service().turn_on(kSeeded).state, SpareKeyState::ACTIVE);
}

TEST_F(SpareKeyTest, AfterACrashOnlyRetrySendsAndItSendsWhatWasStored) {
  // A vault on disk, because what the child stores must still be there for the parent after the
  // child has ended.
  const auto shared = std::make_shared<test_support::FileVault>(temp.path() / "vault");
  // The child builds and persists the request, then dies before sending it.
  const int status = test_support::run_in_child([&] {
    SpareKeyService::Ports doomed = ports();
    doomed.vault_provider = [shared] { return shared; };
    doomed.crash_point = [](std::string_view step) {
      // _exit ends the process without running destructors or exit handlers, so no clean-up code
      // gets a chance to tidy the half-finished request.
      if (step == "persist.operation") ::_exit(kDied);
    };
    SpareKeyService(std::move(doomed)).turn_on(kSeeded);
    return 0;
  });
  ASSERT_EQ(status, kDied);
  EXPECT_TRUE(writes().empty());

  SpareKeyService::Ports after = ports();
  after.vault_provider = [shared] { return shared; };
  SpareKeyService restarted(std::move(after));
  EXPECT_EQ(restarted.status(kSeeded), unconfirmed_outcome());
  EXPECT_TRUE(writes().empty());

  // Read before the retry, since a successful retry removes the entry and there would be nothing
  // left to compare the sent request with.
  const std::optional<security::SecureBytes> text = shared->get_secret(entry(PENDING_OPERATION_PREFIX, kSeeded));
  ASSERT_TRUE(text);
  const PendingRecoveryOperation stored = PendingRecoveryOperation::decode(text->text());
  EXPECT_EQ(restarted.retry(kSeeded).state, SpareKeyState::ACTIVE);
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].header("Idempotency-Key"), stored.idempotency_key());
  EXPECT_EQ(body_digest(writes()[0].body), stored.body_digest());
}

// A process that dies at one durable step of a request, the server's
// answer already in when the step comes after the send: a restarted
// service settles the row from what it finds, and the copy can still be
// turned off, leaving nothing behind.
enum class Request { kFirstCopy, kUpdate, kRevoke };
// One request kind, the step at which its process dies, and the row a restarted service must
// reach.
struct ServiceCrash {
  std::string name;
  Request request;
  std::string step;
  SpareKeyState settles;  // the row after a retry
};
void PrintTo(const ServiceCrash& c, std::ostream* out) { *out << c.name; }

class SpareKeyCrashTest : public SpareKeyTest, public ::testing::WithParamInterface<ServiceCrash> {
 protected:
  // The inherited crash_point copies entries out of the fixture's own vault, which these services
  // do not use, so it is emptied here. The dying child then sets its own.
  SpareKeyService::Ports over(const std::shared_ptr<test_support::FileVault>& shared) {
    SpareKeyService::Ports built = ports();
    built.vault_provider = [shared] { return shared; };
    built.crash_point = {};
    return built;
  }
};

TEST_P(SpareKeyCrashTest, ARestartedServiceSettlesTheRowAndCanTurnTheCopyOff) {
  const ServiceCrash& c = GetParam();
  const auto shared = std::make_shared<test_support::FileVault>(temp.path() / "vault");
  // Gives the update case something to replace: an active copy at generation 4 whose digest does
  // not match the account's key. If the request dies uncommitted, this is what the row falls back
  // to as STALE.
  if (c.request == Request::kUpdate) set_slot(operator_slot("active", 4, 1, crypto::encode_base64url(run(0x55, 32))));
  if (c.request == Request::kRevoke) {
    // A revoke needs a copy that exists, so the parent makes one first, over the same vault the
    // child will open.
    ASSERT_EQ(SpareKeyService(over(shared)).turn_on(kSeeded).state, SpareKeyState::ACTIVE);
  }

  const int status = test_support::run_in_child([&] {
    SpareKeyService::Ports doomed = over(shared);
    doomed.crash_point = [&](std::string_view step) {
      if (step == c.step) ::_exit(kDied);
    };
    SpareKeyService service(std::move(doomed));
    (void)(c.request == Request::kRevoke ? service.turn_off(kSeeded) : service.turn_on(kSeeded));
    return 0;
  });
  ASSERT_EQ(status, kDied) << "the step was never reached";

  SpareKeyService restarted(over(shared));
  // retry comes first because it is what settles the row: it replays a committed request, or finds
  // nothing to send and reports the state from before. status must then agree, and turn_off must
  // end at ABSENT from either starting point.
  EXPECT_EQ(restarted.retry(kSeeded).state, c.settles);
  EXPECT_EQ(restarted.status(kSeeded).state, c.settles);
  EXPECT_EQ(restarted.turn_off(kSeeded).state, SpareKeyState::ABSENT);
  keys([](Data& data) {
    // A first copy that was never sent leaves no slot at all; in the other cases there is one, and
    // it must not be active.
    const std::optional<Value>& slot = data.accounts[kSeeded].recovery.slot;
    EXPECT_TRUE(!slot || slot->at("state") != "active");
  });
  // All four entries are checked because a crash in the middle of a clear or clean-up can leave
  // some of them and not others.
  for (const std::string_view prefix :
       {PENDING_OPERATION_PREFIX, PENDING_BODY_PREFIX, kPendingBodyKeyPrefix, kPendingBodyCleanupPrefix}) {
    EXPECT_FALSE(shared->get_secret(entry(prefix, kSeeded))) << prefix;
  }
  const std::filesystem::path folder = temp.path() / "recovery-copy" / kSeeded;
  EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

// Makes 25 cases: eleven POST steps for each of a first copy and an update, and three steps for a
// revoke.
std::vector<ServiceCrash> service_crashes() {
  // The steps of a POST in the order it reaches them; from "persist.operation"
  // on, the request is committed and reaches the server.
  const std::vector<std::string> post_steps = {"container.owned",   "container.key",   "container.temporary",
                                               "container.written", "persist.body",    "persist.operation",
                                               "clear.owned",       "clear.body",      "clear.operation",
                                               "cleanup.container", "cleanup.finished"};
  std::vector<ServiceCrash> cases;
  for (const auto& [request, prefix, before] : {std::tuple{Request::kFirstCopy, "FirstCopy", SpareKeyState::ABSENT},
                                                std::tuple{Request::kUpdate, "Update", SpareKeyState::STALE}}) {
    bool committed = false;
    for (const std::string& step : post_steps) {
      // Once set, the flag stays set for the remaining steps. The first five steps, up to
      // "persist.body", expect the earlier state (ABSENT or STALE); "persist.operation" and the
      // five after it expect ACTIVE. It starts again as false for the next request kind.
      committed = committed || step == "persist.operation";
      std::string name = std::string(prefix) + "At_" + step;
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so
      // "FirstCopyAt_persist.body" becomes "FirstCopyAt_persist_body".
      std::replace(name.begin(), name.end(), '.', '_');
      cases.push_back({name, request, step, committed ? SpareKeyState::ACTIVE : before});
    }
  }
  // A DELETE has no body, so the container steps do not apply. Its first step already commits it,
  // which is why each case settles as ABSENT.
  for (const std::string step : {"persist.operation", "clear.body", "clear.operation"}) {
    std::string name = "RevokeAt_" + step;
    std::replace(name.begin(), name.end(), '.', '_');
    cases.push_back({name, Request::kRevoke, step, SpareKeyState::ABSENT});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, SpareKeyCrashTest, ::testing::ValuesIn(service_crashes()),
                         [](const ::testing::TestParamInfo<ServiceCrash>& info) { return info.param.name; });

TEST_F(SpareKeyTest, ANotedRotationMakesTheRowStaleUntilTheCopyIsRemade) {
  turn_on_copy();
  // Zero is refused as a recovery revision. The 2 noted next is above the account's current 1, and
  // it turns the row stale although the copy itself has not changed.
  EXPECT_THROW(service().note_rotation_obligation(kSeeded, 0), core::ValueError);
  service().note_rotation_obligation(kSeeded, 2);
  const SpareKeyOutcome row = service().status(kSeeded);
  EXPECT_EQ(row.state, SpareKeyState::STALE);
  EXPECT_EQ(action_copy_key(row, SpareKeyAction::ON), "od3.status.stale.retry.action");
  // Remaking the copy is what discharges the obligation. If the entry stayed in the vault, the row
  // would go on reading stale.
  EXPECT_EQ(service().reissue(kSeeded).state, SpareKeyState::ACTIVE);
  EXPECT_FALSE(vault->text(entry(kRotationObligationPrefix, kSeeded)));
}

// The main window as the builder reads it.
struct FakeWindow final : SpareKeyHost {
  // A function, unlike the other members, so each call returns the fixture's client as it is at
  // that moment.
  std::function<std::shared_ptr<api::ElvarinClient>()> client;
  std::shared_ptr<const KeyStatusReader> reader;
  std::optional<std::string> device;
  std::optional<std::string> owner;
  // Not owned: the lifecycle must outlive the window, and the test declares it first for that
  // reason.
  const CustodyStartupLifecycle* lifecycle = nullptr;

  std::shared_ptr<api::ElvarinClient> backend_client() const override { return client(); }
  std::shared_ptr<const KeyStatusReader> key_status_reader() const override { return reader; }
  std::optional<std::string> device_id() const override { return device; }
  std::optional<std::string> cache_owner_id() const override { return owner; }
  const CustodyStartupLifecycle* custody_lifecycle() const override { return lifecycle; }
};

// Points the per-user data folder at the test's own for its lifetime.
class DataHome {
 public:
  explicit DataHome(const std::filesystem::path& path) {
    // The value is copied at once, because the pointer getenv returns may stop being valid after
    // the setenv that follows.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  // Tells an unset variable from one that had a value: restoring an empty string in place of unset
  // would leave the environment changed for later tests in the process.
  ~DataHome() {
    if (old_) {
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  // A copy would restore the variable a second time, possibly while another instance still relies
  // on its own value.
  DataHome(const DataHome&) = delete;
  DataHome& operator=(const DataHome&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST_F(SpareKeyTest, TheWindowsServiceWorksOverItsClientAccountDeviceAndCustodyVault) {
  // Has to come before default_root() is used below, so that the custody folder falls inside the
  // test's temporary directory and not in the user's own data.
  const DataHome home(temp.path() / "data");
  // The launch's custody vault, opened by its first reconciliation.
  CustodyStartupLifecycle lifecycle(default_store_factory, {}, [this] { return vault; });
  ASSERT_TRUE(lifecycle.reconcile(kSeeded));
  ASSERT_EQ(lifecycle.vault_handle(), vault);
  CustodyStore(vault).save(*local_record());

  // A request left pending with its body in an overflow container.
  const std::string body(3000, 'p');
  PendingRecoveryOperationFields fields{"post", core::uuid7(), 0, body_digest(body), "2026-01-01T00:00:00Z", kKeyId};
  RecoveryCopyPendingStore({vault, kSeeded, CustodyFiles::default_root() / "recovery-copy", {}, {}})
      .persist(PendingRecoveryOperation(std::move(fields)), body);

  FakeWindow window;
  window.client = [this] { return client; };
  window.reader = reader;
  window.device = kDevice;
  window.owner = kSeeded;
  window.lifecycle = &lifecycle;
  // The service reads the window again on later calls, as the change of owner at the end relies
  // on. The window is declared first and so outlives it.
  const std::unique_ptr<SpareKeyService> built = build_spare_key_service(window);
  ASSERT_TRUE(built);
  EXPECT_TRUE(backend.requests_to("GET", kCopy).empty());

  // It finds the request and its body through the launch's vault and the
  // custody folder, and replays exactly that body.
  EXPECT_EQ(built->status(kSeeded), unconfirmed_outcome());
  // Refused for good, the request goes; the record read through the same
  // vault is usable custody, so turn-on is offered.
  EXPECT_EQ(built->retry(kSeeded), absent_outcome(0, true));
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].body, body);
  EXPECT_TRUE(std::filesystem::is_empty(CustodyFiles::default_root() / "recovery-copy" / kSeeded));
  // The build's own authority pin: the fake's authority is not trusted.
  EXPECT_EQ(built->turn_on(kSeeded), update_required_outcome());
  EXPECT_EQ(writes().size(), 1u);

  // Another account of record is a binding change.
  window.owner = kAccount;
  EXPECT_EQ(built->status(kSeeded), uncheckable_outcome());
}

TEST(SpareKeyOutcomeTest, EveryCopyKeyRendersFromTheCopyTable) {
  std::vector<SpareKeyOutcome> outcomes = {absent_outcome(0, true), uncheckable_outcome(), unconfirmed_outcome(),
                                           org_managed_outcome(),   step_up_outcome(),     update_required_outcome()};
  outcomes.push_back({SpareKeyState::STALE, {}, "od3.status.rotation_required.body"});
  for (const SpareKeyOutcome& outcome : outcomes) {
    EXPECT_TRUE(core::SEALED_COPY.contains(outcome.copy_key)) << outcome;
    // Asks for all four actions on each outcome, including ones the outcome does not offer, so
    // action_copy_key must give a key the table knows for every pairing.
    for (const SpareKeyAction action :
         {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH, SpareKeyAction::RETRY}) {
      EXPECT_TRUE(core::SEALED_COPY.contains(action_copy_key(outcome, action)));
    }
  }
  // The label for ON depends on why the row offers it: this outcome asks for an update, while an
  // absent row uses its own acceptance text.
  const SpareKeyOutcome rotation{SpareKeyState::STALE, {}, "od3.status.rotation_required.body"};
  EXPECT_EQ(action_copy_key(rotation, SpareKeyAction::ON), "od3.status.rotation_required.update.action");
  EXPECT_EQ(action_copy_key(rotation, SpareKeyAction::OFF), "od3.revoke.confirm.accept");
  EXPECT_EQ(action_copy_key(absent_outcome(0, true), SpareKeyAction::ON), "od3.doorman.accept");
}

}  // namespace
}  // namespace elvarin::custody
