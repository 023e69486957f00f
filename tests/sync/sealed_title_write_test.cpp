// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Sealed meeting-title writes against the fake backend: the committed
// write, the refusals before any request (blank title, rotation fence,
// the codec's title cap), the server's refusals, the transport resend,
// the key change between attempts and the custody refusals.
#include "sync/sealed_title_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/copy/copy.h"
#include "custody/custody_fixtures.h"
#include "custody/rotation_fence_store.h"
#include "sealing/account_mode_latch.h"
#include "support/fake_backend/route_types.h"
#include "support/temp_dir.h"
#include "sync/sealed_write_fixture.h"

namespace elvarin::sync {
namespace {

using custody::CustodyPurpose;
using custody::CustodyRecord;
using custody::CustodyRecordFields;
using test_support::fake_backend::Fault;
using test_support::fake_backend::Times;

// The faults are installed on this route pattern, while puts() filters recorded requests by the
// concrete path with the meeting id and "title" filled in. Both have to describe the same
// endpoint, or a fault would miss the PUT that a test counts.
constexpr const char* kTitleRoute = "/v1/meetings/{id}/content/{obj}";

// A sealed, ready account with a full custody record, a meeting whose
// title is at revision 0, and a real rotation fence folder.
class SealedTitleWriteTest : public SealedWriteTest {
 protected:
  void SetUp() override {
    SealedWriteTest::SetUp();
    const core::json::Value body{{"account_id", account}, {"content_mode", "sealed"}, {"sealing_enabled", true}};
    // The lambda supplies the account answer directly and ignores the id it is given. It is set
    // once per test and not in reset(), since no case here changes the mode.
    mode_latch.refresh(account, [body](const std::string&) { return body; });
    reset();
  }
  // Restores the ready flag, title revision 0 and a usable custody record. Tests that loop over
  // arrangements call it again between cases. Requests are cleared last, so later counts start
  // from zero.
  void reset() {
    backend.keys().with([&](auto& data) { data.accounts[account].sealing.sealed_v2_ready = true; });
    backend.state().meetings().update(account, meeting, title_state(0));
    records->answer = [this](int) { return record(); };
    backend.clear_requests();
  }

  static core::json::Value title_state(std::int64_t revision) {
    return core::json::Value{{"content_state", {{"title", {{"revision", revision}, {"representation", "sealed"}}}}}};
  }
  CustodyRecord record(CustodyRecordFields fields = custody::identity_fields()) const {
    // The account id is overwritten on whatever fields the caller passes, so a record built from
    // any of the custody fixtures still belongs to the account under test.
    fields.account_id = account;
    return CustodyRecord::make(std::move(fields));
  }

  TitleWriterFactory factory() {
    return [this](api::ElvarinClient& client, const std::string& id) {
      return production_title_writer(client, id, writer_options(&mode_latch));
    };
  }
  // Reads the credential boundary at the moment of the call, so it is current. Use the other
  // overload to pass a boundary that no longer matches.
  TitleWriteOutcome write(std::string_view title) { return write(title, api->credential_boundary()); }
  TitleWriteOutcome write(std::string_view title, std::uint64_t boundary) {
    return write_meeting_title(*api, account, meeting, title, boundary, factory(), fences);
  }

  std::vector<test_support::fake_backend::RecordedRequest> puts() const {
    return backend.requests_to("PUT", "/v1/meetings/" + meeting + "/content/title");
  }
  // Leaves the raised value 2 ahead of the confirmed value 1, which a write answers with
  // rotation_pending. It acts on whichever store fences points to when it is called, so a test
  // that swaps the store must do so first.
  void raise_fence() {
    fences->confirm(account, 1);
    fences->raise_fence(account, 2);
  }

