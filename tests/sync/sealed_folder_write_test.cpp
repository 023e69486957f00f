// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Sealed folder-name writes against the fake backend with a real store, a
// real latch and a real rotation fence folder: creates and renames, the
// refusals before any request, the pending resend after transport
// failures, the key-change retries, conflicts, superseded receipts and
// receipts that cannot be stored.
#include "sync/sealed_folder_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/sealed_content_fixture.h"
#include "core/copy/copy.h"
#include "custody/custody_error.h"
#include "custody/custody_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "sealing/account_mode_latch.h"
#include "sealing/sealed_content_adapters.h"
#include "security/in_memory_vault.h"
#include "security/key_vault_error.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/route_types.h"
#include "support/fake_clock.h"
#include "support/fault_vault.h"
#include "support/temp_dir.h"
#include "sync/sealed_write_fixture.h"

namespace elvarin::sync {
namespace {

using custody::CustodyPurpose;
using custody::CustodyRecord;
using custody::CustodyRecordFields;
using test_support::fake_backend::Fault;
using test_support::fake_backend::RecordedRequest;
using test_support::fake_backend::SealedContentStore;
using test_support::fake_backend::Times;

// Faults for GET and PATCH are set on the route pattern, so they apply whatever id the folder was
// given.
constexpr const char* kFolderRoute = "/v1/folders/{id}";
// The time the fixture's clock shows, as a folder created now carries it.
constexpr const char* kNow = "2026-01-01T00:00:00+00:00";

// A sealed, ready account with a full custody record under one key id, an
// empty encrypted store and a fixed clock.
class SealedFolderWriteTest : public SealedWriteTest {
 protected:
  // The mode must be observed and a custody record available before a write can be prepared.
  // Requests are cleared last so that setup traffic does not appear in methods() or
  // folder_writes().
  void SetUp() override {
    SealedWriteTest::SetUp();
    use_mode("sealed");
    records->answer = [this](int) { return record(); };
    backend.clear_requests();
  }

  // A fresh latch that has seen the account in `mode`.
  void use_mode(const std::string& mode) {
    // Each mode gets its own folder, so a latch for "sealing" does not start from what a "sealed"
    // one saved. Replacing the pointer ends the old latch, so a writer made with it must not be
    // used afterwards.
    mode_latch = std::make_unique<sealing::AccountModeLatch>(temp.path() / ("latch-" + mode));
    const core::json::Value body{{"account_id", account}, {"content_mode", mode}, {"sealing_enabled", true}};
    mode_latch->refresh(account, [body](const std::string&) { return body; });
  }

  // Starts from the identity fields and sets the account to the fixture's, so the record matches
  // the account in the request. Only the key id varies between calls.
  CustodyRecord record(std::string kid = custody::kKeyId) const {
    CustodyRecordFields fields = custody::identity_fields();
    fields.account_id = account;
    fields.key_id = std::move(kid);
    return CustodyRecord::make(std::move(fields));
  }
  // Every custody read from now on sees the account's key under a new id.
  std::string rotate() {
    // The id is captured by value because the lambda outlives this function. Only custody reads
    // change: the service is not told, and a write prepared earlier keeps the key it was sealed
    // to.
    const std::string kid = core::uuid7();
    records->answer = [this, kid](int) { return record(kid); };
    return kid;
  }

  FolderWriterFactory factory() {
    // The latch is looked up when a writer is made, not when the factory is, so a later use_mode()
    // is picked up by the next writer.
    return [this](api::ElvarinClient& client, const std::string& id) {
      return production_writer(client, id, writer_options(mode_latch.get()));
    };
  }
  // Without a folder the request is a create, and with one it is a rename. The clock is passed by
  // pointer and stays owned by the fixture, which outlives the request.
  FolderWriteRequest request(std::string name, std::optional<core::Folder> folder = std::nullopt) {
    FolderWriteRequest built;
    built.account_id = account;
    built.name = std::move(name);
    built.folder = std::move(folder);
    built.writer_factory = factory();
    built.clock = &clock;
    return built;
  }
  // A resend: the name and folder come from the retry alone.
  FolderWriteRequest resend(const FolderWriteOutcome& pending) {
    // A blank name is refused on a fresh write, so a resend that commits "Clients" shows that the
    // name came from the retry.
    FolderWriteRequest built = request("");
    built.retry = pending.retry;
    return built;
  }
  // The request is moved in and used up, so tests build a new one for each attempt.
  FolderWriteOutcome write(FolderWriteRequest built) { return write_folder_name(*api, *cache, std::move(built)); }

