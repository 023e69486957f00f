// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Every key, sealing and recovery-copy route against every class of refusal
// the fake backend can script: each keeps its own kind, the archive turns
// server and transport failures into its three types, and the recovery
// routes let nothing the server wrote through.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "key_routes_backend_fixture.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteResponse;

enum class Kind { kPlain, kArchive, kRecovery };

struct RouteCase {
  std::string name;
  std::string method;
  std::string path;
  Kind kind;
  // What a 201 "{}" answer raises (plain routes: a core::ValueError).
  std::string_view wrong_answer;
  std::function<void(KeyRoutes&, std::uint64_t boundary)> call;
};

void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.name; }

UserKeyRequest built_key() {
  UserKeyRequest request;
  request.key_id = "key-1";
  request.public_key = "cHVibGlj";
  request.wrapped_private_key = core::json::Value::object({{"v", 2}});
  return request;
}

const std::vector<RouteCase>& route_cases() {
  static const std::vector<RouteCase> cases = {
      {"FetchContentMode", "GET", "/v1/me/content-mode", Kind::kPlain, kInvalidContentModeResponse,
       [](KeyRoutes& r, std::uint64_t b) { r.fetch_content_mode(b); }},
      {"FetchUserKey", "GET", "/v1/keys/user", Kind::kPlain, kInvalidUserKeyResponse,
       [](KeyRoutes& r, std::uint64_t b) { r.fetch_user_key(b); }},
      {"RegisterUserKey", "POST", "/v1/keys/user", Kind::kPlain, kInvalidUserKeyResponse,
       [](KeyRoutes& r, std::uint64_t b) { r.register_user_key(built_key(), b); }},
      {"FetchKeyEpochArchive", "GET", "/v1/me/key-epochs/archive", Kind::kArchive, kInvalidArchiveResponse,
       [](KeyRoutes& r, std::uint64_t b) { r.fetch_key_epoch_archive({.boundary = b}); }},
      {"StartSealing", "POST", "/v1/me/start-sealing", Kind::kPlain, kInvalidContentModeStatus,
       [](KeyRoutes& r, std::uint64_t b) { r.start_sealing(b); }},
      {"SealAccount", "POST", "/v1/me/seal", Kind::kPlain, kInvalidContentModeStatus,
       [](KeyRoutes& r, std::uint64_t b) { r.seal_account(b); }},
      {"SealObjects", "POST", "/v1/me/seal/objects", Kind::kPlain, kInvalidSealObjectsStatus,
       [](KeyRoutes& r, std::uint64_t b) {
         r.seal_objects(core::json::Value::array({{{"obj", "meeting"}, {"id", "m1"}}}), b);
       }},
      {"MarkSealedV2Ready", "POST", "/v1/me/sealed-v2-ready", Kind::kPlain, kInvalidSealedV2Ready,
       [](KeyRoutes& r, std::uint64_t b) { r.mark_sealed_v2_ready(b); }},
      {"RecoveryAuthority", "GET", "/v1/recovery-copy/authority", Kind::kRecovery, kInvalidRecoveryOperation,
       [](KeyRoutes& r, std::uint64_t) { r.recovery_authority(); }},
      {"RecoveryCopyStatus", "GET", "/v1/me/recovery-copy", Kind::kRecovery, kInvalidRecoveryOperation,
       [](KeyRoutes& r, std::uint64_t b) { r.recovery_copy_status(b); }},
      {"PutRecoveryCopy", "POST", "/v1/me/recovery-copy", Kind::kRecovery, kInvalidRecoveryOperation,
       [](KeyRoutes& r, std::uint64_t b) { r.put_recovery_copy(R"({"copy":1})", "idem-put", b); }},
      {"RevokeRecoveryCopy", "DELETE", "/v1/me/recovery-copy", Kind::kRecovery, kInvalidRecoveryOperation,
       [](KeyRoutes& r, std::uint64_t b) { r.revoke_recovery_copy(0, "idem-revoke", b); }},
  };
  return cases;
}

class KeyRouteRefusalTest : public KeyRoutesBackendTest, public ::testing::WithParamInterface<RouteCase> {
 protected:
  void SetUp() override {
    KeyRoutesBackendTest::SetUp();
    rebuild_client(false);  // the step-up refusal is final here
  }
  void call() { GetParam().call(*routes, boundary()); }
  bool recovery() const { return GetParam().kind == Kind::kRecovery; }
  void script(Fault fault) {
    backend.clear_faults();
    backend.fail(GetParam().method, GetParam().path, std::move(fault));
  }

  // A typed backend refusal: its own code and prose on the plain routes;
  // on the recovery routes only the code (`recovery_code`) and the status.
  template <class E>
  void expect_refusal(int status, std::string_view code, std::string_view recovery_code) {
    const auto error = raised<E>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status(), status);
    if (recovery()) {
      EXPECT_EQ(error->code(), recovery_code);
      EXPECT_FALSE(error->detail());
      EXPECT_FALSE(error->title());
      EXPECT_TRUE(error->extensions().empty());
      EXPECT_FALSE(error->cause());
    } else {
      EXPECT_EQ(error->code(), code);
    }
  }
};

