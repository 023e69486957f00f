// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The key-epoch archive read against the fake backend: the walk over pages,
// its pins and limits, and the argument refusals that send nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "key_routes_backend_fixture.h"
#include "net_port/transport_error.h"
#include "scripted_transport_pipeline.h"

namespace elvarin::api {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::KeyStore;

constexpr const char* kArchive = "/v1/me/key-epochs/archive";
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

using KeyArchiveTest = KeyRoutesBackendTest;

TEST_F(KeyArchiveTest, PagesAreWalkedWithTheirCursorAndPinnedDigest) {
  const std::vector<KeyStore::EpochKeys> keys = backend.keys().build_archive(account_id(), 10, 4);
  const KeyStore::Archive stored = account().archive;

  const crypto::KeyEpochArchivePage archive = routes->fetch_key_epoch_archive();
  ASSERT_EQ(archive.entries.size(), 10u);
  for (std::size_t i = 0; i < archive.entries.size(); ++i) {
    EXPECT_EQ(archive.entries[i], crypto::parse_key_epoch_archive_entry(stored.entries[i]));
  }
  EXPECT_EQ(archive.current_epoch, 11);
  EXPECT_EQ(archive.archive_digest, stored.digest);
  EXPECT_FALSE(archive.next_cursor);

  const auto sent = backend.requests_to("GET", kArchive);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].query(), "limit=64");
  EXPECT_EQ(sent[1].query(), "limit=64&cursor=p4&archive_digest=" + stored.digest);
  EXPECT_EQ(sent[2].query(), "limit=64&cursor=p8&archive_digest=" + stored.digest);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + seeded_pair().access_token);

  // The fake's chain is one the verifier accepts from the first key.
  const crypto::ChainVerdict verdict = crypto::verify_succession({
      .account_id = account_id(),
      .anchor_uak_public_key = keys.front().uak_public_key,
      .anchor_epoch = 1,
      .target_uak_public_key = keys.back().uak_public_key,
      .target_uk_public_key = keys.back().uk_public_key,
      .target_key_id = keys.back().key_id,
      .target_epoch = 11,
      .entries = archive.entries,
  });
  EXPECT_TRUE(verdict.verified()) << verdict;
}

TEST_F(KeyArchiveTest, AStartCursorAndAPinnedDigestAreSentAndKept) {
  backend.keys().build_archive(account_id(), 6, 64);
  const std::string digest = account().archive.digest;
  const crypto::KeyEpochArchivePage rest =
      routes->fetch_key_epoch_archive({.boundary = boundary(), .cursor = "p4", .archive_digest = digest});
  ASSERT_EQ(rest.entries.size(), 2u);
  EXPECT_EQ(rest.entries[0].epoch, 5);
  EXPECT_EQ(rest.archive_digest, digest);
  EXPECT_EQ(backend.requests_to("GET", kArchive).at(0).query(), "limit=64&cursor=p4&archive_digest=" + digest);

  // A digest the server no longer holds is its conflict, kept as it came.
  EXPECT_TRUE(raised<ConflictError>([&] { routes->fetch_key_epoch_archive({.archive_digest = kDigestA}); }));
}

TEST_F(KeyArchiveTest, AnAccountThatNeverRotatedHasAnEmptyArchive) {
  const crypto::KeyEpochArchivePage archive = routes->fetch_key_epoch_archive();
  EXPECT_TRUE(archive.entries.empty());
  EXPECT_EQ(archive.current_epoch, 1);
  EXPECT_EQ(archive.archive_digest, "");
}

// One scripted traversal and what it must raise (or, for an accepted one,
// the epochs it must return).
struct Traversal {
  std::string name;
  std::function<std::vector<Value>(const std::vector<Value>& entries)> pages;  // of signed entries 1..70
  std::optional<std::string> start_cursor;
  std::function<void(KeyRoutes&, const std::optional<std::string>& cursor)> expect;
  std::size_t requests;
};

void PrintTo(const Traversal& traversal, std::ostream* out) { *out << traversal.name; }

std::vector<Value> slice(const std::vector<Value>& entries, int first_epoch, int last_epoch) {
  return {entries.begin() + (first_epoch - 1), entries.begin() + last_epoch};
}

Value page(const std::vector<Value>& entries, int first, int last, std::optional<std::string> next,
           const std::string& digest = kDigestA, std::int64_t current = 71) {
  return KeyStore::archive_page(first == 0 ? std::vector<Value>{} : slice(entries, first, last), current, digest,
                                std::move(next));
}

crypto::KeyEpochArchivePage walk(KeyRoutes& routes, const std::optional<std::string>& cursor) {
  return routes.fetch_key_epoch_archive({.cursor = cursor});
}

std::function<void(KeyRoutes&, const std::optional<std::string>&)> unreadable(std::string_view message) {
  return [message](KeyRoutes& routes, const std::optional<std::string>& cursor) {
    const auto error = raised<KeyEpochArchiveUnreadableError>([&] { walk(routes, cursor); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), message);
  };
}