  // A create whose two sends both fail in transport; with `landed`, the
  // first reaches the service and only its answer is lost.
  FolderWriteOutcome pending_create(std::string name, bool landed) {
    // A transport failure is resent once within the same write, so two faults are needed to reach
    // transport_pending. With `landed`, the bad content length spoils the answer after the service
    // has handled the request, while a dropped connection stops it before.
    backend.fail("POST", "/v1/folders", landed ? Fault::bad_content_length("100000") : Fault::dropped_connection());
    backend.fail("POST", "/v1/folders", Fault::dropped_connection());
    FolderWriteOutcome outcome = write(request(std::move(name)));
    EXPECT_EQ(outcome.status, "transport_pending");
    EXPECT_TRUE(outcome.retry.has_value());
    return outcome;
  }
  // A committed create, as this device stored it.
  core::Folder created(std::string name) {
    // Failures are reported with EXPECT because gtest's ASSERT macros only work in functions that
    // return void. If the folder was not stored, value() throws and ends the test.
    const FolderWriteOutcome outcome = write(request(std::move(name)));
    EXPECT_EQ(outcome.status, "committed");
    return cache->get_folder(*outcome.folder_id).value();
  }
  // Another device names the folder under `kid`, at the service's revision.
  void other_device_names(const std::string& folder_id, std::string_view name, const std::string& kid) {
    // Writes to the service through its own client and leaves this device's cache alone. Using the
    // current revision as the base makes the write succeed and moves the service one ahead: a
    // folder created at 1 is then at 2 while the cache still says 1.
    api::SealedContentClient other(*api, latch, account, true);
    const auto current = store().folder_name(account, folder_id);
    ASSERT_TRUE(current.has_value());
    other.put_folder_name(folder_id, name, current->revision, false,
                          sealing::sealed_custody(record(kid), CustodyPurpose::RECOVERY), kid,
                          api->credential_boundary());
  }

  // The folder writes the service received (POST and PATCH), in order.
  std::vector<RecordedRequest> folder_writes() const {
    // Reads are left out, so an empty result means that no folder write arrived, even if the
    // service was asked something else.
    std::vector<RecordedRequest> writes;
    for (const auto& request : backend.requests()) {
      if ((request.method == "POST" || request.method == "PATCH") && request.path().starts_with("/v1/folders")) {
        writes.push_back(request);
      }
    }
    return writes;
  }
  // GETs are included here, so the list also shows whether the service was read before it was
  // written to.
  std::vector<std::string> methods() const {
    std::vector<std::string> seen;
    for (const auto& request : backend.requests()) {
      if (request.path().starts_with("/v1/folders")) seen.push_back(request.method);
    }
    return seen;
  }
  static core::json::Value body_of(const RecordedRequest& request) { return core::json::Value::parse(request.body); }

