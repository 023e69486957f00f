// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cleanup_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "api/client_test_support.h"
#include "api/routes/content_client.h"
#include "cache_test_support.h"
#include "cleanup_client_port.h"
#include "core/error.h"
#include "core/uuid7.h"
#include "support/fake_clock.h"
#include "support/raised.h"

namespace elvarin::storage {
namespace {

using core::json::Value;
using test_support::raised;

constexpr double kNow = 1'800'000'000.0;
constexpr const char* kService = "https://api.example.com";
constexpr const char* kAccount = "acct-1";

class CleanupQueueTest : public CacheFolderTest {
 protected:
  std::filesystem::path file() const { return data() / QUEUE_FILENAME; }
  std::vector<std::string> due_ids(double now, int limit = DEFAULT_RETRY_LIMIT, std::string_view account = kAccount,
                                   std::string_view service = kService) {
    std::vector<std::string> ids;
    for (const auto& entry : queue.due(account, service, now, limit)) ids.push_back(entry.meeting_id);
    return ids;
  }
  AbandonedMeeting only_entry() {
    const auto all = queue.entries();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? AbandonedMeeting{} : all.front();
  }

  test_support::FakeWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  AbandonedMeetingQueue queue{data(), clock};
};

TEST_F(CleanupQueueTest, EnqueueWritesTheSortedVersionedFile) {
  queue.enqueue(" m1 ", " acct-1 ", "HTTPS://API.Example.com:8443/v1//?q=1#f", kNow + 0.5, 100);
  EXPECT_EQ(read_file(file()),
            "{\n  \"entries\": [\n    {\n      \"account_id\": \"acct-1\",\n      \"attempts\": 0,\n"
            "      \"created_at\": 1800000000.5,\n      \"expires_at\": 1802592000.5,\n"
            "      \"meeting_id\": \"m1\",\n      \"next_attempt_at\": 1800000100.5,\n"
            "      \"service_url\": \"https://api.example.com:8443/v1\"\n    }\n  ],\n  \"version\": 1\n}\n");
  const auto records = descriptor_records("abandoned_write");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["stage"], "mkstemp");
  EXPECT_EQ(records[2]["action"], "close");
}

TEST_F(CleanupQueueTest, EnqueueOnlyEverPushesAKnownIntentLater) {
  queue.enqueue("m1", kAccount, kService, kNow, 100);
  queue.enqueue("m1", kAccount, kService, kNow + 10, 500);
  EXPECT_EQ(only_entry().next_attempt_at, kNow + 510);
  queue.enqueue("m1", kAccount, kService, kNow + 20, 5);
  queue.enqueue("m1", kAccount, kService, kNow + 20, -50);
  const AbandonedMeeting entry = only_entry();
  EXPECT_EQ(entry.next_attempt_at, kNow + 510);
  EXPECT_EQ(entry.created_at, kNow);
  EXPECT_EQ(entry.expires_at, kNow + QUEUE_RETENTION_SECONDS);

  queue.enqueue("m2", kAccount, kService);  // the clock and the default grace
  EXPECT_EQ(queue.entries().at(1).next_attempt_at, kNow + ACTIVE_RECORDING_GRACE_SECONDS);
}

TEST_F(CleanupQueueTest, EnqueueRefusesBlankIdsAndUnusableServiceUrls) {
  const std::pair<std::array<const char*, 3>, std::string_view> refused[] = {
      {{" ", kAccount, kService}, kStableIdsRequired},
      {{"m1", "\t", kService}, kStableIdsRequired},
      {{"m1", kAccount, "api.example.com"}, kServiceUrlRequired},
      {{"m1", kAccount, "https://"}, kServiceUrlRequired},
  };
  for (const auto& [arguments, message] : refused) {
    const auto error = raised<core::ValueError>(
        [&, &arguments = arguments] { queue.enqueue(arguments[0], arguments[1], arguments[2], kNow); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), message);
  }
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(CleanupQueueTest, ExpediteMakesAnIntentDueNowAndRewritesTheFileRegardless) {
  queue.enqueue("m1", kAccount, kService, kNow, 7200);
  EXPECT_TRUE(due_ids(kNow + 60).empty());
  queue.expedite("m1", kAccount, kService, kNow + 60);
  EXPECT_EQ(due_ids(kNow + 60), std::vector<std::string>{"m1"});
  const auto saves = descriptor_records("abandoned_write").size();
  queue.expedite("absent", kAccount, kService, kNow + 60);
  EXPECT_EQ(descriptor_records("abandoned_write").size(), saves + 3);
}

TEST_F(CleanupQueueTest, DueAnswersTheEarliestTenOfThisAccountAndService) {
  for (int i = 0; i < 15; ++i) {
    // Made one second apart; due in the reverse order, m7 at the same time as m8.
    const double created = kNow - 1000 + i;
    const double due_at = kNow - 100 + (i == 7 ? 6 : 14 - i);
    queue.enqueue("m" + std::to_string(i), kAccount, kService, created, due_at - created);
  }
  queue.enqueue("other-account", "acct-2", kService, kNow - 5000, 0);
  queue.enqueue("other-service", kAccount, "https://elsewhere.example.com", kNow - 5000, 0);
  const auto ids = due_ids(kNow);
  EXPECT_EQ(ids, (std::vector<std::string>{"m14", "m13", "m12", "m11", "m10", "m9", "m7", "m8", "m6", "m5"}));
  EXPECT_EQ(due_ids(kNow, 10, kAccount, "HTTPS://api.EXAMPLE.com///"), ids);
  EXPECT_TRUE(due_ids(kNow, -1).empty());
}

TEST_F(CleanupQueueTest, AnAccountIdInAnotherLetterCaseMeetsItsOwnEntries) {
  queue.enqueue("m1", " Acct-1 ", kService, kNow, 0);
  EXPECT_EQ(due_ids(kNow, 10, "ACCT-1"), std::vector<std::string>{"m1"});
  // A file written with the id as the server once spelled it.
  Value document = Value::parse(read_file(file()));
  document["entries"][0]["account_id"] = "ACCT-1";
  write_file(file(), document.dump());
  EXPECT_EQ(due_ids(kNow, 10, "acct-1"), std::vector<std::string>{"m1"});
  queue.forget("m1", "aCcT-1", kService);
  EXPECT_TRUE(queue.entries().empty());
}

TEST_F(CleanupQueueTest, DueDropsExpiredEntriesAndForgetWritesOnlyWhenSomethingWent) {
  queue.enqueue("old", kAccount, kService, kNow - QUEUE_RETENTION_SECONDS, 0);
  queue.enqueue("new", kAccount, kService, kNow, 0);
  EXPECT_EQ(due_ids(kNow), std::vector<std::string>{"new"});
  EXPECT_EQ(only_entry().meeting_id, "new");
  const auto saves = descriptor_records("abandoned_write").size();
  queue.forget("absent", kAccount, kService);
  EXPECT_EQ(descriptor_records("abandoned_write").size(), saves);
  queue.forget("new", kAccount, kService);
  EXPECT_TRUE(queue.entries().empty());
}

TEST_F(CleanupQueueTest, DeferBacksOffFromAMinuteToADayAndDropsExpiredEntries) {
  queue.enqueue("m1", kAccount, kService, kNow, 0);
  const double expected[] = {60, 120, 240, 480, 960, 1920, 3840, 7680, 15360, 30720, 61440, 86400, 86400};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    queue.defer("m1", kAccount, kService, kNow);
    const AbandonedMeeting entry = only_entry();
    EXPECT_EQ(entry.attempts, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(entry.next_attempt_at, kNow + expected[i]) << "attempt " << i + 1;
  }
  queue.defer("m1", kAccount, kService, kNow + QUEUE_RETENTION_SECONDS);
  EXPECT_TRUE(queue.entries().empty());
}

TEST_F(CleanupQueueTest, DamagedFilesAreMovedAsideAndTheQueueStartsEmpty) {
  const std::string entry = R"({"account_id": "acct-1", "created_at": 1.0, "expires_at": 2.0, "meeting_id": "m1", )"
                            R"("next_attempt_at": 1.0, "service_url": "https://api.example.com"})";
  const std::pair<const char*, std::string> damages[] = {
      {"three_mib", std::string(3 * 1024 * 1024, ' ')},
      {"version_2", R"({"entries": [], "version": 2})"},
      {"no_version", R"({"entries": []})"},
      {"entries_not_array", R"({"entries": {}, "version": 1})"},
      {"entry_not_object", R"({"entries": [7], "version": 1})"},
      {"expiry_is_creation",
       R"({"entries": [)" + std::string(entry).replace(entry.find("2.0"), 3, "1.0") + R"(], "version": 1})"},
      {"blank_meeting",
       R"({"entries": [)" + std::string(entry).replace(entry.find("\"m1\""), 4, "\" \"") + R"(], "version": 1})"},
      {"not_json", "{\"entries\": ["},
      {"not_utf8", "{\"entries\": [\"\xff\"], \"version\": 1}"},
  };
  for (const auto& [label, bytes] : damages) {
    SCOPED_TRACE(label);
    write_file(file(), bytes);
    EXPECT_TRUE(queue.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(file()));
    const auto aside = moved_aside(file());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0], std::string(QUEUE_FILENAME) + ".corrupt-1800000000");  // the clock's Unix seconds
    EXPECT_EQ(read_file(data() / aside[0]), bytes);
    std::filesystem::remove(data() / aside[0]);
  }
  write_file(file(), R"({"entries": [)" + entry + R"(], "version": 1})");
  EXPECT_EQ(only_entry().attempts, 0);  // a missing count reads as 0
  EXPECT_TRUE(moved_aside(file()).empty());
}

