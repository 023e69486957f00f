// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The account-bound content reads against the fake backend: the custody
// context of plaintext and sealed accounts, the key lookup and its
// failures, the custody refusals, the account fence around each request,
// the decoding of sealed bodies, and the cleanup pass over the reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "api/sealed_content_fixture.h"
#include "api_errors/problem_errors.h"
#include "core/diagnostics/runtime_logging.h"
#include "custody/custody_error.h"
#include "custody/custody_fixtures.h"
#include "sealing/content_mode_provider.h"
#include "security/in_memory_vault.h"
#include "storage/cleanup_queue.h"
#include "support/fake_backend/route_types.h"
#include "support/fake_backend/sealed_content_routes.h"
#include "support/temp_dir.h"
#include "sync/classify.h"
#include "sync/content_cleanup_backend.h"
#include "sync/production_content_reads.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

using custody::CustodyError;
using custody::CustodyFailure;
using custody::CustodyPurpose;
using custody::CustodyRecord;
using custody::CustodyRecordFields;
using test_support::raised;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

CustodyRecord record_of(const std::string& account, CustodyRecordFields fields) {
  fields.account_id = account;
  return CustodyRecord::make(std::move(fields));
}

// A custody store stand-in: answers what `answer` gives and counts reads.
class ScriptedCustody final : public CustodyRecordSource {
 public:
  std::optional<CustodyRecord> read_record(std::string_view, CustodyPurpose) override {
    ++reads;
    return answer ? answer() : std::nullopt;
  }
  std::function<std::optional<CustodyRecord>()> answer;
  int reads = 0;
};

class ContentReadsTest : public api::SealedContentTest {
 protected:
  void SetUp() override {
    api::SealedContentTest::SetUp();
    core::diagnostics::reset_runtime_logging_for_tests();
    core::diagnostics::RuntimeLogOptions logging;
    logging.folder = temp.path() / "logs";
    logging.app_version = "1.0.0";
    ASSERT_TRUE(core::diagnostics::configure_runtime_logging(logging));
  }
  void TearDown() override {
    core::diagnostics::reset_runtime_logging_for_tests();
    api::SealedContentTest::TearDown();
  }

  // Records of the account: full with key identity by default.
  CustodyRecord record(CustodyRecordFields fields = custody::identity_fields()) const {
    return record_of(account, std::move(fields));
  }
  CustodyRecord keyless() const { return record(custody::full_fields()); }

  std::unique_ptr<custody::CustodyStore> open_store() {
    custody::CustodyStore::Options options;
    options.active_account = [account = account] { return std::optional<std::string>(account); };
    options.checkpoints_folder = temp.path() / "checkpoints";
    return std::make_unique<custody::CustodyStore>(vault, std::move(options));
  }
  // The custody store over this test's vault, opened by the reads on first need.
  std::shared_ptr<CustodyRecordSource> real_custody() {
    return std::make_shared<CustodyStoreRecords>([this] { return open_store(); });
  }

  ProductionContentReads reads(std::shared_ptr<CustodyRecordSource> source, bool bound = true) {
    ContentReadsOptions options;
    if (bound) options.account_id = account;
    options.latch = &mode_latch;
    options.custody = source ? std::move(source) : custody;
    return ProductionContentReads(*api, std::move(options));
  }
  ProductionContentReads reads() { return reads(nullptr); }

