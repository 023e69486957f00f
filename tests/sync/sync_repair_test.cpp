// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The repairs that close a pass on a protected account: folder names and
// meeting titles that reached the cache unopened are read again, once per
// throttle window, with durable progress, and never at the pass's expense.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "sync/folder_repair_throttle.h"
#include "sync_pass_fixture.h"

namespace elvarin::storage {

void PrintTo(const TitleRepairProgress& progress, std::ostream* out) {
  *out << "terminal {";
  for (const auto& id : progress.terminal) *out << ' ' << id;
  *out << " } attempts {";
  for (const auto& [id, attempts] : progress.attempts) *out << ' ' << id << '=' << attempts;
  *out << " }";
}

}  // namespace elvarin::storage

namespace elvarin::sync {
namespace {

using core::json::Value;
using namespace std::chrono_literals;

constexpr const char* kCreated = "2025-03-01T08:00:00+00:00";
constexpr auto kWindow = FolderRepairThrottle::kInterval;

TEST(FolderRepairThrottleTest, GrantsOneClaimPerKeyPerWindow) {
  test_support::FakeMonotonicClock clock;
  FolderRepairThrottle throttle(clock);
  const std::optional<std::string> service = "https://api.example";

  EXPECT_TRUE(throttle.claim("acct-1", service));
  EXPECT_FALSE(throttle.claim("acct-1", service));
  EXPECT_TRUE(throttle.claim("acct-2", service)) << "another account";
  EXPECT_TRUE(throttle.claim("acct-1", std::nullopt)) << "no service is a key of its own";
  EXPECT_TRUE(throttle.claim("acct-1", "https://other.example"));

  clock.advance(kWindow - 1s);
  EXPECT_FALSE(throttle.claim("acct-1", service));
  clock.advance(1s);
  EXPECT_TRUE(throttle.claim("acct-1", service));
  clock.advance(kWindow - 1s);
  EXPECT_FALSE(throttle.claim("acct-1", service)) << "the window restarts at the last grant";
}

// A protected account bound on this device whose feed is quiet (an
// incremental run with nothing new), so whatever the cache gains in a pass
// comes from the repairs. Both throttles are shared across passes, as the
// window shares them, over a fake clock.
class SyncRepairTest : public SealedAccountPassTest {
 protected:
  void SetUp() override {
    SealedAccountPassTest::SetUp();
    config.sync_cursor = "c-0";
    backend.route("GET", "/v1/sync", feed.handler([](const fb::RouteRequest&) {
      return fb::json_response(200, fb::sync_page_body("c-quiet", false));
    }));
  }

  SyncCollaborators repair_collaborators() {
    SyncCollaborators c = collaborators();
    c.monotonic_clock = &clock;
    c.folder_repair_throttle = folder_throttle;
    c.title_repair_throttle = title_throttle;
    return c;
  }
  std::int64_t pass() {
    SyncCoordinator coordinator = composed(repair_collaborators());
    return coordinator.sync_all();
  }

  std::size_t folder_lists() const { return backend.requests_to("GET", "/v1/folders").size(); }
  std::size_t meeting_reads() const {
    std::size_t reads = 0;
    for (const auto& request : backend.requests()) {
      const std::string path = request.path();
      if (request.method == "GET" && path.starts_with("/v1/meetings/") &&
          path.find('/', std::string_view("/v1/meetings/").size()) == std::string::npos) {
        ++reads;
      }
    }
    return reads;
  }

  // A folder cached before its name could be opened.
  void cache_unnamed_folder(const std::string& id) {
    store->save_folder(core::Folder{id, "", kCreated, std::nullopt, "sealed"});
  }
  static Value sealed_folder(const std::string& id, const Value& envelope, std::int64_t revision = 2) {
    return Value{
        {"id", id},
        {"name", nullptr},
        {"name_envelope", envelope},
        {"created_at", kCreated},
        {"content_state", Value{{"folder_name", Value{{"revision", revision}, {"representation", "sealed"}}}}}};
  }
  void serve_folder(const Value& folder) { backend.state().content().insert("folders", kAccount, folder); }
  std::string cached_name(const std::string& id) { return store->get_folder(id).value().name; }