// The live, GUI, pipeline and sync threads each hold their own queue over
// the one file: every read-modify-write is serialised across instances, so
// no intent is lost to an interleaved write.
TEST_F(CleanupQueueTest, WritersOnFourThreadsThroughTheirOwnQueuesLoseNoIntent) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      AbandonedMeetingQueue own(data(), clock);
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = "m-" + std::to_string(t) + "-" + std::to_string(i);
        own.enqueue(id, kAccount, kService, kNow);
        if (i % 5 == 0) own.expedite(id, kAccount, kService, kNow);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(queue.entries().size(), std::size_t{kThreads * kPerThread});
}

TEST_F(CleanupQueueTest, OddButReadableEntriesKeepTheQueue) {
  const std::string good = R"({"account_id": "acct-1", "created_at": 1.0, "expires_at": 2.0, "meeting_id": "m1", )"
                           R"("next_attempt_at": 1.0, "service_url": "https://api.example.com"})";
  const auto entry = [](std::string_view members) {
    return R"({"account_id": "acct-1", "created_at": 1.0, "expires_at": 2.0, "meeting_id": "m2", )"
           R"("next_attempt_at": 1.0, "service_url": "https://api.example.com", )" +
           std::string(members) + "}";
  };
  struct Case {
    const char* label;
    std::string second;
    std::string version;
    std::vector<std::int64_t> attempts;  // of the entries read, in order
  };
  const Case cases[] = {
      {"attempts_as_float", entry(R"("attempts": 2.0)"), "1", {0, 2}},
      {"attempts_with_fraction", entry(R"("attempts": 3.75)"), "1", {0, 3}},
      {"attempts_below_zero", entry(R"("attempts": -4.5)"), "1", {0, 0}},
      {"repeated_member", entry(R"("attempts": 1, "attempts": 5)"), "1", {0, 5}},
      {"version_as_float", entry(R"("attempts": 1)"), "1.0", {0, 1}},
      {"attempts_not_finite", entry(R"("attempts": NaN)"), "1", {0}},  // never writable: that entry is skipped
      {"time_not_finite", entry(R"("attempts": 1, "next_attempt_at": Infinity)"), "1", {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(file(), R"({"entries": [)" + good + ", " + c.second + R"(], "version": )" + c.version + "}");
    std::vector<std::int64_t> attempts;
    for (const AbandonedMeeting& read : queue.entries()) attempts.push_back(read.attempts);
    EXPECT_EQ(attempts, c.attempts);
    EXPECT_TRUE(moved_aside(file()).empty());
    queue.defer("m1", kAccount, kService, 1.5);  // writes back what was read
    EXPECT_EQ(queue.entries().size(), c.attempts.size());
    EXPECT_TRUE(moved_aside(file()).empty());
  }
}

// A backend scripted per meeting; records every call.
class ScriptedPort final : public RemoteCleanupPort {
 public:
  struct Meeting {
    MeetingShellProbe shell{RemoteAnswer::kAnswered, false, false, "pending", "none"};
    TranscriptProbe transcript{RemoteAnswer::kNotFound};
    RemoteAnswer notes = RemoteAnswer::kNotFound;
    RemoteAnswer removal = RemoteAnswer::kAnswered;
  };
  std::map<std::string, Meeting> meetings;
  std::vector<std::string> calls;

  MeetingShellProbe meeting(const std::string& id) override {
    calls.push_back("meeting " + id);
    return meetings.at(id).shell;
  }
  TranscriptProbe transcript(const std::string& id) override {
    calls.push_back("transcript " + id);
    if (id == "throws") throw core::RuntimeError("custody refused");
    return meetings.at(id).transcript;
  }
  RemoteAnswer notes(const std::string& id) override {
    calls.push_back("notes " + id);
    return meetings.at(id).notes;
  }
  RemoteAnswer delete_meeting_permanently(const std::string& id) override {
    calls.push_back("delete " + id);
    return meetings.at(id).removal;
  }
};

enum class Fate { kDeleted, kForgotten, kDeferred, kDeferredAndPassEnds, kForgottenNotDeleted };

struct RetryCase {
  const char* label;
  ScriptedPort::Meeting meeting;
  Fate fate;
};

void PrintTo(const RetryCase& c, std::ostream* out) { *out << c.label; }

ScriptedPort::Meeting shell(void (*edit)(MeetingShellProbe&)) {
  ScriptedPort::Meeting meeting;
  edit(meeting.shell);
  return meeting;
}
ScriptedPort::Meeting transcript(RemoteAnswer answer, std::string status, std::vector<std::string> texts) {
  ScriptedPort::Meeting meeting;
  meeting.transcript = TranscriptProbe{answer, std::move(status), std::move(texts)};
  return meeting;
}
ScriptedPort::Meeting other(void (*edit)(ScriptedPort::Meeting&)) {
  ScriptedPort::Meeting meeting;
  edit(meeting);
  return meeting;
}

class RetryDecisionTest : public CleanupQueueTest, public ::testing::WithParamInterface<RetryCase> {};

// The case's meeting comes first; a plain empty shell after it shows
// whether the pass went on.
TEST_P(RetryDecisionTest, DecidesTheMeetingsFate) {
  ScriptedPort port;
  port.meetings["case"] = GetParam().meeting;
  port.meetings["next"] = ScriptedPort::Meeting{};
  queue.enqueue("case", kAccount, kService, kNow - 20, 0);
  queue.enqueue("next", kAccount, kService, kNow - 10, 0);

  const int deleted = retry_abandoned_meetings(port, queue, kAccount, kService, kNow);

  const Fate fate = GetParam().fate;
  const bool case_delete_asked = std::find(port.calls.begin(), port.calls.end(), "delete case") != port.calls.end();
  // The deletion is asked for only behind the three probes.
  EXPECT_EQ(case_delete_asked, fate == Fate::kDeleted || fate == Fate::kForgottenNotDeleted ||
                                   GetParam().meeting.removal == RemoteAnswer::kFailed);
  const bool pass_went_on = fate != Fate::kDeferredAndPassEnds;
  EXPECT_EQ(deleted, (fate == Fate::kDeleted ? 1 : 0) + (pass_went_on ? 1 : 0));
  std::vector<std::string> left;
  for (const auto& entry : queue.entries()) left.push_back(entry.meeting_id);
  const bool kept = fate == Fate::kDeferred || fate == Fate::kDeferredAndPassEnds;
  std::vector<std::string> expected_left;
  if (kept) expected_left.push_back("case");
  if (!pass_went_on) expected_left.push_back("next");
  EXPECT_EQ(left, expected_left);
  if (kept) {
    EXPECT_EQ(queue.entries().front().attempts, 1);
    EXPECT_EQ(queue.entries().front().next_attempt_at, kNow + 60);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, RetryDecisionTest,
    ::testing::Values(
        RetryCase{"empty_shell", {}, Fate::kDeleted},
        RetryCase{"meeting_gone", other([](auto& m) { m.shell.answer = RemoteAnswer::kNotFound; }), Fate::kForgotten},
        RetryCase{"meeting_unavailable", other([](auto& m) { m.shell.answer = RemoteAnswer::kFailed; }),
                  Fate::kDeferredAndPassEnds},
        RetryCase{"titled", shell([](auto& s) { s.has_title = true; }), Fate::kForgotten},
        RetryCase{"ended", shell([](auto& s) { s.has_end_time = true; }), Fate::kForgotten},
        RetryCase{"transcript_final", shell([](auto& s) { s.transcript_status = "final"; }), Fate::kForgotten},
        RetryCase{"notes_ready", shell([](auto& s) { s.notes_status = "ready"; }), Fate::kForgotten},
        RetryCase{"renamed", shell([](auto& s) { s.has_speaker_renames = true; }), Fate::kForgotten},
        RetryCase{"in_folder", shell([](auto& s) { s.in_folder = true; }), Fate::kForgotten},
        RetryCase{"flagged", shell([](auto& s) { s.flagged = true; }), Fate::kForgotten},
        RetryCase{"in_trash", shell([](auto& s) { s.in_trash = true; }), Fate::kForgotten},
        RetryCase{"notes_generating_on_empty_shell", shell([](auto& s) { s.notes_status = "generating"; }),
                  Fate::kDeferred},
        RetryCase{"notes_generating_with_title", shell([](auto& s) {
                    s.notes_status = "generating";
                    s.has_title = true;
                  }),
                  Fate::kForgotten},
        RetryCase{"failed_transcript_of_punctuation", transcript(RemoteAnswer::kAnswered, "failed", {"...", " ?! "}),
                  Fate::kDeleted},
        RetryCase{"failed_transcript_with_a_word", transcript(RemoteAnswer::kAnswered, "failed", {"...", "Budget"}),
                  Fate::kForgotten},
        RetryCase{"transcript_streaming", transcript(RemoteAnswer::kAnswered, "streaming", {}), Fate::kForgotten},
        RetryCase{"transcript_refused", transcript(RemoteAnswer::kFailed, "", {}), Fate::kDeferredAndPassEnds},
        RetryCase{"notes_present", other([](auto& m) { m.notes = RemoteAnswer::kAnswered; }), Fate::kForgotten},
        RetryCase{"notes_unavailable", other([](auto& m) { m.notes = RemoteAnswer::kFailed; }),
                  Fate::kDeferredAndPassEnds},
        RetryCase{"delete_finds_nothing", other([](auto& m) { m.removal = RemoteAnswer::kNotFound; }),
                  Fate::kForgottenNotDeleted},
        RetryCase{"delete_unavailable", other([](auto& m) { m.removal = RemoteAnswer::kFailed; }),
                  Fate::kDeferredAndPassEnds}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CleanupQueueTest, APortThatThrowsDefersAndNeverDeletes) {
  ScriptedPort port;
  port.meetings["throws"] = ScriptedPort::Meeting{};
  queue.enqueue("throws", kAccount, kService, kNow, 0);
  EXPECT_EQ(retry_abandoned_meetings(port, queue, kAccount, kService, kNow), 0);
  EXPECT_EQ(port.calls, (std::vector<std::string>{"meeting throws", "transcript throws"}));
  EXPECT_EQ(only_entry().attempts, 1);
}

// Through the real client against the fake backend.
class CleanupAgainstBackendTest : public api::BackendClientTest {
 protected:
  api::ElvarinClient content_client() {
    api::ClientOptions built = options();
    built.authority = [](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId),
                                        sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    return api::ElvarinClient(std::move(built));
  }
  std::string create(api::ContentRoutes& routes) {
    const std::string id = core::uuid7();
    routes.create_meeting({id, "2026-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, std::nullopt});
    return id;
  }
  bool on_server(const std::string& id) {
    return backend.state()
        .meetings()
        .find(std::string(test_support::fake_backend::AccountStore::kSeededId), id)
        .has_value();
  }

  test_support::TempDir temp;
  test_support::FakeWallClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
};

TEST_F(CleanupAgainstBackendTest, DeletesOnlyTheEmptyShellAndWaitsOutA503) {
  api::ElvarinClient client = content_client();
  api::ContentRoutes routes = api::content_routes(client);
  AbandonedMeetingQueue queue(temp.path(), clock);
  const std::string account(test_support::fake_backend::AccountStore::kSeededId);
  const std::string empty = create(routes);
  const std::string spoken = create(routes);
  const std::string waiting = create(routes);
  backend.state().content().put_transcript(
      account, spoken,
      Value::parse(R"({"status": "failed", "segments": [{"speaker": "You", "start": 0.0, "end": 1.0,)"
                   R"( "text": "Budget review"}]})"));
  queue.enqueue(empty, account, backend.base_url(), kNow - 30, 0);
  queue.enqueue(spoken, account, backend.base_url(), kNow - 20, 0);

  ClientCleanupPort port(api::content_routes(client));
  EXPECT_EQ(retry_abandoned_meetings(port, queue, account, backend.base_url() + "/", kNow), 1);
  EXPECT_FALSE(on_server(empty));
  EXPECT_TRUE(on_server(spoken));
  EXPECT_EQ(backend.requests_to("DELETE", "/v1/meetings/" + empty + "/permanent").size(), 1u);
  EXPECT_TRUE(queue.entries().empty());

  queue.enqueue(waiting, account, backend.base_url(), kNow, 0);
  backend.fail("GET", "/v1/meetings/{id}/transcript", test_support::fake_backend::Fault::problem(503, "internal"));
  EXPECT_EQ(retry_abandoned_meetings(port, queue, account, backend.base_url(), kNow), 0);
  EXPECT_TRUE(on_server(waiting));
  EXPECT_TRUE(backend.requests_to("DELETE", "/v1/meetings/" + waiting + "/permanent").empty());
  ASSERT_EQ(queue.entries().size(), 1u);
  EXPECT_EQ(queue.entries().front().next_attempt_at, kNow + 60);

  EXPECT_EQ(retry_abandoned_meetings(port, queue, account, backend.base_url(), kNow + 60), 1);
  EXPECT_FALSE(on_server(waiting));
}

}  // namespace
}  // namespace elvarin::storage
