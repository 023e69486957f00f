// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "notes/server_notes_generator.h"

#include <gtest/gtest.h>

#include "api/routes/content_client.h"
#include "api/session/token_store.h"
#include "core/uuid7.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "support/fake_backend/meeting_poll_script.h"
#include "support/fake_clock.h"
#include "support/raised.h"

namespace elvarin::notes {
namespace {

using test_support::fake_backend::MeetingPollScript;

class ServerNotesTest : public ::testing::Test {
 protected:
  void SetUp() override { backend.start(); }
  void TearDown() override { backend.stop(); }

  api::ElvarinClient client() {
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.timeout = api::Seconds(10.0);
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.authority = [](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId),
                                        sealing::FieldAuthority::PLAINTEXT_AFFIRMED, boundary};
    };
    return api::ElvarinClient(std::move(options));
  }
  std::string new_meeting(api::ElvarinClient& api) {
    const std::string id = core::uuid7();
    api::content_routes(api).create_meeting({id, "2025-01-02T03:04:05+00:00", "win-dual", std::nullopt, true, true});
    return id;
  }
  ServerNotesOptions options(std::optional<std::string> style = std::nullopt) {
    ServerNotesOptions built;
    built.style_id = std::move(style);
    built.sleep = &sleeper;
    built.monotonic = &clock;
    return built;
  }
  std::vector<double> waits() const {
    std::vector<double> out;
    for (const auto& d : sleeper.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }
  std::string failure_text(ServerNotesGenerator& generator) {
    const auto error = test_support::raised<ServerNotesFailed>([&] { (void)generator.generate("You: hello"); });
    return error ? error->message() : std::string();
  }

  test_support::fake_backend::FakeBackend backend;
  test_support::FakeMonotonicClock clock;
  test_support::FakeSleeper sleeper{&clock};
};

TEST_F(ServerNotesTest, AJobReadyOnTheThirdPollSleepsTwiceAndReturnsTheNotes) {
  auto api = client();
  const std::string id = new_meeting(api);
  backend.state().content().set_polls_to_finish(3);
  ServerNotesGenerator generator(api, id, plaintext_notes_reader(api), options());
  const core::Notes notes = generator.generate("You: hello");
  EXPECT_EQ(notes.title, "Greetings");
  EXPECT_EQ(waits(), (std::vector<double>{3.0, 3.0}));
  ASSERT_TRUE(generator.last_envelope());
  EXPECT_EQ(generator.last_envelope()->model, "fake-model");
  const auto jobs = backend.requests_to("POST", "/v1/meetings/" + id + "/notes");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].body, "{}");  // the transcript text is never sent
  EXPECT_FALSE(jobs[0].header("Idempotency-Key").empty());
}

TEST_F(ServerNotesTest, EachCallIsANewJobAndAStyleIsTheOnlyMember) {
  auto api = client();
  const std::string id = new_meeting(api);
  ServerNotesGenerator generator(api, id, plaintext_notes_reader(api), options("style-7"));
  (void)generator.generate("x");
  (void)generator.generate("x");
  const auto jobs = backend.requests_to("POST", "/v1/meetings/" + id + "/notes");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].body, R"({"style_id":"style-7"})");
  EXPECT_NE(jobs[0].header("Idempotency-Key"), jobs[1].header("Idempotency-Key"));
  EXPECT_EQ(generator.last_envelope()->style_id, "style-7");
}

TEST_F(ServerNotesTest, AFailedJobRaisesWithoutFetchingAndKeepsTheEarlierEnvelope) {
  auto api = client();
  const std::string id = new_meeting(api);
  ServerNotesGenerator generator(api, id, plaintext_notes_reader(api), options());
  (void)generator.generate("x");
  MeetingPollScript script(backend);
  script.script(id, {MeetingPollScript::notes_status("generating"), MeetingPollScript::notes_status("failed")});
  const std::size_t fetches = backend.requests_to("GET", "/v1/meetings/" + id + "/notes").size();
  EXPECT_EQ(failure_text(generator), "The backend could not generate notes for meeting " + id + ".");
  EXPECT_EQ(backend.requests_to("GET", "/v1/meetings/" + id + "/notes").size(), fetches);
  EXPECT_EQ(generator.last_envelope()->model, "fake-model");
}

TEST_F(ServerNotesTest, AnExpiredStatusWaitsForTheTimeOut) {
  auto api = client();
  const std::string id = new_meeting(api);
  MeetingPollScript script(backend);
  script.script(id, {MeetingPollScript::notes_status("expired")});
  ServerNotesGenerator generator(api, id, plaintext_notes_reader(api), options());
  EXPECT_EQ(failure_text(generator),
            "Timed out after 600s waiting for notes of meeting " + id + " (last status: 'expired').");
  EXPECT_EQ(waits().size(), 200u);
  EXPECT_EQ(script.reads(id), 201);
  EXPECT_FALSE(generator.last_envelope());
}

}  // namespace
}  // namespace elvarin::notes