  void settle(std::string_view mode) {
    const core::json::Value body{{"account_id", account}, {"content_mode", mode}, {"sealing_enabled", true}};
    mode_latch.refresh(account, [body](const std::string&) { return body; });
  }
  void register_key(std::string_view id) {
    const core::json::Value key{{"key_id", id},
                                {"public_key", "cHVibGlj"},
                                {"recovery_revision", 1},
                                {"wrapped_private_key", core::json::Value::object()}};
    backend.keys().with([&](auto& data) { data.accounts[account].user_key = key; });
  }
  // An untouched server meeting of the account, as a recording leaves it.
  void insert_shell(const std::string& id, core::json::Value extra = core::json::Value::object()) {
    core::json::Value shell{{"id", id},
                            {"title", nullptr},
                            {"started_at", "2026-01-01T09:00:00Z"},
                            {"created_at", "2026-01-01T09:00:00Z"},
                            {"updated_at", "2026-01-01T09:00:00Z"},
                            {"source", "manual"},
                            {"transcript_status", "failed"},
                            {"notes_status", "none"}};
    for (const auto& [name, value] : extra.items()) shell[name] = value;
    // The fixture's meeting is already stored: it becomes the shell.
    if (!backend.state().meetings().insert(account, shell)) backend.state().meetings().update(account, id, shell);
  }
  std::size_t lookups() const { return backend.requests_to("GET", "/v1/keys/user").size(); }
  std::size_t reads_of(std::string_view obj) const {
    return backend.requests_to("GET", "/v1/meetings/" + meeting + "/" + std::string(obj)).size();
  }
  // Seals `document` as the meeting's `obj` under the record, as a write would.
  void seal(std::string_view obj, std::string_view document, const CustodyRecord& held) {
    sealing::SealedContentLatchAdapter port(mode_latch);
    api::SealedContentClient writer(*api, port, account, true);
    writer.write_sealed_content(obj, meeting, bytes_of(document), 0,
                                sealing::sealed_custody(held, CustodyPurpose::RECOVERY), *held.key_id());
  }

  std::vector<nlohmann::ordered_json> events(std::string_view name) const {
    std::vector<nlohmann::ordered_json> found;
    std::ifstream in(temp.path() / "logs" / "desktop-runtime.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto record = nlohmann::ordered_json::parse(line);
      if (record.value("event", "") == name) found.push_back(std::move(record));
    }
    return found;
  }

  test_support::TempDir temp;
  sealing::AccountModeLatch mode_latch{temp.path() / "Elvarin.AccountMode"};
  std::shared_ptr<security::InMemoryVault> vault = std::make_shared<security::InMemoryVault>();
  std::shared_ptr<ScriptedCustody> custody = std::make_shared<ScriptedCustody>();
};

TEST_F(ContentReadsTest, APlaintextAccountReadsWithoutCustodyOrKey) {
  backend.state().content().put_transcript(
      account, meeting, core::json::Value{{"representation", "plaintext"}, {"status", "final"}, {"language", "en"}});
  ProductionContentReads reader = reads();

  const SealedReadContext context = reader.context(meeting);
  EXPECT_FALSE(context.record.has_value());
  EXPECT_EQ(context.purpose, CustodyPurpose::RECOVERY);
  EXPECT_EQ(core::json::dump(context.trusted, core::json::compact_utf8()),
            R"({"acct":")" + account + R"(","id":")" + meeting + R"(","own":"personal","gen":0,"mke":0})");
  EXPECT_EQ(context.credential_boundary, api->credential_boundary());

  const api::RemoteTranscript transcript = reader.transcript(meeting);
  EXPECT_EQ(transcript.status, "final");
  EXPECT_EQ(custody->reads, 0);
  EXPECT_EQ(lookups(), 0u);
}

TEST_F(ContentReadsTest, ASealedMeetingReadsEndToEndThroughTheCustodyStore) {
  const CustodyRecord held = record();
  open_store()->save(held);
  settle("sealed");
  seal("transcript",
       R"({"status":"final","language":"en","segments":[{"speaker":"You","start":0,"end":1,"text":"Hi"}]})", held);
  seal("notes",
       R"({"notes":{"title":"Weekly","summary":"","key_points":["a"],"action_items":[],"decisions":[],)"
       R"("questions_and_answers":[],"follow_ups":[],"participants":["You"]},)"
       R"("model":"m1","generated_at":"2026-01-01T00:00:00Z"})",
       held);
  ProductionContentReads reader = reads(real_custody());

  const SealedReadContext context = reader.context(meeting);
  ASSERT_TRUE(context.record.has_value());
  EXPECT_EQ(context.trusted.at("uk_kid"), custody::kKeyId);

  const api::RemoteTranscript transcript = reader.transcript(meeting);
  EXPECT_EQ(transcript.status, "final");
  ASSERT_EQ(transcript.segments().size(), 1u);
  EXPECT_EQ(transcript.segments()[0].text, "Hi");
  EXPECT_EQ(reader.notes(meeting).model, "m1");
  EXPECT_EQ(lookups(), 0u) << "the record's own key id is used";
}

// How one key lookup of a keyless record ends.
struct LookupCase {
  const char* name;
  std::optional<Fault> fault;  // none: the registered key answers
  std::optional<std::string> reason;
  std::string cause;
  std::optional<std::int64_t> status;
  std::optional<std::string> api_code;
  std::string error_class;
  FailureCategory category;
};