  // A sealed meeting with notes cached under the placeholder title.
  void cache_untitled(const std::string& id, const std::string& started_at = kStarted) {
    core::Meeting meeting;
    meeting.id = id;
    meeting.title = std::string(kUntitledMeeting);
    meeting.started_at = started_at;
    meeting.ended_at = started_at;
    meeting.source = "win-mic";
    meeting.notes_mode = "cloud";
    meeting.transcript.language = "en";
    core::Notes notes;
    notes.summary = "Sealed summary";
    meeting.notes = notes;
    meeting.representation = "sealed";
    meeting.revision = 4;
    store->save(meeting);
  }
  // The server's side of a cached untitled meeting: its sealed row, title
  // and content.
  void serve_titled(const std::string& id, const std::string& title, const std::string& started_at = kStarted) {
    Value row = sealed_row(id, title);
    row["started_at"] = started_at;
    seed_meeting(row);
    put_content(id);
  }

  storage::TitleRepairProgress progress() { return store->title_repair_progress(kAccount); }
  // What a fresh process would read back.
  void reopen_store() {
    store.reset();
    store = std::make_unique<storage::EncryptedMeetingStore>(*vault, data_dir());
  }

  test_support::FakeMonotonicClock clock;
  std::shared_ptr<FolderRepairThrottle> folder_throttle = std::make_shared<FolderRepairThrottle>(clock);
  std::shared_ptr<FolderRepairThrottle> title_throttle = std::make_shared<FolderRepairThrottle>(clock);
  fb::ScriptedSyncFeed feed;
};

// Folder listings the repair cannot complete from: it is tried again only
// after the throttle window, by a later pass.
enum class FolderListing { kPlaintextNameOnASealedAccount, kEnvelopeThatDoesNotOpen };

struct IncompleteFolderCase {
  const char* name;
  FolderListing listing;
  std::string openable_name_after;  // of a folder in the listing whose name opens
  friend void PrintTo(const IncompleteFolderCase& c, std::ostream* out) { *out << c.name; }
};

class IncompleteFolderRepairTest : public SyncRepairTest, public ::testing::WithParamInterface<IncompleteFolderCase> {};

TEST_P(IncompleteFolderRepairTest, IsNotCompleteAndIsRetriedOnlyAfterTheWindow) {
  const std::string unopened = core::uuid7();
  const std::string openable = core::uuid7();
  const std::string plaintext = core::uuid7();
  cache_unnamed_folder(unopened);
  cache_unnamed_folder(openable);
  if (GetParam().listing == FolderListing::kPlaintextNameOnASealedAccount) {
    serve_folder(sealed_folder(openable, seal("folder_name", openable, "Clients")));
    serve_folder(Value{{"id", plaintext}, {"name", "Legacy"}, {"created_at", kCreated}});
  } else {
    serve_folder(sealed_folder(unopened, seal("folder_name", core::uuid7(), "Team")));
    serve_folder(sealed_folder(openable, seal("folder_name", openable, "Clients")));
  }

  pass();
  EXPECT_EQ(folder_lists(), 1u);
  EXPECT_EQ(cached_name(unopened), "");
  EXPECT_EQ(cached_name(openable), GetParam().openable_name_after);
  EXPECT_FALSE(store->get_folder(plaintext));
  EXPECT_FALSE(store->folder_repair_complete(kAccount));

  clock.advance(kWindow - 1s);
  pass();
  EXPECT_EQ(folder_lists(), 1u) << "not within the window";

  clock.advance(1s);
  pass();
  EXPECT_EQ(folder_lists(), 2u);
  EXPECT_FALSE(store->folder_repair_complete(kAccount));
}

INSTANTIATE_TEST_SUITE_P(Listings, IncompleteFolderRepairTest,
                         // A plaintext name stops the repair before anything is applied; a name
                         // that does not open stops nothing else from being applied.
                         ::testing::Values(IncompleteFolderCase{"plaintext_name_on_a_sealed_account",
                                                                FolderListing::kPlaintextNameOnASealedAccount, ""},
                                           IncompleteFolderCase{"envelope_that_does_not_open",
                                                                FolderListing::kEnvelopeThatDoesNotOpen, "Clients"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncRepairTest, AnOpenedFolderListCompletesTheRepairUntilASyncRowMarksItNeeded) {
  const std::string opens = core::uuid7();
  cache_unnamed_folder(opens);
  serve_folder(sealed_folder(opens, seal("folder_name", opens, "Clients")));

  pass();
  EXPECT_EQ(cached_name(opens), "Clients");
  EXPECT_TRUE(store->folder_repair_complete(kAccount));
  EXPECT_EQ(saved_config().sync_cursor, "c-quiet") << "the pass itself committed";

  clock.advance(kWindow);
  pass();
  EXPECT_EQ(folder_lists(), 1u) << "skipped for good once complete";

  // A newer folder whose name does not open reaches the feed: the repair is
  // needed again and runs in the same pass.
  clock.advance(kWindow);
  const Value unopened = sealed_folder(core::uuid7(), seal("folder_name", core::uuid7(), "Team"));
  serve_folder(unopened);
  feed.page(fb::sync_page_body("c-next", false, Value::array(), Value::array({unopened})));
  pass();
  EXPECT_EQ(folder_lists(), 2u);
  EXPECT_TRUE(store->folder_repair_needed(kAccount));
  EXPECT_FALSE(store->folder_repair_complete(kAccount));
  EXPECT_EQ(cached_name(opens), "Clients");
}

class PlaintextAccountRepairTest : public SyncRepairTest {
 protected:
  std::string_view latch_mode() const override { return "plaintext"; }
};

TEST_F(PlaintextAccountRepairTest, NothingIsRepaired) {
  cache_unnamed_folder(core::uuid7());
  cache_untitled(core::uuid7());
  pass();
  EXPECT_EQ(folder_lists(), 0u);
  EXPECT_EQ(meeting_reads(), 0u);
}

TEST_F(SyncRepairTest, SixtyUntitledMeetingsAreRepairedFiftyPerPass) {
  std::vector<std::string> ids;  // oldest first
  for (int i = 0; i < 60; ++i) {
    ids.push_back(core::uuid7());
    const std::string started = fmt::format("2025-03-04T10:{:02}:00+00:00", i);
    cache_untitled(ids.back(), started);
    serve_titled(ids.back(), fmt::format("Meeting {}", i), started);
  }

  pass();
  EXPECT_EQ(meeting_reads(), 50u);
  for (int i = 0; i < 60; ++i) {
    const std::string expected = i >= 10 ? fmt::format("Meeting {}", i) : std::string(kUntitledMeeting);
    EXPECT_EQ(store->get(ids[i])->title, expected) << "the newest fifty first";
  }
  EXPECT_EQ(progress().terminal.size(), 50u);
  EXPECT_FALSE(store->title_repair_complete(kAccount));

  clock.advance(kWindow - 1s);
  pass();
  EXPECT_EQ(meeting_reads(), 50u) << "not within the window";

  clock.advance(1s);
  pass();
  EXPECT_EQ(meeting_reads(), 60u);
  EXPECT_EQ(store->get(ids[0])->title, "Meeting 0");
  EXPECT_EQ(progress().terminal.size(), 60u);
  EXPECT_TRUE(store->title_repair_complete(kAccount));

  clock.advance(kWindow);
  pass();
  EXPECT_EQ(meeting_reads(), 60u) << "skipped for good once complete";
}

// What the server holds for one untitled candidate, and how many passes it
// takes to be left alone for good.
enum class ServerSide {
  kGone,
  kAbandonedShell,
  kTitleOpens,
  kBlankTitleOverUntitledNotes,
  kNotesOfAnotherMeeting,
  kPlaintextNotes,
  kTitleOfAnotherMeeting,
  kServerError,
};

struct CandidateCase {
  const char* name;
  ServerSide server;
  const char* mode;  // of the account
  int passes_to_terminal;
  std::string title_after;
  friend void PrintTo(const CandidateCase& c, std::ostream* out) { *out << c.name; }
};

class TitleCandidateTest : public SyncRepairTest, public ::testing::WithParamInterface<CandidateCase> {
 protected:
  std::string_view latch_mode() const override { return GetParam().mode; }
  void serve(const std::string& id) {
    switch (GetParam().server) {
      case ServerSide::kGone:
        return;
      case ServerSide::kAbandonedShell: {
        Value row = sealed_row(id, "Shell", "failed", "none");
        row["ended_at"] = nullptr;
        seed_meeting(row);
        return;
      }
      case ServerSide::kTitleOpens:
        seed_meeting(sealed_row(id, "Board review"));
        put_content(id);
        return;
      case ServerSide::kBlankTitleOverUntitledNotes:
        seed_meeting(sealed_row(id, ""));
        put_content(id, "  ");
        return;
      case ServerSide::kNotesOfAnotherMeeting:
        seed_meeting(sealed_row(id, std::nullopt));
        put_content(id);
        put_sealed(id, "notes", seal("notes", core::uuid7(), notes_document("Plan", "Summary")), 6);
        return;
      case ServerSide::kPlaintextNotes: {
        seed_meeting(sealed_row(id, std::nullopt));
        put_sealed(id, "transcript", seal("transcript", id, kTranscript), 4);
        core::Notes notes;
        notes.title = "Plan";
        notes.summary = "Summary";
        backend.state().content().put_notes(kAccount, id,
                                            Value{{"representation", "plaintext"},
                                                  {"notes", notes.to_dict()},
                                                  {"model", "m1"},
                                                  {"generated_at", kEnded},
                                                  {"usage", nullptr}});
        return;
      }
      case ServerSide::kTitleOfAnotherMeeting: {
        Value row = sealed_row(id, "Secret");
        row["title_envelope"] = seal("title", core::uuid7(), "Secret");
        seed_meeting(row);
        put_content(id);
        return;
      }
      case ServerSide::kServerError:
        seed_meeting(sealed_row(id, "Board review"));
        put_content(id);
        backend.fail("GET", "/v1/meetings/{id}", fb::Fault::problem(500, "internal_error"), fb::Times::kAlways);
        return;
    }
  }
};

TEST_P(TitleCandidateTest, FailedAttemptsAreCountedDurablyUntilTheCandidateIsTerminal) {
  const CandidateCase& c = GetParam();
  const std::string id = core::uuid7();
  cache_untitled(id);
  serve(id);

  for (int n = 1; n <= c.passes_to_terminal; ++n) {
    SCOPED_TRACE(fmt::format("pass {}", n));
    if (n > 1) clock.advance(kWindow);
    pass();
    EXPECT_EQ(meeting_reads(), static_cast<std::size_t>(n));
    reopen_store();
    storage::TitleRepairProgress expected;
    if (n < c.passes_to_terminal) {
      expected.attempts[id] = n;
    } else {
      expected.terminal.insert(id);
    }
    EXPECT_EQ(progress(), expected) << "as a fresh process reads it";
    EXPECT_EQ(store->title_repair_complete(kAccount), n == c.passes_to_terminal);
  }
  EXPECT_EQ(store->get(id)->title, c.title_after);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, TitleCandidateTest,
    ::testing::Values(
        CandidateCase{"server_no_longer_has_it", ServerSide::kGone, "sealed", 1, "Untitled meeting"},
        CandidateCase{"abandoned_pre_capture_shell", ServerSide::kAbandonedShell, "sealed", 1, "Untitled meeting"},
        CandidateCase{"title_opens", ServerSide::kTitleOpens, "sealed", 1, "Board review"},
        CandidateCase{"title_opens_while_sealing", ServerSide::kTitleOpens, "sealing", 1, "Board review"},
        CandidateCase{"blank_title_over_untitled_sealed_notes", ServerSide::kBlankTitleOverUntitledNotes, "sealed", 1,
                      "Untitled meeting"},
        CandidateCase{"sealed_notes_that_do_not_open", ServerSide::kNotesOfAnotherMeeting, "sealed", 3,
                      "Untitled meeting"},
        // A sealed account refuses a plaintext read outright; a sealing one reads it.
        CandidateCase{"notes_read_as_plaintext", ServerSide::kPlaintextNotes, "sealing", 3, "Untitled meeting"},
        CandidateCase{"title_envelope_that_does_not_open", ServerSide::kTitleOfAnotherMeeting, "sealed", 3,
                      "Untitled meeting"},
        CandidateCase{"server_error", ServerSide::kServerError, "sealed", 3, "Untitled meeting"}),
    [](const auto& info) { return std::string(info.param.name); });

// Passes that leave the titles alone because the cache is not settled:
// three that fell back to a baseline (their marker cleared by its end) and
// one whose baseline ended with the marker still set.
struct UnsettledPassCase {
  const char* name;
  bool marker_before_pass;
  bool cursor_refused;
  bool cache_unreadable;
  bool baseline_interrupted;  // a local edit keeps the prune from completing
  friend void PrintTo(const UnsettledPassCase& c, std::ostream* out) { *out << c.name; }
};

class UnsettledPassTest : public SyncRepairTest, public ::testing::WithParamInterface<UnsettledPassCase> {};

TEST_P(UnsettledPassTest, DoesNotRepairTitles) {
  const UnsettledPassCase& c = GetParam();
  const std::string id = core::uuid7();
  cache_untitled(id);
  // Still generating on the server: the baseline lists the row without rewriting the cache.
  const Value row = sealed_row(id, "Board review", "final", "generating");
  seed_meeting(row);
  put_content(id);
  config.sync_baseline_pending = c.marker_before_pass;
  if (c.cursor_refused) feed.answer(fb::problem_response(400, "invalid_request", "Bad cursor"));
  if (c.cache_unreadable) std::ofstream(data_dir() / "note_styles.json") << "{not json";
  feed.page(fb::sync_page_body("c-base", false, Value::array({row})));
  if (c.baseline_interrupted) {
    config.sync_cursor.reset();  // the pass begins the baseline itself
    const std::string edited = core::uuid7();
    cache_untitled(edited, "2025-03-04T09:00:00+00:00");
    feed.while_serving([this, edited] { store->save(*store->get(edited)); });
  }

  pass();
  EXPECT_EQ(saved_config().sync_baseline_pending, c.baseline_interrupted);
  EXPECT_EQ(backend.requests_to("GET", "/v1/sync").size(), c.cursor_refused ? 2u : 1u);
  EXPECT_EQ(meeting_reads(), 0u);
  EXPECT_EQ(progress(), storage::TitleRepairProgress{});
  EXPECT_EQ(store->get(id)->title, kUntitledMeeting);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, UnsettledPassTest,
    ::testing::Values(UnsettledPassCase{"marker_set_before_the_pass", true, false, false, false},
                      UnsettledPassCase{"feed_refused_the_cursor", false, true, false, false},
                      UnsettledPassCase{"cache_unreadable_under_the_cursor", false, false, true, false},
                      UnsettledPassCase{"baseline_left_the_marker_set", false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncRepairTest, ARepairFailureNeverFailsThePass) {
  const std::string id = core::uuid7();
  cache_untitled(id);
  cache_unnamed_folder(core::uuid7());
  backend.fail("GET", "/v1/folders", fb::Fault::problem(500, "internal_error"), fb::Times::kAlways);
  backend.fail("GET", "/v1/meetings/{id}", fb::Fault::problem(503, "unavailable"), fb::Times::kAlways);

  EXPECT_NO_THROW(pass());
  EXPECT_EQ(saved_config().sync_cursor, "c-quiet");
  EXPECT_EQ(folder_lists(), 1u);
  EXPECT_EQ(meeting_reads(), 1u);
  EXPECT_FALSE(store->folder_repair_complete(kAccount));
  EXPECT_EQ(progress().attempts.at(id), 1);
}

TEST_F(SyncRepairTest, AnUnauthorisedAnswerMidRepairSavesNoProgress) {
  const std::string gone = core::uuid7();
  const std::string refused = core::uuid7();
  const std::string untouched = core::uuid7();
  cache_untitled(gone, "2025-03-04T12:00:00+00:00");
  cache_untitled(refused, "2025-03-04T11:00:00+00:00");
  cache_untitled(untouched, "2025-03-04T10:00:00+00:00");
  backend.route("GET", "/v1/meetings/{id}", [refused](const fb::RouteRequest& request) {
    if (request.param("id") == refused) return fb::problem_response(401, "unauthorized", "Unauthorized");
    return fb::problem_response(404, "not_found", "Not found");
  });

  EXPECT_NO_THROW(pass());
  EXPECT_EQ(meeting_reads(), 2u) << "the repair ends at the refusal";
  EXPECT_EQ(progress(), storage::TitleRepairProgress{}) << "the meeting the server lost is not saved terminal";
  EXPECT_FALSE(store->title_repair_complete(kAccount));
}

TEST_F(SyncRepairTest, TheWindowsThrottlesAreSharedAcrossCoordinators) {
  const std::string id = core::uuid7();
  cache_untitled(id);
  cache_unnamed_folder(core::uuid7());
  backend.fail("GET", "/v1/meetings/{id}", fb::Fault::problem(503, "unavailable"), fb::Times::kAlways);
  backend.fail("GET", "/v1/folders", fb::Fault::problem(503, "unavailable"), fb::Times::kAlways);

  SyncCoordinator first = composed(repair_collaborators());
  first.sync_all();
  EXPECT_EQ(folder_lists(), 1u);
  EXPECT_EQ(meeting_reads(), 1u);

  composed(repair_collaborators()).sync_all();
  EXPECT_EQ(folder_lists(), 1u) << "the shared throttles refuse a second coordinator";
  EXPECT_EQ(meeting_reads(), 1u);

  SyncCollaborators own = repair_collaborators();
  own.folder_repair_throttle.reset();
  own.title_repair_throttle.reset();
  composed(std::move(own)).sync_all();
  EXPECT_EQ(folder_lists(), 2u) << "a coordinator without them makes its own";
  EXPECT_EQ(meeting_reads(), 2u);

  clock.advance(kWindow);
  first.sync_all();
  EXPECT_EQ(folder_lists(), 2u) << "a coordinator tries the folders once";
  EXPECT_EQ(meeting_reads(), 3u);
}

}  // namespace
}  // namespace elvarin::sync
