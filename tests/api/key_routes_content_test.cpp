// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The content-mode read, the sealing transitions and the user key against
// the fake backend: what each sends, what it accepts, and the argument
// refusals that send nothing.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "key_routes_backend_fixture.h"

namespace elvarin::api {
namespace {

using core::json::Value;
using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;

using KeyContentTest = KeyRoutesBackendTest;

Value parsed(const std::string& body) { return core::json::parse_strict(body, body.size() + 1); }

TEST_F(KeyContentTest, ContentModeIsReadNormalisedAndHandedToTheObserverInstalledNow) {
  keys([](Data& data) {
    auto& sealing = data.accounts[account_id()].sealing;
    sealing.content_mode = "sealing";
    sealing.sealing_required.reset();  // the member is left out
    sealing.sealing_started_at = "2026-01-02T03:04:05+00:00";
  });
  std::vector<Value> observed;
  // Installed after the routes were built: the routes read it per call.
  client->set_content_mode_observer([&](const Value& record) { observed.push_back(record); });

  const Value record = routes->fetch_content_mode(boundary());
  EXPECT_EQ(record["content_mode"], "sealing");
  EXPECT_EQ(record["account_id"], account_id());
  EXPECT_TRUE(record["sealing_required"].is_null());
  EXPECT_EQ(record["sealing_started_at"], "2026-01-02T03:04:05+00:00");  // passed through
  EXPECT_EQ(record["sealed_v2_ready"], false);
  ASSERT_EQ(observed.size(), 1u);
  EXPECT_EQ(observed[0], record);

  const auto sent = backend.requests_to("GET", "/v1/me/content-mode");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + seeded_pair().access_token);