TEST_F(ContentReadsTest, AKeylessRecordLooksTheKeyUpOncePerContext) {
  const std::string server_key = core::uuid7();
  register_key(server_key);
  custody->answer = [this] { return keyless(); };
  settle("sealing");
  const std::vector<LookupCase> cases = {
      {"registered", std::nullopt, std::nullopt, "", std::nullopt, std::nullopt, "", FailureCategory::kOther},
      {"unavailable", Fault::problem(503, "internal"), "key_lookup_failed", "api_error", 503, "internal", "other",
       FailureCategory::kServerRefused},
      {"unregistered", Fault::problem(404, "key_not_registered"), "key_lookup_failed", "api_error", 404,
       "key_not_registered", "other", FailureCategory::kServerRefused},
      {"no key id",
       Fault::respond(json_response(200, core::json::Value{{"public_key", "cHVibGlj"},
                                                           {"recovery_revision", 1},
                                                           {"wrapped_private_key", core::json::Value::object()}})),
       "key_lookup_failed", "malformed_response", std::nullopt, std::nullopt, "ValueError",
       FailureCategory::kServerRefused},
      {"blank key id",
       Fault::respond(json_response(200, core::json::Value{{"key_id", "  "},
                                                           {"public_key", "cHVibGlj"},
                                                           {"recovery_revision", 1},
                                                           {"wrapped_private_key", core::json::Value::object()}})),
       "key_identity_absent", "none", std::nullopt, std::nullopt, "", FailureCategory::kServerRefused},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_faults();
    backend.clear_requests();
    if (c.fault) backend.fail("GET", "/v1/keys/user", *c.fault);
    const std::size_t logged = events("journal.read_failed").size();
    ProductionContentReads reader = reads();

    if (!c.reason) {
      EXPECT_EQ(reader.context(meeting).trusted.at("uk_kid"), server_key);
      EXPECT_EQ(lookups(), 1u);
      continue;
    }
    const auto refusal = raised<api::SealedDeclarationRefusal>([&] { reader.context(meeting); });
    ASSERT_TRUE(refusal.has_value());
    EXPECT_STREQ(refusal->what(), kKeyIdentityUnavailable.data());
    EXPECT_EQ(lookups(), 1u);
    const SyncFailureInfo info = classify(*refusal, SyncStage::kTranscript);
    EXPECT_EQ(info.stage, SyncStage::kKeyIdentity);
    EXPECT_EQ(info.reason, *c.reason);
    EXPECT_EQ(info.category, c.category);
    EXPECT_EQ(info.cause, c.cause);
    EXPECT_EQ(info.http_status, c.status);
    EXPECT_EQ(info.api_code, c.api_code);
    const auto failures = events("journal.read_failed");
    if (c.error_class.empty()) {
      EXPECT_EQ(failures.size(), logged) << "nothing failed to log";
    } else {
      ASSERT_EQ(failures.size(), logged + 1);
      EXPECT_EQ(failures.back()["error_class"], c.error_class);
      EXPECT_EQ(failures.back()["stage"], "read");
      EXPECT_EQ(failures.back()["state"], "sealed");
    }
  }
}