  test_support::FakeWallClock clock;
  std::unique_ptr<sealing::AccountModeLatch> mode_latch;
  // Declared before the cache that is built on it, so it is constructed first and destroyed last.
  security::InMemoryVault vault;
  std::unique_ptr<storage::EncryptedMeetingStore> cache =
      std::make_unique<storage::EncryptedMeetingStore>(vault, temp.path() / "data");
};

TEST_F(SealedFolderWriteTest, ACreateAndARenameAreSealedStoredAndCommitted) {
  // The surrounding spaces are trimmed before sealing: the stored name below is "Clients". The
  // folder id is made on this device and sent in the body, so the outcome and the POST must agree
  // on it.
  const FolderWriteOutcome made = write(request("  Clients  "));

  ASSERT_EQ(made.status, "committed");
  ASSERT_TRUE(made.folder_id && core::is_uuid7(*made.folder_id));
  EXPECT_FALSE(made.copy_key().has_value());
  ASSERT_EQ(folder_writes().size(), 1u);
  const RecordedRequest post = folder_writes().front();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(body_of(post).at("id"), *made.folder_id);
  EXPECT_EQ(post.body.find("Clients"), std::string::npos) << "the name leaves sealed only";
  const core::Folder stored = cache->get_folder(*made.folder_id).value();
  EXPECT_EQ(stored, (core::Folder{*made.folder_id, "Clients", kNow, 1, "sealed"}));

  backend.clear_requests();
  // 502 characters go in and 500 remain after trimming, so the limit applies to the trimmed name
  // and 500 itself is allowed.
  const std::string longest(500, 'x');
  const FolderWriteOutcome renamed = write(request(" " + longest + " ", stored));

  EXPECT_EQ(renamed, (FolderWriteOutcome{"committed", made.folder_id}));
  EXPECT_EQ(methods(), std::vector<std::string>{"PATCH"});
  // The base is the revision stored by the create. Since it was known, the rename is a single
  // PATCH with no read first, and the receipt moves the cache from 1 to 2 while the creation time
  // stays.
  EXPECT_EQ(folder_writes().front().header("Elvarin-Base-Revision"), "1");
  EXPECT_EQ(cache->get_folder(*made.folder_id).value(), (core::Folder{*made.folder_id, longest, kNow, 2, "sealed"}));
}

TEST_F(SealedFolderWriteTest, ARenameWithoutAKnownRevisionReadsTheBaseFromTheServerFirst) {
  core::Folder folder = created("Clients");
  // The same name is written again only to move the service to revision 2, leaving the cache at 1.
  other_device_names(folder.id, "Clients", custody::kKeyId);
  folder.name_revision.reset();
  backend.clear_requests();

  EXPECT_EQ(write(request("Archive", folder)).status, "committed");

  EXPECT_EQ(methods(), (std::vector<std::string>{"GET", "PATCH"}));
  // A base of 2 can only have come from the service, since the cache still held 1. The accepted
  // rename then becomes revision 3.
  EXPECT_EQ(folder_writes().front().header("Elvarin-Base-Revision"), "2");
  EXPECT_EQ(cache->get_folder(folder.id)->name_revision, 3);
}

// Refusals before any folder is written.
struct EarlyCase {
  const char* name;
  // Runs before the request is built and changes the world around it: fence, custody or account.
  std::function<void()> arrange;
  // Runs on the finished request, for refusals that depend on a field of the request itself.
  std::function<void(FolderWriteRequest&)> adjust;
  std::string folder_name;
  std::string status;
  bool refresh_identity;
  // True where the refusal comes from asking the service. Even then no folder write may be sent.
  bool any_request;
};

TEST_F(SealedFolderWriteTest, EarlyRefusalsWriteNothing) {
  // Blank and overlong names are judged after trimming, so 501 characters between spaces are still
  // one too many. A missing record and a failed custody read both give key_unavailable, while a
  // record without a usable key id gives rotation_pending and asks for an identity refresh.
  const std::vector<EarlyCase> cases = {
      {"blank name", {}, {}, " \t\n ", "failed", false, false},
      {"501 characters", {}, {}, " " + std::string(501, 'x') + " ", "too_long", false, false},
      {"rotation gate closed",
       {},
       [](FolderWriteRequest& r) { r.rotation_gate = [] { return false; }; },
       "Plan",
       "rotation_pending",
       false,
       false},
      {"raised fence",
       [this] {
         // Confirming 1 and then raising 2 leaves the fence ahead of what was confirmed, which
         // blocks writes for the account.
         fences->confirm(account, 1);
         fences->raise_fence(account, 2);
       },
       {},
       "Plan",
       "rotation_pending",
       false,
       false},
      {"no custody record", [this] { records->answer = {}; }, {}, "Plan", "key_unavailable", false, false},
      {"custody read fails",
       [this] {
         records->answer = [](int) -> std::optional<CustodyRecord> {
           throw custody::CustodyError(custody::CustodyFailure::LOCKED);
         };
       },
       {},
       "Plan",
       "key_unavailable",
       false,
       false},
      {"keyless record",
       [this] {
         records->answer = [this](int) {
           CustodyRecordFields fields = custody::full_fields();
           fields.account_id = account;
           return CustodyRecord::make(std::move(fields));
         };
       },
       {},
       "Plan",
       "rotation_pending",
       true,
       false},
      {"account not ready",
       [this] { backend.keys().with([&](auto& data) { data.accounts[account].sealing.sealed_v2_ready = false; }); },
       {},
       "Plan",
       "not_ready",
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fence folder, and the record and ready flag are put back, so a state
    // arranged for one case cannot cause the refusal in the next.
    fences = std::make_shared<custody::RotationFenceStore>(temp.path() / c.name);
    records->answer = [this](int) { return record(); };
    backend.keys().with([&](auto& data) { data.accounts[account].sealing.sealed_v2_ready = true; });
    // Comes after the resets, which would otherwise undo it, and before the requests are cleared.
    // Empty functions are skipped because calling an empty std::function throws.
    if (c.arrange) c.arrange();
    backend.clear_requests();
    FolderWriteRequest built = request(c.folder_name);
    if (c.adjust) c.adjust(built);

    const FolderWriteOutcome outcome = write(std::move(built));

    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.refresh_identity, c.refresh_identity);
    EXPECT_FALSE(outcome.retry.has_value());
    EXPECT_TRUE(folder_writes().empty());
    EXPECT_EQ(backend.requests().empty(), !c.any_request);
    // The name must not appear locally either, or the device would show a folder the service has
    // never received.
    EXPECT_TRUE(cache->list_folders().empty());
  }
}

// The two ways a send can fail in transport: before the service wrote the
// folder, or after, with only the answer lost.
struct ResendCase {
  const char* name;
  // True when the service already holds the folder before the resend.
  bool landed;
};
void PrintTo(const ResendCase& c, std::ostream* out) { *out << c.name; }

class SealedFolderResendTest : public SealedFolderWriteTest, public ::testing::WithParamInterface<ResendCase> {};

// Covers both transport failures with one expectation, because the device cannot tell them apart:
// it only knows that no usable answer came back.
TEST_P(SealedFolderResendTest, AResendSendsTheSameBytesAndTheServiceHoldsOneFolder) {
  const FolderWriteOutcome pending = pending_create("Clients", GetParam().landed);
  ASSERT_TRUE(pending.retry.has_value());
  // Refers into `pending`, which therefore has to outlive every later use of it.
  const PendingFolderWrite& retry = *pending.retry;
  EXPECT_FALSE(retry.recipient_retried);
  EXPECT_EQ(pending.folder_id, retry.prepared.folder_id());
  EXPECT_FALSE(pending.copy_key().has_value());
  // Confirms that the fault did what the case claims. Without this check both cases could be
  // testing the same situation.
  EXPECT_EQ(store().folder_name(account, *pending.folder_id).has_value(), GetParam().landed);
  EXPECT_TRUE(cache->list_folders().empty());
  // Neither form shows the name, the ids or the body.
  for (const std::string& printed : {::testing::PrintToString(pending), ::testing::PrintToString(retry)}) {
    EXPECT_EQ(printed.find("Clients"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(retry.prepared.write_id()), std::string::npos) << printed;
  }
  EXPECT_EQ(::testing::PrintToString(retry), "PendingFolderWrite(...)");

  const FolderWriteOutcome resent = write(resend(pending));

  // Equality does not take the retry into account, as the hand-back test below relies on, so its
  // absence is checked separately.
  EXPECT_EQ(resent, (FolderWriteOutcome{"committed", pending.folder_id}));
  EXPECT_FALSE(resent.retry.has_value());
  const auto posts = folder_writes();
  // Two sends from pending_create and one from the resend. The same body and write id each time
  // let the service recognise a write it has already applied.
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& post : posts) {
    EXPECT_EQ(post.body, posts[0].body);
    EXPECT_EQ(post.header("Elvarin-Write-Id"), retry.prepared.write_id());
  }
  const auto held = store().folder_name(account, *pending.folder_id);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->revision, 1);
  // One recorded write at revision 1 means the repeated POST was answered as the earlier write and
  // not applied again, even when the first send had landed.
  EXPECT_EQ(held->writes.size(), 1u);
  EXPECT_EQ(cache->get_folder(*pending.folder_id)->name, "Clients");
}

INSTANTIATE_TEST_SUITE_P(Faults, SealedFolderResendTest,
                         ::testing::Values(ResendCase{"DroppedBeforeApplied", false},
                                           ResendCase{"AnswerLostAfterApplied", true}),
                         [](const ::testing::TestParamInfo<ResendCase>& info) { return info.param.name; });

// A prepared body is never sent for another account or session.
struct ForeignRetryCase {
  const char* name;
  std::function<void(FolderWriteRequest&)> arrange;
};

TEST_F(SealedFolderWriteTest, ARetryUnderAnotherAccountOrSessionFailsAndSendsNothing) {
  const std::vector<ForeignRetryCase> cases = {
      {"another account", [](FolderWriteRequest& r) { r.account_id = custody::kOtherAccount; }},
      {"signed in again",
       [this](FolderWriteRequest&) {
         // Storing the same token pair again still starts a new session, so what invalidates the
         // retry is the session and not a change of account.
         api->coordinator()->store_tokens(*api->token_store(), seeded_pair(), api->credential_boundary(), std::nullopt,
                                          false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderWriteOutcome pending = pending_create("Clients", false);
    backend.clear_requests();
    FolderWriteRequest built = resend(pending);
    // The change is made after the retry was prepared, since the case is about an old body meeting
    // a new account or session.
    c.arrange(built);

    EXPECT_EQ(write(std::move(built)).status, "failed");
    // The check covers every request, not just folder writes, so the refusal is decided on the
    // device before anything is sent.
    EXPECT_TRUE(backend.requests().empty());
  }
}

// Failures before the retry is resent hand it back for the same resend.
struct HandBackCase {
  const char* name;
  std::function<void(FolderWriteRequest&)> arrange;
  std::string status;
  bool refresh_identity;
};

TEST_F(SealedFolderWriteTest, FailuresBeforeTheResendHandTheRetryBack) {
  // The last case differs from the others: a key change means the prepared body cannot simply be
  // resent, so the service is read first. When that read fails nothing is known about the folder,
  // and the retry is kept instead of being guessed at.
  const std::vector<HandBackCase> cases = {
      {"rotation gate closed", [](FolderWriteRequest& r) { r.rotation_gate = [] { return false; }; },
       "rotation_pending", false},
      {"raised fence",
       [this](FolderWriteRequest&) {
         fences->confirm(account, 1);
         fences->raise_fence(account, 2);
       },
       "rotation_pending", false},
      {"key identity unbound",
       [this](FolderWriteRequest&) {
         records->answer = [this](int) {
           CustodyRecordFields fields = custody::full_fields();
           fields.account_id = account;
           return CustodyRecord::make(std::move(fields));
         };
       },
       "rotation_pending", true},
      {"no custody record", [this](FolderWriteRequest&) { records->answer = {}; }, "key_unavailable", false},
      {"projection read fails after a key change",
       [this](FolderWriteRequest&) {
         rotate();
         backend.fail("GET", kFolderRoute, Fault::problem(503, "unavailable"), Times::kAlways);
       },
       "failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fences = std::make_shared<custody::RotationFenceStore>(temp.path() / c.name);
    records->answer = [this](int) { return record(); };
    // The last case installs a fault that stays in force. Clearing here keeps such a fault out of
    // the setup of another case.
    backend.clear_faults();
    const FolderWriteOutcome pending = pending_create("Clients", false);
    backend.clear_requests();
    FolderWriteRequest built = resend(pending);
    // Runs after pending_create, which needs an open gate, a lowered fence and a readable key to
    // prepare the write at all.
    c.arrange(built);

    const FolderWriteOutcome outcome = write(std::move(built));

    // The expected value has no retry although the outcome does, because equality leaves the retry
    // out. The lines below check it explicitly.
    EXPECT_EQ(outcome, (FolderWriteOutcome{c.status, pending.folder_id, c.refresh_identity}));
    ASSERT_TRUE(outcome.retry.has_value());
    // The same write id shows that the original prepared write came back, so a later resend can
    // still be recognised by the service as the same write.
    EXPECT_EQ(outcome.retry->prepared.write_id(), pending.retry->prepared.write_id());
    EXPECT_TRUE(folder_writes().empty());
  }
}

// A retry whose key changed since it was prepared: what the service holds
// decides.
struct KeyChangeCase {
  const char* name;
  // The mode the latch has seen when the write is prepared. The folder without a name is tried
  // under "sealing" and the others under "sealed".
  const char* mode;
  bool landed;
  // Run after the key change, given the folder id and the new key id.
  std::function<void(const std::string& folder_id, const std::string& kid)> arrange;
  std::string status;
  std::vector<std::string> requests;  // folder requests of the retry
  // Unset where the case sends no PATCH, and the header is then not checked.
  std::optional<std::int64_t> base;   // the PATCH's base revision
  std::string stored_name;
  std::int64_t stored_revision;
};

TEST_F(SealedFolderWriteTest, ARetryAfterAKeyChangeFollowsWhatTheServiceHolds) {
  // After a key change the service is read first. No folder means the create is sent again, and a
  // folder without a name means a PATCH on base 0. If our name is there nothing is written and the
  // write counts as committed. Another name is a conflict and is cached. In the last two, the
  // landed create is revision 1 and the other device's write makes it 2.
  const std::vector<KeyChangeCase> cases = {
      {"create never landed", "sealed", false, {}, "committed", {"GET", "POST"}, std::nullopt, "Clients", 1},
      {"folder exists without a name",
       "sealing",
       false,
       [this](const std::string& id, const std::string&) { store().put_folder_name(account, id, {}); },
       "committed",
       {"GET", "PATCH"},
       0,
       "Clients",
       1},
      {"our name is there",
       "sealed",
       true,
       [this](const std::string& id, const std::string& kid) { other_device_names(id, "Clients", kid); },
       "committed",
       {"GET"},
       std::nullopt,
       "Clients",
       2},
      {"another name is there",
       "sealed",
       true,
       [this](const std::string& id, const std::string& kid) { other_device_names(id, "Payroll", kid); },
       "conflict",
       {"GET"},
       std::nullopt,
       "Payroll",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_mode(c.mode);
    records->answer = [this](int) { return record(); };
    // The write is prepared under the old key before rotate() changes it. The other order would
    // give a retry that already matches the new key, and the service would not be read first.
    const FolderWriteOutcome pending = pending_create("Clients", c.landed);
    const std::string& id = *pending.folder_id;
    const std::string kid = rotate();
    if (c.arrange) c.arrange(id, kid);
    // Drops the sends of pending_create and the other device's traffic, so that methods() shows
    // the retry alone.
    backend.clear_requests();

    const FolderWriteOutcome outcome = write(resend(pending));

    EXPECT_EQ(outcome, (FolderWriteOutcome{c.status, id}));
    EXPECT_FALSE(outcome.retry.has_value());
    EXPECT_EQ(methods(), c.requests);
    // Cases that only read have no writes, and the loop body is skipped for them. The comparison
    // of methods above already proves that none was sent.
    for (const auto& sent : folder_writes()) {
      // The body is sealed again for the new key, so it is a different write and needs its own id.
      // The folder id stays, or the retry would create a second folder.
      EXPECT_NE(sent.header("Elvarin-Write-Id"), pending.retry->prepared.write_id()) << "a new write";
      EXPECT_EQ(body_of(sent).at("envelope").at("ctx").at("id"), id);
      EXPECT_NE(sent.body.find(kid), std::string::npos) << "sealed to the new key";
      if (c.base) {
        EXPECT_EQ(sent.header("Elvarin-Base-Revision"), std::to_string(*c.base));
      }
    }
    const std::optional<core::Folder> stored = cache->get_folder(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (core::Folder{id, c.stored_name, kNow, c.stored_revision, "sealed"}));
  }
}

TEST_F(SealedFolderWriteTest, ARenameRetryWhoseFolderIsGoneAfterAKeyChangeIsUnrefreshed) {
  const core::Folder folder = created("Clients");
  // The fault stays in force because a rename is also resent once within the same write, and both
  // sends must fail to leave it pending.
  backend.fail("PATCH", kFolderRoute, Fault::dropped_connection(), Times::kAlways);
  const FolderWriteOutcome pending = write(request("Archive", folder));
  ASSERT_EQ(pending.status, "transport_pending");
  backend.clear_faults();
  {
    // folders_locked() needs the store's mutex to be held. The inner block releases it before the
    // next request, whose handling needs the same store.
    std::lock_guard lock(store().mutex());
    store().folders_locked().erase({account, folder.id});
  }
  rotate();
  backend.clear_requests();

  // A create that finds no folder is sent again, but a rename is not turned into a create: the
  // folder was removed elsewhere, and writing it would bring it back.
  EXPECT_EQ(write(resend(pending)), (FolderWriteOutcome{"conflict_unrefreshed", folder.id}));
  EXPECT_EQ(methods(), std::vector<std::string>{"GET"});
  // There is no newer name to show, so the cached "Clients" at revision 1 stays until a sync
  // settles it.
  EXPECT_EQ(cache->get_folder(folder.id), folder);
}

// A rename refused because another device renamed the folder first.
struct ConflictCase {
  const char* name;
  std::function<void(FolderWriteRequest&)> arrange;
  std::string status;
  std::string stored_name;
};

TEST_F(SealedFolderWriteTest, ARevisionConflictCachesTheServersNameUnlessItCannot) {
  const std::vector<ConflictCase> cases = {
      {"current name read", {}, "conflict", "Payroll"},
      {"current name unreadable",
       [this](FolderWriteRequest&) { backend.fail("GET", kFolderRoute, Fault::problem(503, "unavailable")); },
       "conflict_unrefreshed", "Clients"},
      {"current name not storable",
       [](FolderWriteRequest& r) {
         // The persister is also used to save the name read after a conflict, not only the receipt
         // of a successful write, so making it throw reaches that step.
         r.receipt_persister = [](const core::Folder&, std::optional<std::uint64_t>) {
           throw core::RuntimeError("The cache is busy.");
         };
       },
       "conflict_unrefreshed", "Clients"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Folder folder = created("Clients");
    // The service is now at revision 2 while `folder` still carries 1, so the PATCH is refused as
    // out of date.
    other_device_names(folder.id, "Payroll", custody::kKeyId);
    backend.clear_requests();
    FolderWriteRequest built = request("Archive", folder);
    if (c.arrange) c.arrange(built);

    EXPECT_EQ(write(std::move(built)), (FolderWriteOutcome{c.status, folder.id}));
    // The same two requests are made in each case. What differs is whether the name that was read
    // could be opened and stored.
    EXPECT_EQ(methods(), (std::vector<std::string>{"PATCH", "GET"}));
    // "Archive" is in no case the cached name: the refused rename leaves either the service's name
    // or the old one.
    EXPECT_EQ(cache->get_folder(folder.id)->name, c.stored_name);
  }
}

TEST_F(SealedFolderWriteTest, AReceiptThatOpensToAnotherDevicesLaterNameIsSuperseded) {
  const FolderWriteOutcome pending = pending_create("Clients", true);
  // The create landed as revision 1 and this makes it 2, so the resend is answered with a receipt
  // that holds the later name.
  other_device_names(*pending.folder_id, "Payroll", custody::kKeyId);

  const FolderWriteOutcome outcome = write(resend(pending));

  // Unlike a conflict, the service accepted this write, but its name has since been replaced. The
  // name in the receipt is compared with the one sent, and the newer one is cached at its own
  // revision.
  EXPECT_EQ(outcome, (FolderWriteOutcome{"superseded", pending.folder_id}));
  EXPECT_EQ(outcome.copy_key(), "history.folder_write.conflict.body");
  EXPECT_EQ(cache->get_folder(*pending.folder_id), (core::Folder{*pending.folder_id, "Payroll", kNow, 2, "sealed"}));
}

TEST_F(SealedFolderWriteTest, AReceiptThatCannotBeStoredIsSavedNotCached) {
  test_support::FaultVault broken;
  // Every vault read fails, so this store cannot save the folder although the service has accepted
  // it.
  broken.fail_reads(std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  storage::EncryptedMeetingStore failing(broken, temp.path() / "broken");

  // Called directly because write() uses the fixture's working cache.
  const FolderWriteOutcome outcome = write_folder_name(*api, failing, request("Clients"));

  // Reporting "failed" here would invite a second create for a folder the service already holds.
  // The separate status tells the user to wait for the next sync instead.
  EXPECT_EQ(outcome.status, "saved_not_cached");
  EXPECT_EQ(store().folder_name(account, *outcome.folder_id)->revision, 1) << "the service holds it";
  EXPECT_EQ(outcome.copy_key(), "history.folder_write.saved_not_cached.body");
}

TEST_F(SealedFolderWriteTest, AReceiptPersisterSavesInTheStoresPlaceUnderTheContextsBoundary) {
  std::vector<std::pair<core::Folder, std::optional<std::uint64_t>>> persisted;
  FolderWriteRequest built = request("Clients");
  // Captures the list by reference, which is fine because the list is declared first and the write
  // finishes within this test.
  built.receipt_persister = [&](const core::Folder& folder, std::optional<std::uint64_t> boundary) {
    persisted.emplace_back(folder, boundary);
  };

  const FolderWriteOutcome outcome = write(std::move(built));

  EXPECT_EQ(outcome.status, "committed");
  ASSERT_EQ(persisted.size(), 1u);
  EXPECT_EQ(persisted[0].first, (core::Folder{*outcome.folder_id, "Clients", kNow, 1, "sealed"}));
  // The persister gets the credential boundary the write was made under, so it can tell whether
  // the session is still the same when it saves.
  EXPECT_EQ(persisted[0].second, api->credential_boundary());
  // The persister replaces the store's own save and does not add to it, so whoever supplies one
  // must do the saving.
  EXPECT_TRUE(cache->list_folders().empty());
}

TEST_F(SealedFolderWriteTest, ARecipientMismatchRetriesOnceAndOnlyAfterAKeyChange) {
  // The service wants another key, and this device's key is unchanged.
  store().set_folder_recipient_kid(core::uuid7());
  EXPECT_EQ(write(request("Clients")).status, "recipient_mismatch");
  EXPECT_EQ(folder_writes().size(), 1u);

  // The key changed between the prepare and the refusal.
  const std::string rotated = core::uuid7();
  store().set_folder_recipient_kid(rotated);
  backend.clear_requests();
  const int reads_before = records->reads;
  // Reads up to reads_before + 1 return the old key and later ones the new. With 4 reads so far,
  // read 5 prepares the write and read 6, made after the refusal, sees the change.
  records->answer = [this, rotated, reads_before](int read) {
    return read > reads_before + 1 ? record(rotated) : record();
  };
  const FolderWriteOutcome changed = write(request("Clients"));
  EXPECT_EQ(changed.status, "committed");
  auto posts = folder_writes();
  ASSERT_EQ(posts.size(), 2u);
  // Sealing to the new key changes the body, so the second write has its own id, while both carry
  // the folder id reported in the outcome.
  EXPECT_NE(posts[0].header("Elvarin-Write-Id"), posts[1].header("Elvarin-Write-Id"));
  EXPECT_EQ(body_of(posts[0]).at("id"), *changed.folder_id);
  EXPECT_EQ(body_of(posts[1]).at("id"), *changed.folder_id);
  EXPECT_NE(posts[1].body.find(rotated), std::string::npos);

  // The write after the key change is lost in transport: it is handed back
  // without an immediate resend, and its resend makes no further retry.
  store().set_folder_recipient_kid(std::nullopt);
  backend.clear_requests();
  const int reads_then = records->reads;
  records->answer = [this, rotated, reads_then](int read) {
    return read > reads_then + 1 ? record(rotated) : record();
  };
  // Faults are used up in order: the first POST is refused for its key, and the second, sealed to
  // the new key, is lost in transport.
  backend.fail("POST", "/v1/folders", Fault::problem(409, "recipient_mismatch"));
  backend.fail("POST", "/v1/folders", Fault::dropped_connection());
  const FolderWriteOutcome pending = write(request("Clients"));
  ASSERT_EQ(pending.status, "transport_pending");
  EXPECT_TRUE(pending.retry->recipient_retried);
  // Two sends and not three: a plain create would be resent at once after a dropped connection,
  // but the single retry has already been spent on the key change.
  EXPECT_EQ(folder_writes().size(), 2u);

  backend.fail("POST", "/v1/folders", Fault::problem(409, "recipient_mismatch"));
  const FolderWriteOutcome refused = write(resend(pending));
  // The recipient_retried flag travels with the retry, so the limit of one holds across separate
  // calls. Without it each resend could start another round of key changes.
  EXPECT_EQ(refused, (FolderWriteOutcome{"recipient_mismatch", pending.folder_id}));
  EXPECT_FALSE(refused.retry.has_value());
  posts = folder_writes();
  ASSERT_EQ(posts.size(), 3u);
  // The resend repeats the second body, sealed to the new key, and not the first one that was
  // refused.
  EXPECT_EQ(posts[2].body, posts[1].body);
}

// The service refuses the write itself.
struct ServerCase {
  const char* name;
  Fault fault;
  std::string status;
};

TEST_F(SealedFolderWriteTest, ServerRefusalsMapToTheirStatusesWithoutARetry) {
  // The status code alone does not decide: this 409 means not_ready, while the recipient_mismatch
  // problem with the same code leads to the key-change path.
  const std::vector<ServerCase> cases = {
      {"too large", Fault::problem(413, "payload_too_large"), "too_long"},
      {"not ready", Fault::problem(409, "sealed_v2_ready_refused"), "not_ready"},
      {"forbidden", Fault::problem(403, "forbidden"), "failed"},
      {"unavailable", Fault::problem(503, "internal"), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.clear_faults();
    backend.clear_requests();
    // The fault stays in force so that an extra send would also fail and show up in the count
    // below.
    backend.fail("POST", "/v1/folders", c.fault, Times::kAlways);

    const FolderWriteOutcome outcome = write(request("Clients"));

    EXPECT_EQ(outcome.status, c.status);
    // A 503 is an answer and not a transport failure, so the outcome is known and no prepared
    // write is kept for a resend.
    EXPECT_FALSE(outcome.retry.has_value());
    EXPECT_EQ(folder_writes().size(), 1u);
  }
}

TEST(FolderWriteOutcomeTest, EachStatusNamesItsCopyKeyAndTheTableHoldsItsText) {
  struct Case {
    const char* status;
    // Unset for statuses that have no message of their own here. The text is then null and is not
    // looked up.
    std::optional<std::string> key;
    const char* text;
  };
  // Shared by two statuses, since superseded and conflict look the same to the user: another
  // device's name is now the one shown.
  const char* conflict =
      "This folder was renamed on another device. The latest name is shown, and you can rename it again.";
  const std::vector<Case> cases = {
      {"committed", std::nullopt, nullptr},
      {"failed", std::nullopt, nullptr},
      {"transport_pending", std::nullopt, nullptr},
      {"superseded", "history.folder_write.conflict.body", conflict},
      {"conflict", "history.folder_write.conflict.body", conflict},
      {"conflict_unrefreshed", "history.folder_write.conflict_unrefreshed.body",
       "This folder was renamed on another device. Its latest name will appear after the next sync."},
      {"recipient_mismatch", "history.folder_write.recipient.body",
       "Your account's key changed, so this folder name wasn't saved. Try again after the key change finishes."},
      {"rotation_pending", "history.folder_write.rotation.body",
       "Elvarin is still moving your account to its new key, so this device can't save folder changes yet. Finish "
       "the key change, then try again."},
      {"too_long", "history.folder_write.too_long.body", "Folder names can be up to 500 characters."},
      {"not_ready", "history.folder_write.not_ready.body",
       "Folders can be created and renamed once protection finishes setting up. Nothing was changed."},
      {"key_unavailable", "history.folder_write.key.body",
       "This device can't create or rename protected folders until your encryption key is set up here. Nothing was "
       "changed."},
      {"saved_not_cached", "history.folder_write.saved_not_cached.body",
       "Your folder was saved. It will appear after the next sync."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const FolderWriteOutcome outcome{c.status, std::nullopt};
    EXPECT_EQ(outcome.copy_key(), c.key);
    if (c.key) {
      // Looking the key up in the real table catches a key that is renamed on one side only, which
      // comparing keys alone would miss.
      EXPECT_EQ(core::copy_for(*c.key), c.text);
    }
  }
  EXPECT_EQ(core::copy_for("history.folder.protected_name"), "Protected folder");
}

}  // namespace
}  // namespace elvarin::sync