std::function<void(KeyRoutes&, const std::optional<std::string>&)> chain_error(crypto::ChainReason reason) {
  return [reason](KeyRoutes& routes, const std::optional<std::string>& cursor) {
    const auto error = raised<crypto::KeyEpochChainError>([&] { walk(routes, cursor); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), reason);
    EXPECT_EQ(error->kind(), crypto::kind_of(reason));
  };
}

std::function<void(KeyRoutes&, const std::optional<std::string>&)> epochs(std::vector<std::int64_t> expected) {
  return [expected](KeyRoutes& routes, const std::optional<std::string>& cursor) {
    std::vector<std::int64_t> got;
    for (const auto& entry : walk(routes, cursor).entries) got.push_back(entry.epoch);
    EXPECT_EQ(got, expected);
  };
}

const std::vector<Traversal>& traversals() {
  using R = crypto::ChainReason;
  static const std::vector<Traversal> cases = {
      {"TwoPagesInOrder",
       [](const auto& e) {
         return std::vector{page(e, 1, 3, "c1"), page(e, 4, 5, std::nullopt)};
       },
       std::nullopt, epochs({1, 2, 3, 4, 5}), 2},
      {"AGapBetweenPagesIsLeftToVerification",
       [](const auto& e) {
         return std::vector{page(e, 1, 2, "c1"), page(e, 4, 5, std::nullopt)};
       },
       std::nullopt, epochs({1, 2, 4, 5}), 2},
      {"DigestChangedBetweenPages",
       [](const auto& e) {
         return std::vector{page(e, 1, 2, "c1"), page(e, 3, 4, std::nullopt, kDigestB)};
       },
       std::nullopt, unreadable(kInconsistentArchivePages), 2},
      {"CurrentEpochChangedBetweenPages",
       [](const auto& e) {
         return std::vector{page(e, 1, 2, "c1"), page(e, 3, 4, std::nullopt, kDigestA, 70)};
       },
       std::nullopt, unreadable(kInconsistentArchivePages), 2},
      {"SixtyFiveEntriesOnOnePage", [](const auto& e) { return std::vector{page(e, 1, 65, std::nullopt)}; },
       std::nullopt, unreadable(kInconsistentArchivePages), 1},
      {"OverlappingPagesRepeatAnEpoch",
       [](const auto& e) {
         return std::vector{page(e, 1, 3, "c1"), page(e, 3, 5, std::nullopt)};
       },
       std::nullopt, chain_error(R::duplicate_epoch), 2},
      {"AnEarlierPageAgainRepeatsAnEpoch",
       [](const auto& e) {
         return std::vector{page(e, 1, 3, "c1"), page(e, 2, 4, std::nullopt)};
       },
       std::nullopt, chain_error(R::duplicate_epoch), 2},
      {"PagesOutOfOrder",
       [](const auto& e) {
         return std::vector{page(e, 4, 5, "c1"), page(e, 1, 2, std::nullopt)};
       },
       std::nullopt, unreadable(kUnorderedArchiveEntries), 2},
      {"ASkippedEpochWithinAPage",
       [](const auto& e) {
         Value skipping = page(e, 1, 2, std::nullopt);
         skipping["entries"].push_back(e[3]);
         return std::vector{skipping};
       },
       std::nullopt, chain_error(R::page_inconsistent), 1},
      {"NextCursorRepeatsTheStartCursor", [](const auto& e) { return std::vector{page(e, 1, 2, "c0")}; },
       std::string("c0"), unreadable(kRepeatedArchiveCursor), 1},
      {"NextCursorRepeatsAnEarlierOne",
       [](const auto& e) {
         return std::vector{page(e, 1, 2, "c1"), page(e, 3, 4, "c1")};
       },
       std::nullopt, unreadable(kRepeatedArchiveCursor), 2},
      {"NinePagesEachWithANextCursor",
       [](const auto& e) {
         std::vector<Value> pages;
         for (int i = 0; i < 9; ++i) pages.push_back(page(e, 2 * i + 1, 2 * i + 2, "c" + std::to_string(i + 1)));
         return pages;
       },
       std::nullopt, unreadable(kArchivePageLimitExceeded), 8},
      {"AMalformedPageIsTheParsersRefusal",
       [](const auto& e) {
         Value malformed = page(e, 1, 2, std::nullopt);
         malformed.erase("current_epoch");
         return std::vector{malformed};
       },
       std::nullopt, chain_error(R::malformed_page), 1},
  };
  return cases;
}

class KeyArchiveTraversalTest : public KeyRoutesBackendTest, public ::testing::WithParamInterface<Traversal> {};