  client->set_content_mode_observer([](const Value&) { throw core::RuntimeError("observer broke"); });
  EXPECT_THROW(routes->fetch_content_mode(), core::RuntimeError);
}

TEST_F(KeyContentTest, ContentModeAnswersOfTheWrongShapeAreRefused) {
  struct Case {
    const char* name;
    Value body;
    bool require_account_id;
    std::optional<Value> sealing_required;  // none: refused
  };
  const std::vector<Case> cases = {
      {"sealing_required true",
       {{"content_mode", "sealed"}, {"account_id", "a"}, {"sealing_required", true}},
       true,
       Value(true)},
      {"sealing_required missing", {{"content_mode", "plaintext"}, {"account_id", "a"}}, true, Value(nullptr)},
      {"sealing_required 1", {{"content_mode", "sealed"}, {"account_id", "a"}, {"sealing_required", 1}}, true, {}},
      {"sealing_required text",
       {{"content_mode", "sealed"}, {"account_id", "a"}, {"sealing_required", "no"}},
       true,
       {}},
      {"unknown mode", {{"content_mode", "sealed_v3"}, {"account_id", "a"}}, true, {}},
      {"mode not text", {{"content_mode", 2}, {"account_id", "a"}}, true, {}},
      {"no account id", {{"content_mode", "sealed"}}, true, {}},
      {"empty account id", {{"content_mode", "sealed"}, {"account_id", ""}}, true, {}},
      {"no account id, not required", {{"content_mode", "sealed"}}, false, Value(nullptr)},
      {"an array", Value::array({"sealed"}), true, {}},
  };
  int observed = 0;
  client->set_content_mode_observer([&](const Value&) { ++observed; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend.fail("GET", "/v1/me/content-mode", Fault::respond(json_response(200, c.body)));
    const int before = observed;
    if (c.sealing_required) {
      EXPECT_EQ(routes->fetch_content_mode(std::nullopt, c.require_account_id)["sealing_required"],
                *c.sealing_required);
      EXPECT_EQ(observed, before + 1);
    } else {
      const auto error =
          raised<core::ValueError>([&] { routes->fetch_content_mode(std::nullopt, c.require_account_id); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), kInvalidContentModeResponse);
      EXPECT_EQ(observed, before);  // nothing inferred, nothing told
    }
  }
}

TEST_F(KeyContentTest, SealingMovesThroughItsTransitionsAndReportsEachObject) {
  keys([](Data& data) { data.accounts[account_id()].sealing.plaintext = {{"meeting", "m1"}, {"folder", "f1"}}; });
  const auto not_started = raised<SealingNotStartedError>([&] { routes->seal_account(boundary()); });
  ASSERT_TRUE(not_started);
  EXPECT_EQ(not_started->reason(), "not_started");

  const Value started = routes->start_sealing(boundary());
  EXPECT_EQ(started["content_mode"], "sealing");
  EXPECT_TRUE(started["sealing_required"].is_null());

  const auto incomplete = raised<SealingIncompleteError>([&] { routes->seal_account(boundary()); });
  ASSERT_TRUE(incomplete);
  EXPECT_EQ(incomplete->remaining_total(), 2);

  const std::vector<SealingObject> batch = {{"meeting", "m1"}, {"meeting", "m1"}, {"meeting", "m404"}};
  backend.clear_requests();
  const SealObjectsResponse outcomes = routes->seal_objects(batch, boundary());
  ASSERT_EQ(outcomes.results.size(), 3u);
  EXPECT_EQ(outcomes.results[0].outcome, "sealed");
  EXPECT_EQ(outcomes.results[0].revision, 1);
  EXPECT_EQ(outcomes.results[1].outcome, "already_sealed");
  EXPECT_EQ(outcomes.results[2].outcome, "unsealable");
  EXPECT_EQ(outcomes.results[2].reason, "not_found");
  const auto sent = backend.requests_to("POST", "/v1/me/seal/objects");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"objects":[{"obj":"meeting","id":"m1"},{"obj":"meeting","id":"m1"},)"
                          R"({"obj":"meeting","id":"m404"}]})");

  routes->seal_objects(Value::array({{{"obj", "folder"}, {"id", "f1"}}}), boundary());
  EXPECT_EQ(routes->seal_account(boundary())["content_mode"], "sealed");
  routes->mark_sealed_v2_ready(boundary());
  EXPECT_TRUE(account().sealing.sealed_v2_ready);

  for (const char* path : {"/v1/me/start-sealing", "/v1/me/seal", "/v1/me/sealed-v2-ready"}) {
    for (const auto& request : backend.requests_to("POST", path)) {
      EXPECT_TRUE(request.body.empty()) << path;
      EXPECT_FALSE(request.has_header("Content-Type")) << path;
    }
  }
}

TEST_F(KeyContentTest, SealingAnswersMustHaveTheirOneStatusAndShape) {
  const Value record = {{"content_mode", "sealing"}, {"account_id", account_id()}};
  backend.fail("POST", "/v1/me/start-sealing", Fault::respond(json_response(202, record)));
  EXPECT_EQ(value_error_text([&] { routes->start_sealing(); }), kInvalidContentModeStatus);
  backend.fail("POST", "/v1/me/seal", Fault::respond(json_response(200, {{"content_mode", "sealed"}})));
  EXPECT_EQ(value_error_text([&] { routes->seal_account(); }), kInvalidContentModeResponse);
  backend.fail("POST", "/v1/me/seal", Fault::respond(json_response(200, {{"account_id", account_id()}})));
  EXPECT_EQ(value_error_text([&] { routes->seal_account(); }), kInvalidContentModeResponse);

  const Value one = Value::array({{{"obj", "meeting"}, {"id", "m1"}}});
  for (const Value& answer : {Value::array(), Value{{"results", "none"}}}) {
    backend.fail("POST", "/v1/me/seal/objects", Fault::respond(json_response(200, answer)));
    EXPECT_EQ(value_error_text([&] { routes->seal_objects(one); }), kInvalidSealObjects);
  }
  backend.fail("POST", "/v1/me/sealed-v2-ready", Fault::respond(json_response(200, Value::object())));
  EXPECT_EQ(value_error_text([&] { routes->mark_sealed_v2_ready(); }), kInvalidSealedV2Ready);
}

TEST_F(KeyContentTest, SealBatchArgumentsAreRefusedBeforeAnyRequest) {
  Value too_many = Value::array();
  for (int i = 0; i < 26; ++i) too_many.push_back({{"obj", "meeting"}, {"id", "m" + std::to_string(i)}});
  const struct {
    const char* name;
    Value batch;
    std::string_view message;
  } cases[] = {
      {"a string", Value("meeting"), kSealBatchNotSequence},
      {"an object", Value{{"obj", "meeting"}, {"id", "m1"}}, kSealBatchNotSequence},
      {"none", Value::array(), kSealBatchSize},
      {"26", too_many, kSealBatchSize},
      {"an entry without id", Value::array({{{"obj", "meeting"}}}), kSealBatchEntry},
      {"an entry with an empty id", Value::array({{{"obj", "meeting"}, {"id", ""}}}), kSealBatchEntry},
      {"an entry that is text", Value::array({"meeting/m1"}), kSealBatchEntry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = raised<core::ValueError>([&] { routes->seal_objects(c.batch); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.message);
  }
  const std::vector<SealingObject> typed(26, SealingObject{"meeting", "m1"});
  EXPECT_EQ(value_error_text([&] { routes->seal_objects(typed); }), kSealBatchSize);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(KeyContentTest, AUserKeyIsRegisteredOnceAndTheWinnerIsReportedToTheLoser) {
  EXPECT_TRUE(raised<KeyNotRegisteredError>([&] { routes->fetch_user_key(boundary()); }));

  UserKeyRequest built;
  built.key_id = "key-1";
  built.public_key = "cHVibGljLWtleQ";
  built.wrapped_private_key = Value{{"v", 2}, {"ciphertext", "c2VhbGVk"}};
  const Value canonical = routes->register_user_key(built, boundary());
  EXPECT_EQ(canonical["key_id"], "key-1");
  EXPECT_EQ(canonical["recovery_revision"], 1);  // the server's own members
  EXPECT_EQ(canonical["status"], "active");
  const auto sent = backend.requests_to("POST", "/v1/keys/user");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(parsed(sent[0].body), (Value{{"key_id", "key-1"},
                                         {"public_key", "cHVibGljLWtleQ"},
                                         {"wrapped_private_key", *built.wrapped_private_key}}));
  EXPECT_EQ(routes->fetch_user_key(boundary()), canonical);

  UserKeyRequest rival;
  rival.document = Value{{"key_id", "key-rival"},
                         {"public_key", "cml2YWw"},
                         {"wrapped_private_key", Value::object()},
                         {"uak_public_key", "dWFr"}};
  const auto lost = raised<KeyExistsError>([&] { routes->register_user_key(rival, boundary()); });
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->status(), 409);
  EXPECT_EQ(lost->conflict_reason(), "key_exists");
  EXPECT_EQ(lost->key(), canonical);
  EXPECT_EQ(parsed(backend.requests_to("POST", "/v1/keys/user").back().body), *rival.document);

  backend.fail("POST", "/v1/keys/user", Fault::problem(409, "conflict", "Conflict"));
  try {
    routes->register_user_key(rival);
    ADD_FAILURE() << "raised nothing";
  } catch (const ConflictError& other) {
    EXPECT_EQ(typeid(other), typeid(ConflictError));  // only "key_exists" names the winner
  }
}

TEST_F(KeyContentTest, UserKeyRequestsUseExactlyOneInputForm) {
  UserKeyRequest both;
  both.document = Value{{"key_id", "k"}};
  both.key_id = "k";
  UserKeyRequest not_a_mapping;
  not_a_mapping.document = Value::array();
  UserKeyRequest incomplete;
  incomplete.key_id = "k";
  incomplete.public_key = "p";
  UserKeyRequest only_uak;
  only_uak.document = Value::object();
  only_uak.uak_public_key = "u";
  for (const UserKeyRequest* request : {&both, &not_a_mapping, &incomplete, &only_uak}) {
    const auto error = raised<core::ValueError>([&] { routes->register_user_key(*request); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kUserKeyInputForm);
  }
  EXPECT_EQ(backend.request_count(), 0u);

  UserKeyRequest with_uak;
  with_uak.key_id = "key-1";
  with_uak.public_key = "cHVi";
  with_uak.wrapped_private_key = Value::object();
  with_uak.uak_public_key = "dWFr";
  routes->register_user_key(with_uak);
  EXPECT_EQ(parsed(backend.requests_to("POST", "/v1/keys/user").back().body)["uak_public_key"], "dWFr");
}

TEST_F(KeyContentTest, UserKeyAnswersNeedTheirMinimumShape) {
  const Value good = {
      {"key_id", "k"}, {"public_key", "p"}, {"recovery_revision", 3}, {"wrapped_private_key", Value::object()}};
  const auto with = [&](const char* member, Value value) {
    Value copy = good;
    copy[member] = std::move(value);
    return copy;
  };
  Value without_wrapped = good;
  without_wrapped.erase("wrapped_private_key");
  const struct {
    const char* name;
    Value body;
  } cases[] = {
      {"revision true", with("recovery_revision", true)},
      {"revision text", with("recovery_revision", "3")},
      {"revision fraction", with("recovery_revision", 3.5)},
      {"empty key id", with("key_id", "")},
      {"public key not text", with("public_key", 7)},
      {"wrapped key text", with("wrapped_private_key", "abc")},
      {"no wrapped key", without_wrapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.fail("GET", "/v1/keys/user", Fault::respond(json_response(200, c.body)));
    EXPECT_EQ(value_error_text([&] { routes->fetch_user_key(); }), kInvalidUserKeyResponse);
  }
  Value later = good;
  later["key_epoch"] = 4;
  later["key_rotation_required"] = true;
  backend.fail("GET", "/v1/keys/user", Fault::respond(json_response(200, later)));
  EXPECT_EQ(routes->fetch_user_key(), later);  // later members pass untouched

  UserKeyRequest built;
  built.key_id = "k";
  built.public_key = "p";
  built.wrapped_private_key = Value::object();
  backend.fail("POST", "/v1/keys/user", Fault::respond(json_response(200, good)));
  EXPECT_EQ(value_error_text([&] { routes->register_user_key(built); }), kInvalidUserKeyStatus);
}

}  // namespace
}  // namespace elvarin::api