TEST_P(KeyRouteRefusalTest, EachRefusalKeepsItsKind) {
  const Kind kind = GetParam().kind;

  SCOPED_TRACE("an answer of the wrong status or shape");
  script(Fault::respond(RouteResponse{201, {{"Content-Type", "application/json"}}, "{}"}));
  if (kind == Kind::kArchive) {
    const auto error = raised<KeyEpochArchiveUnreadableError>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kInvalidArchiveResponse);
  } else {
    const auto error = raised<core::ValueError>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), GetParam().wrong_answer);
  }

  SCOPED_TRACE("403 step_up_required");
  script(Fault::problem(403, "step_up_required", "Step-up", "Sign in again, Ada."));
  expect_refusal<StepUpRequiredError>(403, "step_up_required", "step_up_required");

  SCOPED_TRACE("409 conflict");
  script(Fault::problem(409, "conflict", "Conflict", "Another write won."));
  expect_refusal<ConflictError>(409, "conflict", "conflict");

  SCOPED_TRACE("429 rate_limited");
  script(Fault::problem(429, "rate_limited", "Slow down", "Too many requests."));
  expect_refusal<RateLimitedError>(429, "rate_limited", "rate_limited");

  SCOPED_TRACE("503 provider_unavailable");
  script(Fault::problem(503, "provider_unavailable", "Down", "Upstream is down."));
  if (kind == Kind::kArchive) {
    const auto error = raised<KeyEpochArchiveUnavailableError>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kArchiveUnavailable);
    EXPECT_FALSE(error->cause());
  } else {
    expect_refusal<ProviderUnavailableError>(503, "provider_unavailable", "provider_unavailable");
  }

  SCOPED_TRACE("a code this build does not know");
  script(Fault::problem(400, "vault_sealed_by_admin", "Refused", "Ask admin@example.com."));
  try {
    call();
    ADD_FAILURE() << "raised nothing";
  } catch (const ElvarinAPIError& error) {
    EXPECT_EQ(typeid(error), typeid(ElvarinAPIError));
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(error.code(), recovery() ? "recovery_copy_failed" : "vault_sealed_by_admin");
    EXPECT_EQ(error.detail().has_value(), !recovery());
  }

  SCOPED_TRACE("a body over the route's ceiling");
  script(Fault::oversized_body(300 * 1024));
  if (kind == Kind::kArchive) {
    const auto error = raised<KeyEpochArchiveUnreadableError>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kInvalidArchiveResponse);
  } else if (GetParam().name == "FetchContentMode") {
    const auto error = raised<core::ValueError>([&] { call(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), kInvalidContentModeResponse);
  } else {
    expect_refusal<ElvarinAPIError>(502, "response_too_large", "recovery_copy_failed");
  }

  // Last: an authenticated 401 signs the session out.
  SCOPED_TRACE("401 unauthorized");
  script(Fault::problem(401, "unauthorized", "Unauthorized", "Your token was revoked."));
  expect_refusal<UnauthorizedError>(401, "unauthorized", "unauthorized");
}

TEST_P(KeyRouteRefusalTest, AClosedPortIsATransportFailureOrOffline) {
  const std::uint64_t current = boundary();
  backend.stop();
  switch (GetParam().kind) {
    case Kind::kPlain: {
      const auto error = raised<net::TransportError>([&] { GetParam().call(*routes, current); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->failure(), net::TransportFailure::kConnect);
      break;
    }
    case Kind::kArchive: {
      const auto error = raised<KeyEpochArchiveOfflineError>([&] { GetParam().call(*routes, current); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->message(), kArchiveOffline);
      EXPECT_FALSE(error->cause());
      break;
    }
    case Kind::kRecovery: {
      const auto error = raised<ElvarinAPIError>([&] { GetParam().call(*routes, current); });
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code(), "recovery_copy_failed");
      EXPECT_EQ(error->status(), 500);
      EXPECT_FALSE(error->cause());
      break;
    }
  }
}

TEST_P(KeyRouteRefusalTest, ASessionThatMovedBeforeTheAnswerIsStale) {
  const std::uint64_t captured = boundary();
  // The user signs out while the server is still answering.
  backend.route(GetParam().method, GetParam().path, [this](const test_support::fake_backend::RouteRequest&) {
    client->coordinator()->clear_session(*store);
    return test_support::fake_backend::json_response(200, core::json::Value::object());
  });
  if (GetParam().name == "RecoveryAuthority") {
    // Sent without a user credential: no session to fall out of.
    EXPECT_NO_THROW(GetParam().call(*routes, captured));
    return;
  }
  const auto error = raised<StaleSessionRefusal>([&] { GetParam().call(*routes, captured); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 401);
  EXPECT_EQ(error->code(), "unauthorized");
  if (recovery()) {
    EXPECT_FALSE(error->detail());
  } else {
    EXPECT_EQ(error->detail(), std::string(StaleSessionRefusal::kDetail));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, KeyRouteRefusalTest, ::testing::ValuesIn(route_cases()),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::api
