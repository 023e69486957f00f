// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/enrolment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "api/client_test_support.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/json/json.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/ed25519.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/enrolment_keys.h"
#include "custody/enrolment_transport.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "security/secure_random.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::KeyStore;
using test_support::fake_backend::Times;

constexpr double kNow = 1767225600.0;
const std::string kUserKeyPath = "/v1/keys/user";

// The service over the real custody store (an in-memory vault that can be
// locked) and the key routes of a running fake backend, signed in as its
// seeded account.
class EnrolmentTest : public api::BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    client = std::make_shared<api::ElvarinClient>(options());
    pipeline = std::make_unique<api::KeyClientPipeline>(client);
    routes = std::make_unique<api::KeyRoutes>(*pipeline);
    transport = std::make_unique<KeyRoutesEnrolmentTransport>(*routes, account);
    CustodyStore::Options store_options;
    store_options.active_account = [this] { return std::optional<std::string>(account); };
    store_options.checkpoints_folder = temp.path() / "checkpoints";
    store_options.wall_clock = [] { return kNow + 1; };
    store = std::make_unique<CustodyStore>(vault, std::move(store_options));
    service = std::make_unique<EnrolmentService>(
        *store, crypto::default_recovery_codec(), *transport,
        [this] { return boundary_shift ? std::optional(client->credential_boundary() + 1) : client_boundary(); },
        [] { return kNow; });
  }

  std::optional<std::uint64_t> client_boundary() const { return client->credential_boundary(); }

  PendingEnrolment prepared() {
    PrepareResult result = service->prepare(account);
    if (const auto* outcome = std::get_if<EnrolmentOutcome>(&result)) {
      ADD_FAILURE() << "prepare answered " << *outcome;
      throw std::runtime_error("no pending enrolment");
    }
    return std::move(std::get<PendingEnrolment>(result));
  }
  std::optional<CustodyRecord> live() { return store->read_record(account, CustodyPurpose::RECOVERY); }
  std::optional<Value> server_key() {
    return backend.keys().with([&](KeyStore::Data& data) { return data.accounts[account].user_key; });
  }
  void set_server_key(Value key) {
    backend.keys().with([&](KeyStore::Data& data) { data.accounts[account].user_key = std::move(key); });
  }
  std::size_t posts() const { return backend.requests_to("POST", kUserKeyPath).size(); }
  // Registers this device's key and leaves custody PENDING (the read after
  // the registration fails once).
  void register_without_verifying(const PendingEnrolment& pending) {
    backend.fail("GET", kUserKeyPath, Fault::dropped_connection(), Times::kAlways);
    ASSERT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::RETRY);
    backend.clear_faults();
    ASSERT_TRUE(server_key());
  }

  std::string account = test_support::fake_backend::AccountStore::kSeededId;
  test_support::TempDir temp;
  std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
  std::shared_ptr<api::ElvarinClient> client;
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::unique_ptr<KeyRoutesEnrolmentTransport> transport;
  std::unique_ptr<CustodyStore> store;
  std::unique_ptr<EnrolmentService> service;
  bool boundary_shift = false;
};

TEST_F(EnrolmentTest, PreparedWordsConfirmIntoVerifiedFullCustody) {
  const PendingEnrolment first = prepared();
  const PendingEnrolment again = prepared();
  EXPECT_EQ(again.key_id(), first.key_id());
  EXPECT_TRUE(again.words() == first.words());
  EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
  EXPECT_EQ(posts(), 0u);

  ASSERT_EQ(service->confirm(first, first.words().text()), EnrolmentOutcome::FULL);

  const CustodyRecord full = *live();
  EXPECT_EQ(full.metadata().state, CustodyState::FULL);
  EXPECT_EQ(full.metadata().captured_rrev, 1);
  EXPECT_EQ(full.key_id(), first.key_id());
  // The server holds exactly the registration: public keys of this device's
  // private keys and the blob that the words open.
  const auto sent = backend.requests_to("POST", kUserKeyPath);
  ASSERT_EQ(sent.size(), 1u);
  const Value body = Value::parse(sent[0].body);
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body.at("key_id"), first.key_id());
  const crypto::CustodyMaterial material = *full.custody_material(CustodyPurpose::RECOVERY);
  EXPECT_EQ(body.at("public_key"), crypto::encode_base64url(x25519_public_key(material.uk.bytes())));
  EXPECT_EQ(body.at("uak_public_key"), crypto::encode_base64url(crypto::ed25519_public_key(material.uak.bytes())));
  EXPECT_EQ(crypto::canonical_recovery_blob(body.at("wrapped_private_key")), *full.canonical_registration_blob());
  EXPECT_EQ(full.metadata().captured_blob_digest, crypto::recovery_blob_digest(body.at("wrapped_private_key")));

  // Custody is full now: no second enrolment over it.
  const PrepareResult over_full = service->prepare(account);
  EXPECT_EQ(std::get<EnrolmentOutcome>(over_full), EnrolmentOutcome::LOCAL_CUSTODY_PRESENT);
}