TEST_F(ContentReadsTest, AWriteContextOfAKeylessRecordAsksForAnIdentityRefreshWithoutALookup) {
  register_key(core::uuid7());
  custody->answer = [this] { return keyless(); };
  settle("sealed");
  ProductionContentReads reader = reads();
  const auto refusal = raised<KeyIdentityUnbound>([&] { reader.context(meeting, true); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->reason(), "key_identity_unbound");
  EXPECT_EQ(refusal->stage(), SyncStage::kKeyIdentity);
  EXPECT_STREQ(refusal->what(), kKeyIdentityUnavailable.data());
  ASSERT_NE(sync_diag_tag(*refusal), nullptr);
  EXPECT_EQ(sync_diag_tag(*refusal)->reason, "other") << "outside the closed reasons";
  EXPECT_EQ(classify(*refusal).stage, SyncStage::kKeyIdentity);
  EXPECT_EQ(lookups(), 0u);
}

struct CustodyCase {
  const char* name;
  std::function<std::optional<CustodyRecord>(const std::string& account)> answer;
  std::string reason;
};

TEST_F(ContentReadsTest, EveryCustodyFaultIsRefusedAtTheCustodyStageWithItsReason) {
  settle("sealed");
  const auto fields_with = [](std::function<void(CustodyRecordFields&)> change) {
    return [change](const std::string& account) {
      CustodyRecordFields fields = custody::identity_fields();
      change(fields);
      return std::optional<CustodyRecord>(record_of(account, std::move(fields)));
    };
  };
  const std::vector<CustodyCase> cases = {
      {"promotion pending",
       [](const std::string&) -> std::optional<CustodyRecord> { throw CustodyError(CustodyFailure::RECORD_CHANGED); },
       "custody_pending_promotion"},
      {"vault locked",
       [](const std::string&) -> std::optional<CustodyRecord> { throw CustodyError(CustodyFailure::LOCKED); },
       "custody_locked"},
      {"no record", [](const std::string&) { return std::optional<CustodyRecord>(); }, "custody_record_absent"},
      {"another account",
       [](const std::string&) {
         CustodyRecordFields fields = custody::identity_fields();
         fields.account_id = custody::kOtherAccount;
         return std::optional<CustodyRecord>(CustodyRecord::make(std::move(fields)));
       },
       "custody_account_mismatch"},
      {"recovery secret alone", fields_with([](CustodyRecordFields& fields) {
         fields = custody::full_fields();
         fields.uk_private.reset();
         fields.uak_seed.reset();
       }),
       "custody_material_absent"},
      {"tombstone", fields_with([](CustodyRecordFields& fields) { fields.tombstone = true; }), "custody_tombstone"},
      {"ambiguous", fields_with([](CustodyRecordFields& fields) {
         fields.ambiguity_marker = custody::PendingPromote(custody::kSession, custody::kDigestA);
       }),
       "custody_ambiguous"},
  };
  for (const CustodyCase& c : cases) {
    SCOPED_TRACE(c.name);
    custody->answer = [&] { return c.answer(account); };
    ProductionContentReads reader = reads();
    std::exception_ptr failure;
    try {
      reader.read_transcript(meeting);
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const SyncFailureInfo info = classify(failure, SyncStage::kTranscript);
    EXPECT_EQ(info.stage, SyncStage::kCustody);
    EXPECT_EQ(info.reason, c.reason);
    EXPECT_EQ(info.category, FailureCategory::kCustody);
    EXPECT_EQ(reads_of("transcript"), 0u) << "nothing is asked of the server";
  }
  EXPECT_EQ(lookups(), 0u);
}

TEST_F(ContentReadsTest, ACustodyStoreFailureKeepsItsOwnType) {
  settle("sealed");
  custody->answer = []() -> std::optional<CustodyRecord> { throw CustodyError(CustodyFailure::RECORD_CHANGED); };
  ProductionContentReads reader = reads();
  const auto error = raised<CustodyError>([&] { reader.context(meeting); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), CustodyFailure::RECORD_CHANGED);
}

TEST_F(ContentReadsTest, AReaderWithoutAnAccountBindsTheFirstAnswerOfMe) {
  ProductionContentReads reader = reads(nullptr, false);
  EXPECT_FALSE(reader.account_id().has_value());
  reader.context(meeting);
  reader.context(meeting);
  EXPECT_EQ(reader.account_id(), account);
  EXPECT_EQ(backend.requests_to("GET", "/v1/me").size(), 1u);
}

TEST_F(ContentReadsTest, ADamagedLatchRefusesBeforeCustodyIsRead) {
  std::filesystem::create_directories(mode_latch.directory());
  std::ofstream(mode_latch.directory() / (account + ".json")) << "damaged";
  ProductionContentReads reader = reads();
  const auto refusal = raised<sealing::IntegrityRefusal>([&] { reader.context(meeting); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->reason(), sealing::IntegrityReason::CORRUPT_LATCH);
  EXPECT_EQ(custody->reads, 0);
}

// A sealed refusal the reads meet reaches the window's provider as well as
// the latch: its answer rises to sealing at once, and the plaintext
// confirmation is revoked, before any content-mode read says so.
TEST_F(ContentReadsTest, ASealedRefusalOfAReadRaisesTheProvidersAnswer) {
  for (const std::string obj : {"transcript", "notes"}) {
    SCOPED_TRACE(obj);
    sealing::AccountModeLatch latch(temp.path() / ("latch-" + obj));
    const core::json::Value plaintext{
        {"account_id", account}, {"content_mode", "plaintext"}, {"sealing_enabled", true}};
    latch.refresh(account, [plaintext](const std::string&) { return plaintext; });
    std::vector<std::pair<std::optional<std::string>, bool>> notices;
    sealing::ContentModeProviderOptions provider_options;
    provider_options.account_provider = [this]() -> std::optional<std::string> { return account; };
    provider_options.latch = &latch;
    provider_options.transport_confirmation_observer =
        [&notices](const std::optional<std::string>& id, bool confirmed) { notices.emplace_back(id, confirmed); };
    const auto provider = std::make_shared<sealing::ContentModeProvider>(std::move(provider_options));
    ASSERT_EQ(provider->answer().mode, sealing::ContentMode::PLAINTEXT);
    notices.clear();

    ContentReadsOptions options;
    options.account_id = account;
    options.latch = &latch;
    options.custody = custody;
    options.provider = provider;
    ProductionContentReads reader(*api, std::move(options));
    backend.fail("GET", "/v1/meetings/{id}/" + obj,
                 Fault::respond(test_support::fake_backend::sealed_refusal("representation_conflict")));
    EXPECT_ANY_THROW(obj == "notes" ? reader.read_notes(meeting) : reader.read_transcript(meeting));

    EXPECT_EQ(provider->answer(), (sealing::ContentModeAnswer{account, sealing::ContentMode::SEALING}));
    EXPECT_NE(std::find(notices.begin(), notices.end(), std::pair{std::optional<std::string>(account), false}),
              notices.end());
  }
}

// The account changes while the reads work: each change meets a fence and
// the stale-session error, never an answer of the older account.
TEST_F(ContentReadsTest, AnAccountSwitchFailsTheNextFence) {
  backend.state().content().put_transcript(account, meeting,
                                           core::json::Value{{"representation", "plaintext"}, {"status", "final"}});
  const auto switch_account = [this] { api->coordinator()->clear_session(*BackendClientTest::store); };

  {
    SCOPED_TRACE("before the request");
    ProductionContentReads reader = reads();
    switch_account();
    const auto stale = raised<api::UnauthorizedError>([&] { reader.read_transcript(meeting); });
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(stale->status(), 401);
    EXPECT_EQ(reads_of("transcript"), 0u);
  }
  BackendClientTest::store->save(seeded_pair());
  {
    SCOPED_TRACE("while the transcript is read");
    ProductionContentReads reader = reads();
    backend.route("GET", "/v1/meetings/{id}/transcript", [&](const auto&) {
      switch_account();
      return json_response(200, core::json::Value{{"representation", "plaintext"}, {"status", "final"}});
    });
    const auto stale = raised<api::UnauthorizedError>([&] { reader.transcript(meeting); });
    ASSERT_TRUE(stale.has_value());
    EXPECT_EQ(reads_of("transcript"), 1u);
  }
  BackendClientTest::store->save(seeded_pair());
  {
    SCOPED_TRACE("while the key is looked up");
    settle("sealed");
    custody->answer = [this] { return keyless(); };
    ProductionContentReads reader = reads();
    backend.route("GET", "/v1/keys/user", [&](const auto&) {
      switch_account();
      return json_response(503, core::json::Value::object());
    });
    EXPECT_TRUE(raised<api::UnauthorizedError>([&] { reader.context(meeting); }).has_value())
        << "a moved account is not a key fault";
  }
}

struct DecodeCase {
  const char* name;
  std::string plaintext;
  const char* message;  // none: decoded
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class SealedBodyDecodingTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SealedBodyDecodingTest, ASealedBodyOpensToThePlainRoutesDocumentOrIsMalformed) {
  const DecodeCase& c = GetParam();
  const auto sealed = [&] {
    api::SealedRead read;
    read.representation = "sealed";
    read.revision = 1;
    read.plaintext = security::SecureBytes::copy_of(bytes_of(c.plaintext));
    return read;
  };
  if (c.message == nullptr) {
    EXPECT_EQ(decoded_transcript(sealed()).status, "final");
    return;
  }
  const auto transcript = raised<api::MalformedSealedResponse>([&] { decoded_transcript(sealed()); });
  ASSERT_TRUE(transcript.has_value());
  EXPECT_EQ(transcript->what(), fmt::format(fmt::runtime(c.message), "transcript"));
  const auto notes = raised<api::MalformedSealedResponse>([&] { decoded_notes(sealed()); });
  ASSERT_TRUE(notes.has_value());
  EXPECT_EQ(notes->what(), fmt::format(fmt::runtime(c.message), "notes"));
}

INSTANTIATE_TEST_SUITE_P(Bodies, SealedBodyDecodingTest,
                         ::testing::Values(DecodeCase{"transcript", R"({"status":"final"})", nullptr},
                                           DecodeCase{"empty", "",
                                                      "The server returned a sealed {} this client cannot decode."},
                                           DecodeCase{"not_utf8", "{\"status\":\"\xff\"}",
                                                      "The server returned a sealed {} this client cannot decode."},
                                           DecodeCase{"duplicate_key", R"({"status":"final","status":"final"})",
                                                      "The server returned a sealed {} this client cannot decode."},
                                           DecodeCase{"array", "[]", "A sealed {} must open to a JSON object."},
                                           DecodeCase{"wrong_member_type", R"({"status":7,"model":7,"generated_at":7})",
                                                      "The server returned a sealed {} this client cannot decode."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaintextReadDecodingTest, APlaintextReadAnswersItsContentUnchanged) {
  api::SealedRead read;
  read.representation = "plaintext";
  api::RemoteTranscript transcript;
  transcript.status = "streaming";
  read.content = transcript;
  EXPECT_EQ(decoded_transcript(read).status, "streaming");
}

// The cleanup pass over the reads: an untouched plaintext shell goes, and a
// sealed one whose custody is unusable waits.
TEST_F(ContentReadsTest, TheCleanupPassProbesThroughTheReads) {
  storage::AbandonedMeetingQueue queue(temp.path() / "data");
  const std::string service = backend.base_url();
  insert_shell(meeting);
  queue.enqueue(meeting, account, service, 1000.0, 0);
  backend.state().content().put_transcript(
      account, meeting,
      core::json::Value{{"representation", "plaintext"},
                        {"status", "failed"},
                        {"segments", core::json::Value::array({core::json::Value{
                                         {"speaker", "You"}, {"start", 0}, {"end", 1}, {"text", "..."}}})}});
  {
    SCOPED_TRACE("plaintext shell");
    ProductionContentReads reader = reads();
    ContentCleanupBackend port(*api, reader);
    EXPECT_EQ(storage::retry_abandoned_meetings(port, queue, account, service, 2000.0), 1);
    EXPECT_EQ(backend.requests_to("DELETE", "/v1/meetings/" + meeting + "/permanent").size(), 1u);
    EXPECT_TRUE(queue.entries().empty());
  }
  {
    SCOPED_TRACE("sealed shell without custody");
    meeting = core::uuid7();
    insert_shell(meeting);
    queue.enqueue(meeting, account, service, 1000.0, 0);
    settle("sealed");
    ProductionContentReads reader = reads();
    ContentCleanupBackend port(*api, reader);
    EXPECT_EQ(storage::retry_abandoned_meetings(port, queue, account, service, 2000.0), 0);
    EXPECT_TRUE(backend.requests_to("DELETE", "/v1/meetings/" + meeting + "/permanent").empty());
    ASSERT_EQ(queue.entries().size(), 1u);
    EXPECT_EQ(queue.entries()[0].attempts, 1);
    queue.clear();
  }
  {
    SCOPED_TRACE("a sealed title is an edit");
    meeting = core::uuid7();
    insert_shell(meeting, core::json::Value{{"title_envelope", core::json::Value{{"ct", "x"}}}});
    queue.enqueue(meeting, account, service, 1000.0, 0);
    ProductionContentReads reader = reads();
    ContentCleanupBackend port(*api, reader);
    EXPECT_EQ(storage::retry_abandoned_meetings(port, queue, account, service, 2000.0), 0);
    EXPECT_TRUE(backend.requests_to("DELETE", "/v1/meetings/" + meeting + "/permanent").empty());
    EXPECT_TRUE(queue.entries().empty()) << "forgotten, never deleted";
  }
}

}  // namespace
}  // namespace elvarin::sync
