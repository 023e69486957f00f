// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recovery-copy routes against the fake backend: exact bytes and
// headers, idempotent replays, and the one step-up retry with its shared
// prompt.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/gui_thread.h"
#include "crypto/recovery_authority.h"
#include "key_routes_backend_fixture.h"

namespace elvarin::api {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteRequest;

constexpr const char* kCopy = "/v1/me/recovery-copy";
// The bytes the spare-key service stores before its first send.
constexpr std::string_view kBody =
    R"({"consent_version":"od3-doorman-2026-09-18","expected_generation":0,"recipients":[{"v":1}],)"
    R"("recovery_blob_digest":"AAAA","recovery_revision":1})";

class KeyRecoveryTest : public KeyRoutesBackendTest {
 protected:
  std::vector<test_support::fake_backend::RecordedRequest> writes(const char* method = "POST") const {
    return backend.requests_to(method, kCopy);
  }
  std::size_t identity_reads() const { return backend.requests_to("GET", "/v1/me").size(); }
  void demand_step_up(int writes) {
    keys([&](Data& data) { data.accounts[account_id()].recovery.step_up_demands = writes; });
  }
  // Both attempts carried the same bytes under the same key.
  void expect_same_attempts(const char* method) {
    const auto sent = writes(method);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, sent[1].body);
    EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
    EXPECT_EQ(sent[0].header("Elvarin-Custody-Generation"), sent[1].header("Elvarin-Custody-Generation"));
  }
};

TEST_F(KeyRecoveryTest, TheAuthorityDocumentIsReadWithoutACredentialAndPassedUnchanged) {
  const auto unavailable = raised<ElvarinAPIError>([&] { routes->recovery_authority(); });
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->code(), "recovery_copy_authority_unavailable");
  EXPECT_FALSE(unavailable->detail());

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  ASSERT_TRUE(key);
  const Value document = test_support::fake_backend::recovery_authority_document(key.get());
  keys([&](Data& data) { data.authority = document; });
  const Value answered = routes->recovery_authority();
  EXPECT_EQ(answered, document);
  EXPECT_FALSE(backend.requests_to("GET", "/v1/recovery-copy/authority").back().has_header("Authorization"));

  // The fake publishes a document the codec accepts once its key is pinned.
  const std::string pin = document.at("fingerprint_sha256").get<std::string>();
  const std::array<std::string_view, 1> pinned = {pin};
  EXPECT_EQ(crypto::parse_authority(answered, pinned).ciphertext_length(), 256u);
}

TEST_F(KeyRecoveryTest, ACopyIsPutAndRevokedWithItsExactBytesAndHeaders) {
  EXPECT_EQ(routes->recovery_copy_status(boundary()), (Value{{"custodians", Value::array()}}));

  const Value put = routes->put_recovery_copy(kBody, "idem-put", boundary());
  EXPECT_EQ(put["custodian"]["state"], "active");
  ASSERT_EQ(writes().size(), 1u);
  EXPECT_EQ(writes()[0].body, kBody);
  EXPECT_EQ(writes()[0].header("Content-Type"), "application/json");
  EXPECT_EQ(writes()[0].header_count("Content-Type"), 1u);
  EXPECT_EQ(writes()[0].header("Idempotency-Key"), "idem-put");
  const Value status = routes->recovery_copy_status(boundary());
  EXPECT_EQ(status["custodians"][0]["generation"], 1);

  // A replay under the same key is answered as the first was, and changes nothing.
  EXPECT_EQ(routes->put_recovery_copy(kBody, "idem-put", boundary()), put);
  EXPECT_EQ(routes->recovery_copy_status(boundary()), status);
  // A new write against the old generation is the server's conflict, kept by code.
  const auto stale = raised<ElvarinAPIError>([&] { routes->put_recovery_copy(kBody, "idem-again", boundary()); });
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->code(), "custody_generation_conflict");
  EXPECT_EQ(stale->status(), 409);

  routes->revoke_recovery_copy(1, "idem-revoke", boundary());
  routes->revoke_recovery_copy(1, "idem-revoke", boundary());
  const auto revokes = writes("DELETE");
  ASSERT_EQ(revokes.size(), 2u);
  EXPECT_EQ(revokes[0].header("Elvarin-Custody-Generation"), "1");
  EXPECT_EQ(revokes[0].header("Idempotency-Key"), "idem-revoke");
  EXPECT_TRUE(revokes[0].body.empty());
  EXPECT_EQ(account().recovery.slot->at("state"), "live_copy_removed");
}

TEST_F(KeyRecoveryTest, ArgumentAndAnswerFailuresReadOnlyTheFixedText) {
  EXPECT_EQ(value_error_text([&] { routes->revoke_recovery_copy(-1, "idem", boundary()); }), kInvalidRecoveryOperation);
  EXPECT_EQ(backend.request_count(), 0u);

  backend.fail("GET", kCopy, Fault::malformed_body());
  EXPECT_EQ(value_error_text([&] { routes->recovery_copy_status(); }), kInvalidRecoveryOperation);
  backend.fail("DELETE", kCopy, Fault::respond(json_response(200, Value::object())));
  EXPECT_EQ(value_error_text([&] { routes->revoke_recovery_copy(0, "idem"); }), kInvalidRecoveryOperation);
}