TEST_F(EnrolmentTest, X25519PublicKeyMatchesTheRfc7748Vector) {
  // RFC 7748 section 6.1, Alice's key pair.
  const auto bytes = [](std::string_view hex) {
    std::vector<std::byte> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
  };
  const auto public_key = x25519_public_key(bytes("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  EXPECT_EQ(core::lowercase_hex(public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

struct TypedWords {
  const char* name;
  std::function<std::optional<std::string>(const std::string& words)> typed;
  EnrolmentOutcome expected;
};

void PrintTo(const TypedWords& param, std::ostream* out) { *out << param.name; }

class TypedWordsTest : public EnrolmentTest, public ::testing::WithParamInterface<TypedWords> {};

TEST_P(TypedWordsTest, WordsThatDoNotConfirmLeavePendingCustodyAndSendNothing) {
  const PendingEnrolment pending = prepared();
  const CustodyRecord before = *live();
  const std::string words(pending.words().text());
  EXPECT_EQ(service->confirm(pending, GetParam().typed(words)), GetParam().expected);
  EXPECT_TRUE(*live() == before);
  EXPECT_EQ(posts(), 0u);
  // The same handle still confirms.
  EXPECT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::FULL);
}

std::string without_last_word(const std::string& words) { return words.substr(0, words.rfind(' ')); }

INSTANTIATE_TEST_SUITE_P(
    Typed, TypedWordsTest,
    ::testing::Values(
        TypedWords{"cancelled", [](const std::string&) { return std::optional<std::string>(); },
                   EnrolmentOutcome::CONFIRMATION_CANCELLED},
        TypedWords{"eleven_words", [](const std::string& w) { return std::optional(without_last_word(w)); },
                   EnrolmentOutcome::CONFIRMATION_FAILED},
        TypedWords{"thirteen_words", [](const std::string& w) { return std::optional(w + " abandon"); },
                   EnrolmentOutcome::CONFIRMATION_FAILED},
        TypedWords{"bad_checksum",
                   [](const std::string& w) {
                     // A last word of the list whose checksum bits do not match.
                     const std::string stem = without_last_word(w);
                     for (const char* last : {"zoo", "wrong", "abandon", "ability", "able", "about", "above"}) {
                       const std::string typed = stem + " " + last;
                       try {
                         crypto::default_recovery_codec().decode_words(typed);
                       } catch (const crypto::RecoverySecretError&) {
                         return std::optional(typed);
                       }
                     }
                     return std::optional<std::string>();
                   },
                   EnrolmentOutcome::CONFIRMATION_FAILED},
        TypedWords{"another_secret",
                   [](const std::string&) {
                     const security::SecureBytes other = security::random_secret(16);
                     return std::optional(
                         std::string(crypto::default_recovery_codec().encode_words(other.bytes()).text()));
                   },
                   EnrolmentOutcome::CONFIRMATION_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  std::function<Fault()> fault;
  EnrolmentOutcome expected;
};

void PrintTo(const Refusal& param, std::ostream* out) { *out << param.name; }

class RegistrationRefusalTest : public EnrolmentTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RegistrationRefusalTest, RefusedRegistrationKeepsPendingCustodyForTheNextConfirmation) {
  const PendingEnrolment pending = prepared();
  const CustodyRecord before = *live();
  backend.fail("POST", kUserKeyPath, GetParam().fault(), Times::kAlways);
  EXPECT_EQ(service->confirm(pending, pending.words().text()), GetParam().expected);
  EXPECT_TRUE(*live() == before);
  backend.clear_faults();
  EXPECT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::FULL);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RegistrationRefusalTest,
    ::testing::Values(
        Refusal{"too_many_requests", [] { return Fault::problem(429, "rate_limited"); }, EnrolmentOutcome::RETRY},
        Refusal{"unavailable", [] { return Fault::problem(503, "unavailable"); }, EnrolmentOutcome::RETRY},
        Refusal{"dropped_connection", [] { return Fault::dropped_connection(); }, EnrolmentOutcome::RETRY},
        Refusal{"bad_request", [] { return Fault::problem(400, "bad_request"); },
                EnrolmentOutcome::REGISTRATION_REFUSED},
        Refusal{"forbidden", [] { return Fault::problem(403, "forbidden"); }, EnrolmentOutcome::REGISTRATION_REFUSED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnrolmentTest, KeyExistsWithThisDevicesKeyIsVerifiedAndPromoted) {
  const PendingEnrolment pending = prepared();
  register_without_verifying(pending);
  EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
  // The second registration meets "key_exists"; the canonical record is ours.
  EXPECT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::FULL);
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(live()->metadata().state, CustodyState::FULL);
}

struct ServerRecord {
  const char* name;
  // Changes this device's registered record as the server answers it.
  std::function<void(Value& key, const CustodyRecord& pending)> change;
  EnrolmentOutcome expected;
};

void PrintTo(const ServerRecord& param, std::ostream* out) { *out << param.name; }

class CanonicalRecordTest : public EnrolmentTest, public ::testing::WithParamInterface<ServerRecord> {};

TEST_P(CanonicalRecordTest, OnlyTheCanonicalRecordOfThisDevicesKeyPromotes) {
  const PendingEnrolment pending = prepared();
  register_without_verifying(pending);
  const CustodyRecord before = *live();
  Value key = *server_key();
  GetParam().change(key, before);
  set_server_key(std::move(key));
  EXPECT_EQ(service->confirm(pending, pending.words().text()), GetParam().expected);
  EXPECT_TRUE(*live() == before);
}

Value rewrapped(const CustodyRecord& record, const std::string& account, const std::string& key_id,
                std::optional<std::int64_t> rrev, bool other_secret) {
  const crypto::CustodyMaterial material = *record.custody_material(CustodyPurpose::RECOVERY);
  const security::SecureBytes rk =
      other_secret ? security::random_secret(16) : *record.recovery_secret(CustodyPurpose::RECOVERY);
  const Value trusted = {{"acct", account}, {"kid", key_id}, {"user", account}};
  return crypto::wrap_recovery_blob(material.uk.bytes(), material.uak.bytes(), rk.bytes(), trusted,
                                    rrev.value_or(crypto::REGISTRATION_REVISION));
}

const std::string kSeeded = test_support::fake_backend::AccountStore::kSeededId;

INSTANTIATE_TEST_SUITE_P(
    Records, CanonicalRecordTest,
    ::testing::Values(
        ServerRecord{"other_key_id",
                     [](Value& key, const CustodyRecord& record) {
                       const std::string other = core::uuid7();
                       key["key_id"] = other;
                       key["wrapped_private_key"] = rewrapped(record, kSeeded, other, std::nullopt, false);
                     },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        ServerRecord{"other_public_key",
                     [](Value& key, const CustodyRecord&) {
                       key["public_key"] = crypto::encode_base64url(security::random_bytes(32));
                     },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        ServerRecord{"other_uak_public_key",
                     [](Value& key, const CustodyRecord&) {
                       key["uak_public_key"] = crypto::encode_base64url(security::random_bytes(32));
                     },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        ServerRecord{"blob_of_other_words",
                     [](Value& key, const CustodyRecord& record) {
                       key["wrapped_private_key"] = rewrapped(record, kSeeded, *record.key_id(), std::nullopt, true);
                     },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        ServerRecord{"revision_below_captured",
                     [](Value& key, const CustodyRecord& record) {
                       key["wrapped_private_key"] = rewrapped(record, kSeeded, *record.key_id(), 0, false);
                     },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        ServerRecord{"other_user_id", [](Value& key, const CustodyRecord&) { key["user_id"] = core::uuid7(); },
                     EnrolmentOutcome::CANONICAL_MISMATCH},
        // Answers of the wrong shape fail the read: try again later.
        ServerRecord{"uak_public_key_31_bytes",
                     [](Value& key, const CustodyRecord&) {
                       key["uak_public_key"] = crypto::encode_base64url(security::random_bytes(31));
                     },
                     EnrolmentOutcome::RETRY},
        ServerRecord{
            "public_key_padded",
            [](Value& key, const CustodyRecord&) { key["public_key"] = key["public_key"].get<std::string>() + "="; },
            EnrolmentOutcome::RETRY},
        ServerRecord{"key_id_not_text", [](Value& key, const CustodyRecord&) { key["key_id"] = 7; },
                     EnrolmentOutcome::RETRY},
        ServerRecord{"uak_public_key_missing", [](Value& key, const CustodyRecord&) { key.erase("uak_public_key"); },
                     EnrolmentOutcome::RETRY}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnrolmentTest, HandleFromAnotherSessionSendsNothing) {
  const PendingEnrolment pending = prepared();
  boundary_shift = true;
  EXPECT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::BOUNDARY_CHANGED);
  EXPECT_EQ(backend.requests_to("POST", kUserKeyPath).size() + backend.requests_to("GET", kUserKeyPath).size(), 0u);
  EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
}

TEST_F(EnrolmentTest, PresentCustodyIsNeverReplaced) {
  struct Case {
    const char* name;
    CustodyState state;
    EnrolmentOutcome prepare;
    EnrolmentOutcome create_only;
  };
  for (const Case& c :
       {Case{"uk_only", CustodyState::UK_ONLY, EnrolmentOutcome::LOCAL_CUSTODY_PRESENT,
             EnrolmentOutcome::LOCAL_CUSTODY_PRESENT},
        Case{"none", CustodyState::NONE, EnrolmentOutcome::FULL, EnrolmentOutcome::LOCAL_CUSTODY_PRESENT}}) {
    SCOPED_TRACE(c.name);
    store->clear_custody(account);
    CustodyRecordFields fields;
    fields.account_id = account;
    fields.state = c.state;
    fields.captured_at = kNow - 10;
    if (c.state == CustodyState::UK_ONLY) {
      fields.uk_private = uk();
      fields.uak_seed = uak();
    }
    store->save(CustodyRecord::make(std::move(fields)));
    const CustodyRecord before = *live();
    const int writes = vault->counts().writes;

    const PrepareResult created = service->create_only(account);
    ASSERT_TRUE(std::holds_alternative<EnrolmentOutcome>(created));
    EXPECT_EQ(std::get<EnrolmentOutcome>(created), c.create_only);
    EXPECT_EQ(vault->counts().writes, writes);

    const PrepareResult result = service->prepare(account);
    if (c.prepare == EnrolmentOutcome::LOCAL_CUSTODY_PRESENT) {
      ASSERT_TRUE(std::holds_alternative<EnrolmentOutcome>(result));
      EXPECT_EQ(std::get<EnrolmentOutcome>(result), c.prepare);
      EXPECT_EQ(vault->counts().writes, writes);
      EXPECT_TRUE(*live() == before);
    } else {
      ASSERT_TRUE(std::holds_alternative<PendingEnrolment>(result));
      EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
    }
  }
}

TEST_F(EnrolmentTest, StagedEnrolmentIsResumedWithTheSameWords) {
  // The first preparation stops right after staging.
  CustodyStore::Options options;
  options.active_account = [this] { return std::optional<std::string>(account); };
  options.checkpoints_folder = temp.path() / "checkpoints";
  options.crash_point = [](std::string_view step) {
    if (step == "promotion.prepared") throw std::runtime_error("stopped");
  };
  CustodyStore stopping(vault, std::move(options));
  EnrolmentService first(stopping, crypto::default_recovery_codec(), *transport, [this] { return client_boundary(); });
  EXPECT_EQ(std::get<EnrolmentOutcome>(first.prepare(account)), EnrolmentOutcome::STORAGE_FAILURE);
  const std::optional<CustodyRecord> staged = store->read_staged_record(account, CustodyPurpose::RECOVERY);
  ASSERT_TRUE(staged);
  ASSERT_FALSE(live());

  const PendingEnrolment pending = prepared();
  EXPECT_EQ(pending.key_id(), staged->key_id());
  const security::SecureBytes words =
      crypto::default_recovery_codec().encode_words(staged->recovery_secret(CustodyPurpose::RECOVERY)->bytes());
  EXPECT_TRUE(pending.words() == words);
}

TEST_F(EnrolmentTest, RevealHandsOutTheWordsOnlyAfterReauthentication) {
  const PendingEnrolment pending = prepared();
  const int reads = vault->counts().reads;
  EXPECT_EQ(std::get<RevealOutcome>(service->reveal_existing(account, false)), RevealOutcome::UNAVAILABLE);
  EXPECT_EQ(vault->counts().reads, reads);

  // PENDING: a handle the confirmation continues from.
  RevealResult revealed = service->reveal_existing(account, true);
  ASSERT_TRUE(std::holds_alternative<PendingEnrolment>(revealed));
  const PendingEnrolment& resumed = std::get<PendingEnrolment>(revealed);
  EXPECT_TRUE(resumed.words() == pending.words());
  ASSERT_EQ(service->confirm(resumed, resumed.words().text()), EnrolmentOutcome::FULL);

  // FULL: the words while the server's blob is the one they open.
  revealed = service->reveal_existing(account, true);
  ASSERT_TRUE(std::holds_alternative<RevealedFull>(revealed));
  EXPECT_TRUE(std::get<RevealedFull>(revealed).words == pending.words());
  EXPECT_EQ(std::get<RevealedFull>(revealed).key_id, pending.key_id());

  backend.fail("GET", kUserKeyPath, Fault::dropped_connection(), Times::kAlways);
  EXPECT_EQ(std::get<RevealOutcome>(service->reveal_existing(account, true)), RevealOutcome::TRANSPORT_FAILURE);
  backend.clear_faults();

  // The words changed on another device: the server blob is not ours.
  Value key = *server_key();
  key["wrapped_private_key"] = rewrapped(*live(), account, pending.key_id(), 2, true);
  set_server_key(std::move(key));
  EXPECT_EQ(std::get<RevealOutcome>(service->reveal_existing(account, true)), RevealOutcome::UNAVAILABLE);

  backend.keys().with([&](KeyStore::Data& data) { data.accounts[account].user_key.reset(); });
  EXPECT_EQ(std::get<RevealOutcome>(service->reveal_existing(account, true)), RevealOutcome::UNAVAILABLE);
}

TEST_F(EnrolmentTest, LockedVaultIsReportedPerOperation) {
  const PendingEnrolment pending = prepared();
  vault->fail_reads(std::make_exception_ptr(security::KeyVaultInteractionRequired()));
  EXPECT_EQ(std::get<EnrolmentOutcome>(service->prepare(account)), EnrolmentOutcome::VAULT_LOCKED);
  EXPECT_EQ(service->confirm(pending, pending.words().text()), EnrolmentOutcome::VAULT_LOCKED);
  EXPECT_EQ(std::get<RevealOutcome>(service->reveal_existing(account, true)), RevealOutcome::LOCAL_FAILURE);
  vault->heal();
  EXPECT_EQ(live()->metadata().state, CustodyState::PENDING);
}

TEST_F(EnrolmentTest, RecordsPrintOnlyTheirPlaceholders) {
  const PendingEnrolment pending = prepared();
  std::ostringstream printed;
  printed << pending << RegistrationRequest{} << CanonicalUserKey{};
  EXPECT_EQ(printed.str(), "PendingEnrolment(redacted)RegistrationRequest(redacted)CanonicalUserKey(redacted)");
  EXPECT_EQ(testing::PrintToString(RevealedFull{account, pending.key_id(), pending.words().clone()}),
            "RevealedFull(redacted)");
}

}  // namespace
}  // namespace elvarin::custody