TEST_P(KeyArchiveTraversalTest, PinsAndLimitsHold) {
  static const std::vector<Value> entries = KeyStore::signed_entries(account_id(), 70);
  for (const Value& scripted : GetParam().pages(entries)) {
    backend.fail("GET", kArchive, Fault::respond(json_response(200, scripted)));
  }
  GetParam().expect(*routes, GetParam().start_cursor);
  EXPECT_EQ(backend.requests_to("GET", kArchive).size(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Traversals, KeyArchiveTraversalTest, ::testing::ValuesIn(traversals()),
                         [](const ::testing::TestParamInfo<Traversal>& info) { return info.param.name; });

TEST_F(KeyArchiveTest, ArgumentsAreCheckedBeforeAnyRequest) {
  const struct {
    const char* name;
    KeyEpochArchiveQuery query;
    std::string_view message;
  } cases[] = {
      {"limit 63", {.limit = 63}, kArchiveLimitMustBe64},
      {"limit 65", {.limit = 65}, kArchiveLimitMustBe64},
      {"empty cursor", {.cursor = ""}, kInvalidArchiveCursor},
      {"cursor with a space", {.cursor = "a b"}, kInvalidArchiveCursor},
      {"cursor with a slash", {.cursor = "a/b"}, kInvalidArchiveCursor},
      {"cursor of 1025", {.cursor = std::string(1025, 'c')}, kInvalidArchiveCursor},
      {"cursor not ASCII", {.cursor = "c\xc3\xbc"}, kInvalidArchiveCursor},
      {"digest of 63", {.archive_digest = std::string(63, 'a')}, kInvalidArchiveDigest},
      {"digest in capitals", {.archive_digest = std::string(64, 'A')}, kInvalidArchiveDigest},
      {"digest not hex", {.archive_digest = std::string(64, 'g')}, kInvalidArchiveDigest},
      {"empty digest", {.archive_digest = ""}, kInvalidArchiveDigest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(value_error_text([&] { routes->fetch_key_epoch_archive(c.query); }), c.message);
  }
  EXPECT_EQ(backend.request_count(), 0u);

  // The longest cursor is sent as it is.
  const std::string longest = std::string(1023, 'A') + "_";
  backend.fail("GET", kArchive, Fault::respond(json_response(200, page({}, 0, 0, std::nullopt, kDigestA, 1))));
  routes->fetch_key_epoch_archive({.cursor = longest});
  EXPECT_EQ(backend.requests_to("GET", kArchive).at(0).query(), "limit=64&cursor=" + longest);
}

TEST_F(KeyArchiveTest, AStepUpDemandIsNeverMetWithAPrompt) {
  backend.fail("GET", kArchive, Fault::problem(403, "step_up_required", "Step-up"));
  EXPECT_TRUE(raised<StepUpRequiredError>([&] { routes->fetch_key_epoch_archive({.boundary = boundary()}); }));
  EXPECT_EQ(reauth->prompts, 0);
  EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(KeyArchiveTest, ARefusalAfterTheSessionMovedIsTheStaleSessionRefusal) {
  backend.route("GET", kArchive, [this](const test_support::fake_backend::RouteRequest&) {
    client->coordinator()->clear_session(*store);
    return test_support::fake_backend::problem_response(503, "provider_unavailable", "Down");
  });
  const auto error = raised<StaleSessionRefusal>([&] { routes->fetch_key_epoch_archive(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail(), std::string(StaleSessionRefusal::kDetail));
}

class KeyArchiveTransportTest : public ::testing::TestWithParam<TransportScript> {};

TEST_P(KeyArchiveTransportTest, OnlyAConnectionNeverMadeIsOffline) {
  ScriptedTransportPipeline pipeline(GetParam());
  KeyRoutes routes(pipeline);
  try {
    routes.fetch_key_epoch_archive();
    ADD_FAILURE() << "raised nothing";
  } catch (const KeyEpochArchiveOfflineError& error) {
    EXPECT_TRUE(GetParam().offline);
    EXPECT_EQ(error.message(), kArchiveOffline);
  } catch (const KeyEpochArchiveUnavailableError& error) {
    EXPECT_FALSE(GetParam().offline);
    EXPECT_EQ(error.message(), kArchiveUnavailable);
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, KeyArchiveTransportTest, ::testing::ValuesIn(transport_failure_scripts()),
                         [](const ::testing::TestParamInfo<TransportScript>& info) { return info.param.name; });

// Records whether it was told of a request.
class DispatchCounter final : public net::RequestObserver {
 public:
  void on_dispatch() override { ++dispatches; }
  int dispatches = 0;
};

TEST_F(KeyArchiveTest, TheClientsOwnTraceHookStillSeesTheReadAndIsPutBack) {
  const auto hook = std::make_shared<DispatchCounter>();
  client->set_request_trace_hook(hook);
  routes->fetch_key_epoch_archive();
  EXPECT_EQ(hook->dispatches, 1);
  EXPECT_EQ(client->request_trace_hook(), hook);
}

}  // namespace
}  // namespace elvarin::api