TEST_F(KeyRecoveryTest, AStepUpDemandIsMetByOnePromptAndOneIdenticalRetry) {
  demand_step_up(1);
  const Value answer = routes->put_recovery_copy(kBody, "idem-put", boundary());
  EXPECT_EQ(answer["operation_status"], "completed");
  EXPECT_EQ(reauth->prompts, 1);
  expect_same_attempts("POST");
  EXPECT_EQ(identity_reads(), 2u);  // before the first attempt, and under the lock

  demand_step_up(1);
  routes->revoke_recovery_copy(1, "idem-revoke", boundary());
  EXPECT_EQ(reauth->prompts, 2);
  expect_same_attempts("DELETE");
}

TEST_F(KeyRecoveryTest, TheSecondStepUpRefusalIsFinal) {
  demand_step_up(2);
  const auto error = raised<StepUpRequiredError>([&] { routes->put_recovery_copy(kBody, "idem", boundary()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 403);
  EXPECT_FALSE(error->detail());
  EXPECT_EQ(reauth->prompts, 1);
  expect_same_attempts("POST");
}

TEST_F(KeyRecoveryTest, ADeclinedOrFailedPromptEndsWithTheFirstRefusal) {
  const std::vector<std::function<bool()>> answers = {
      [] { return false; },
      []() -> bool { throw core::RuntimeError("the dialog could not be shown"); },
  };
  for (const auto& answer : answers) {
    backend.clear_requests();
    reauth->answer = answer;
    demand_step_up(1);
    const auto error = raised<StepUpRequiredError>([&] { routes->put_recovery_copy(kBody, "idem", boundary()); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->cause());
    EXPECT_EQ(writes().size(), 1u);
  }
  EXPECT_EQ(reauth->prompts, 2);
}

TEST_F(KeyRecoveryTest, WithoutABoundaryOrACoordinatorTheRefusalIsFinal) {
  demand_step_up(1);
  EXPECT_TRUE(raised<StepUpRequiredError>([&] { routes->put_recovery_copy(kBody, "idem"); }));
  rebuild_client(false);
  demand_step_up(1);
  EXPECT_TRUE(raised<StepUpRequiredError>([&] { routes->put_recovery_copy(kBody, "idem", boundary()); }));
  EXPECT_EQ(reauth->prompts, 0);
  EXPECT_EQ(writes().size(), 2u);
  EXPECT_EQ(identity_reads(), 0u);
}

TEST_F(KeyRecoveryTest, AReauthenticationThatReplacedTheSessionEndsTheWrite) {
  reauth->answer = [this] {
    client->coordinator()->clear_session(*store);
    return true;
  };
  demand_step_up(1);
  const auto error = raised<StaleSessionRefusal>([&] { routes->put_recovery_copy(kBody, "idem", boundary()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 401);
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(KeyRecoveryTest, AnotherAccountAfterTheStepUpEndsTheWrite) {
  int reads = 0;
  backend.route("GET", "/v1/me", [&reads](const RouteRequest&) {
    return json_response(200, {{"id", ++reads == 1 ? "account-a" : "account-b"}});
  });
  demand_step_up(1);
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { routes->put_recovery_copy(kBody, "idem", boundary()); }));
  EXPECT_EQ(writes().size(), 1u);
}

TEST_F(KeyRecoveryTest, TwoWritesRefusedBeforeThePromptShareIt) {
  // Both first attempts are refused; every later one is accepted.
  backend.route("POST", kCopy, [](const RouteRequest&) { return json_response(200, {{"accepted", true}}); });
  for (int i = 0; i < 2; ++i) backend.fail("POST", kCopy, Fault::problem(403, "step_up_required", "Step-up"));
  reauth->answer = [this] {
    // Holds the prompt open until the other write has met its refusal too:
    // an identity read and a refused write each.
    return backend.wait_for_requests(4, std::chrono::seconds(30)) && writes().size() == 2;
  };

  const std::uint64_t captured = boundary();
  std::vector<std::string> outcomes(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i, clone = std::make_shared<ElvarinClient>(client->clone_for_thread())] {
      KeyClientPipeline own(clone);
      KeyRoutes routes_of_thread(own);
      try {
        outcomes[i] = routes_of_thread.put_recovery_copy(kBody, "idem-" + std::to_string(i), captured).dump();
      } catch (const std::exception& error) {
        outcomes[i] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(outcomes, (std::vector<std::string>(2, R"({"accepted":true})")));
  EXPECT_EQ(reauth->prompts, 1);
  EXPECT_EQ(writes().size(), 4u);
}

TEST_F(KeyRecoveryTest, TheGuiThreadNeverWaitsForAPrompt) {
  std::string refused;
  bool sent_without_step_up = false;
  std::thread gui([&, clone = std::make_shared<ElvarinClient>(client->clone_for_thread())] {
    core::mark_gui_thread();
    KeyClientPipeline own(clone);
    KeyRoutes gui_routes(own);
    // Nothing to wait for: the write goes out as anywhere else.
    gui_routes.put_recovery_copy(kBody, "idem-1", boundary());
    sent_without_step_up = true;
    demand_step_up(1);
    try {
      gui_routes.revoke_recovery_copy(1, "idem-2", boundary());
    } catch (const core::RuntimeError& error) {
      refused = error.message();
    } catch (const std::exception& other) {
      refused = std::string("another failure: ") + other.what();
    }
  });
  gui.join();
  EXPECT_TRUE(sent_without_step_up);
  EXPECT_EQ(refused, kStepUpOnGuiThread);
  EXPECT_EQ(reauth->prompts, 0);
  EXPECT_EQ(writes("DELETE").size(), 1u);
  EXPECT_FALSE(core::is_gui_thread());
}

}  // namespace
}  // namespace elvarin::api