  // The writer options hold a pointer to this latch, so it lives in the fixture and outlasts every
  // write. Its path can use temp because base class members are constructed first.
  sealing::AccountModeLatch mode_latch{temp.path() / "Elvarin.AccountMode"};
};

TEST_F(SealedTitleWriteTest, ATrimmedTitleIsSealedAndCommitted) {
  const TitleWriteOutcome outcome = write("  Weekly sync  ");

  EXPECT_EQ(outcome, (TitleWriteOutcome{"committed", 1, false}));
  EXPECT_FALSE(outcome.message().has_value());
  ASSERT_EQ(puts().size(), 1u);
  const auto put = puts().front();
  EXPECT_EQ(put.header("Elvarin-Base-Revision"), "0");
  const core::json::Value envelope = core::json::Value::parse(put.body).at("envelope");
  // The write id inside the sealed context must equal the one in the header, so the envelope is
  // tied to this one request.
  EXPECT_EQ(envelope.at("ctx").at("wid"), put.header("Elvarin-Write-Id"));
  EXPECT_EQ(envelope.at("ctx").at("obj"), "title");
  // The search covers the whole body and not just the envelope, so a plain copy of the title in
  // any other field would fail too.
  EXPECT_EQ(put.body.find("Weekly"), std::string::npos) << "the title leaves sealed only";
  EXPECT_EQ(store().revision(account, meeting, "title"), 1);
}

TEST_F(SealedTitleWriteTest, TheCodecsTitleCapGivesTooLongWithoutAnyWrite) {
  // 4080 bytes is the largest title whose ciphertext and tag fit the cap.
  EXPECT_EQ(write(std::string(4080, 'a')).status, "committed");
  backend.state().meetings().update(account, meeting, title_state(1));

  // The cap counts bytes, not characters: 4079 letters plus one two-byte character is 4080
  // characters but 4081 bytes, one over the limit. The PUT count below stays at 1, left from the
  // first write.
  const TitleWriteOutcome outcome = write(std::string(4079, 'a') + "\xc3\xa9");
  EXPECT_EQ(outcome.status, "too_long");
  EXPECT_EQ(outcome.message(), "That title is too long. Try a shorter one.");
  EXPECT_EQ(puts().size(), 1u);
}

// Refusals before anything is sent.
struct EarlyCase {
  const char* name;
  std::function<void()> arrange;
  std::string title;
  std::string status;
  bool any_request;
};

TEST_F(SealedTitleWriteTest, EarlyRefusalsSendNothing) {
  const std::vector<EarlyCase> cases = {
      {"blank title", {}, " \t\n ", "failed", false},
      {"raised fence", [this] { raise_fence(); }, "Plan", "rotation_pending", false},
      {"unreadable fence",
       [this] {
         std::filesystem::create_directories(fences->folder());
         // The temporary stream is destroyed at the end of this statement, which flushes and
         // closes the file before the write reads it. A fence that cannot be parsed counts as
         // raised, so damage blocks the write instead of letting it through.
         std::ofstream(fences->folder() / (account + ".json")) << "{not a fence";
       },
       "Plan", "rotation_pending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so a fence raised in one cannot decide the next. The swap
    // must come before arrange, which works on the current store.
    fences = std::make_shared<custody::RotationFenceStore>(temp.path() / c.name);
    backend.clear_requests();
    // The blank title case has no arrange step, and calling an empty std::function throws.
    if (c.arrange) c.arrange();
    EXPECT_EQ(write(c.title).status, c.status);
    EXPECT_EQ(backend.requests().empty(), !c.any_request);
  }
}

// The server refuses the PUT.
struct ServerCase {
  const char* name;
  Fault fault;
  std::string status;
};

TEST_F(SealedTitleWriteTest, ServerRefusalsMapToTheirStatuses) {
  // The problem code decides the status, not the HTTP number alone: three of these are 409 and
  // give conflict, rotation_refused and not_ready. A 503 is ambiguous because it does not tell
  // whether the write was applied.
  const std::vector<ServerCase> cases = {
      {"revision conflict", Fault::problem(409, "revision_conflict"), "conflict"},
      {"unavailable", Fault::problem(503, "internal"), "ambiguous"},
      {"key epoch conflict", Fault::problem(409, "key_epoch_conflict"), "rotation_refused"},
      {"payload too large", Fault::problem(413, "payload_too_large"), "too_long"},
      {"not ready", Fault::problem(409, "sealed_v2_ready_refused"), "not_ready"},
      {"forbidden", Fault::problem(403, "forbidden"), "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A kAlways fault stays in force, so the previous one is removed before the next is installed.
    backend.clear_faults();
    backend.fail("PUT", kTitleRoute, c.fault, Times::kAlways);
    const TitleWriteOutcome outcome = write("Plan");
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.message(), std::optional<std::string_view>(
                                     std::find_if(TITLE_WRITE_COPY.begin(), TITLE_WRITE_COPY.end(), [&](auto& entry) {
                                       return entry.status == c.status;
                                     })->message));
  }
  EXPECT_EQ(TitleWriteOutcome{"rotation_refused"}.message(),
            core::copy_for("history.title_write.rotation_refused.body"));
}

TEST_F(SealedTitleWriteTest, ARealRevisionConflictGivesConflict) {
  // The stored title moves ahead while the meeting answer still reports revision 0, so the write
  // sends a stale base and the backend itself refuses it, with no fault installed.
  store().put_sealed_object(account, meeting, "title", core::json::Value::object(), 1);
  EXPECT_EQ(write("Plan").status, "conflict");
}

TEST_F(SealedTitleWriteTest, OneDroppedPutIsResentIdenticallyAndTwoAreAmbiguous) {
  backend.fail("PUT", kTitleRoute, Fault::dropped_connection());
  EXPECT_EQ(write("Plan"), (TitleWriteOutcome{"committed", 1, false}));
  // The dropped PUT is recorded as well, so two entries mean one resend. Body and write id must
  // match, because the resend is the same write and not a new one.
  ASSERT_EQ(puts().size(), 2u);
  EXPECT_EQ(puts()[0].body, puts()[1].body);
  EXPECT_EQ(puts()[0].header("Elvarin-Write-Id"), puts()[1].header("Elvarin-Write-Id"));

  backend.clear_requests();
  backend.state().meetings().update(account, meeting, title_state(1));
  backend.fail("PUT", kTitleRoute, Fault::dropped_connection(), Times::kAlways);
  EXPECT_EQ(write("Plan again").status, "ambiguous");
  // Two PUTs with every connection dropped show that the resend happens once and then the write
  // gives up.
  EXPECT_EQ(puts().size(), 2u);
}

TEST_F(SealedTitleWriteTest, ARecipientMismatchRetriesOnlyAfterAKeyChange) {
  backend.fail("PUT", kTitleRoute, Fault::problem(409, "recipient_mismatch"));
  EXPECT_EQ(write("Plan").status, "recipient_mismatch");
  // The custody record still holds the same key, so sealing again would change nothing and no
  // second PUT goes out.
  EXPECT_EQ(puts().size(), 1u);

  backend.clear_requests();
  const std::string rotated = core::uuid7();
  // Every read after the first of this write sees the rotated key.
  const int reads_before = records->reads;
  records->answer = [this, rotated, reads_before](int read) {
    CustodyRecordFields fields = custody::identity_fields();
    if (read > reads_before + 1) fields.key_id = rotated;
    return record(std::move(fields));
  };
  backend.fail("PUT", kTitleRoute, Fault::problem(409, "recipient_mismatch"));
  EXPECT_EQ(write("Plan"), (TitleWriteOutcome{"committed", 1, false}));
  ASSERT_EQ(puts().size(), 2u);
  // Unlike a transport resend, this attempt is sealed anew under another key, so it carries a new
  // write id.
  EXPECT_NE(puts()[0].header("Elvarin-Write-Id"), puts()[1].header("Elvarin-Write-Id"));
  const auto second = core::json::Value::parse(puts()[1].body).at("envelope");
  EXPECT_NE(puts()[1].body.find(rotated), std::string::npos) << "sealed under the new key id";
  EXPECT_EQ(second.at("ctx").at("wid"), puts()[1].header("Elvarin-Write-Id"));
}

// Custody, readiness and the meeting answer.
struct ContextCase {
  const char* name;
  std::function<void()> arrange;
  TitleWriteOutcome expected;
};

TEST_F(SealedTitleWriteTest, CustodyReadinessAndMeetingAnswersRefuseTheWrite) {
  const std::vector<ContextCase> cases = {
      {"keyless record",
       [this] { records->answer = [this](int) { return record(custody::full_fields()); }; },
       {"rotation_pending", std::nullopt, true}},
      {"pending record",
       [this] { records->answer = [this](int) { return record(custody::pending_fields()); }; },
       {"not_ready"}},
      {"no record", [this] { records->answer = {}; }, {"key_unavailable"}},
      {"account not ready",
       [this] { backend.keys().with([&](auto& data) { data.accounts[account].sealing.sealed_v2_ready = false; }); },
       {"not_ready"}},
      {"title revision missing",
       [this] {
         backend.state().meetings().update(account, meeting,
                                           core::json::Value{{"content_state", core::json::Value::object()}});
       },
       {"failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.arrange();
    // The whole outcome is compared, so the keyless record must also set the last flag, while the
    // other cases must leave it at its default.
    EXPECT_EQ(write("Plan"), c.expected);
    // Only PUTs are ruled out here, since the title revision comes from the meeting answer and
    // reads may already have gone out.
    EXPECT_TRUE(puts().empty());
  }
}

TEST_F(SealedTitleWriteTest, ABoundaryThatMovedBeforeTheCallFails) {
  // One past the current boundary stands for credentials that changed after the caller took its
  // value. The write must stop before any request, reads included.
  EXPECT_EQ(write("Plan", api->credential_boundary() + 1).status, "failed");
  EXPECT_TRUE(backend.requests().empty());
}

}  // namespace
}  // namespace elvarin::sync
