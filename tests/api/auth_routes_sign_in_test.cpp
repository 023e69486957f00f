// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "account_routes_fake_pipeline.h"
#include "api/browser_sign_in/pkce.h"
#include "api/routes/account_routes.h"
#include "api/routes/auth_routes.h"
#include "api/routes/auth_secret_wipe.h"
#include "session_test_support.h"

namespace elvarin::api {
namespace {

using Value = core::json::Value;

enum class Expect { kPair, kMfa, kEmail, kNone, kFails };

struct SignInCase {
  const char* name;
  bool use_register;
  int status;
  std::string body;
  Expect expect;
  const char* message;  // kFails only
};
void PrintTo(const SignInCase& c, std::ostream* out) { *out << c.name; }

class SignInAnswerTest : public ::testing::TestWithParam<SignInCase> {};

// What each answer does to the result, the counters, the stored pair and
// the remembered continuations.
TEST_P(SignInAnswerTest, ResultCountersAndContinuations) {
  const SignInCase& row = GetParam();
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back(reply_raw(row.status, row.body));
  AuthRoutes routes(pipeline);

  std::optional<SignInAnswer> answer;
  try {
    answer = row.use_register ? routes.register_account("ada@example.com", "pw")
                              : std::optional<SignInAnswer>(routes.login("ada@example.com", "pw"));
    ASSERT_NE(row.expect, Expect::kFails) << "succeeded unexpectedly";
  } catch (const core::ValueError& error) {
    ASSERT_EQ(row.expect, Expect::kFails) << error.what();
    EXPECT_STREQ(error.what(), row.message);
  }

  const bool stored = row.expect == Expect::kPair;
  EXPECT_EQ(pipeline.boundary(), stored ? 1u : 0u);
  EXPECT_EQ(pipeline.revision(), stored ? 1u : 0u);
  EXPECT_EQ(pipeline.store->load()->access_token, stored ? "acc-2" : "acc-1");
  const bool remembered = row.expect == Expect::kMfa || row.expect == Expect::kEmail;
  EXPECT_EQ(pipeline.credential_state().continuation_count(), remembered ? 1u : 0u);
  switch (row.expect) {
    case Expect::kPair:
      EXPECT_EQ(std::get<TokenPair>(*answer).refresh_token, "ref-2");
      break;
    case Expect::kMfa:
      EXPECT_EQ(std::get<MFAChallenge>(*answer).challenge_id, "mfa-1");
      break;
    case Expect::kEmail:
      EXPECT_EQ(std::get<EmailVerificationChallenge>(*answer).challenge_id, "email-1");
      break;
    case Expect::kNone:
      EXPECT_FALSE(answer.has_value());
      break;
    case Expect::kFails:
      break;
  }
}

const std::string kNotice = R"({"status":"verification_required"})";
constexpr const char* kInvalid = "The sign-in service returned an invalid continuation.";

INSTANTIATE_TEST_SUITE_P(
    Answers, SignInAnswerTest,
    ::testing::Values(
        SignInCase{"LoginPair", false, 200, pair_json().dump(), Expect::kPair, nullptr},
        SignInCase{"RegisterCreatedPair", true, 201, pair_json().dump(), Expect::kPair, nullptr},
        SignInCase{"LoginMfa", false, 202, mfa_json().dump(), Expect::kMfa, nullptr},
        SignInCase{"LoginEmail", false, 202, email_json().dump(), Expect::kEmail, nullptr},
        SignInCase{"RegisterEmail", true, 202, email_json().dump(), Expect::kEmail, nullptr},
        SignInCase{"RegisterNotice", true, 202, kNotice, Expect::kNone, nullptr},
        SignInCase{"LoginNoticeRefused", false, 202, kNotice, Expect::kFails, kInvalid},
        SignInCase{"UnknownContinuation", false, 202, R"({"status":"captcha_required"})", Expect::kFails, kInvalid},
        SignInCase{"ContinuationNotObject", true, 202, "[]", Expect::kFails, kInvalid},
        SignInCase{"MalformedPairStoresNothing", false, 200, R"({"access_token":"a","refresh_token":"r"})",
                   Expect::kFails, "Integer response field is outside its supported range."},
        SignInCase{"BodyNotJson", false, 200, "<html>", Expect::kFails,
                   "The service returned invalid or ambiguous JSON."}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes each route hands the pipeline: none carries a user credential.
TEST(AuthRoutesRequestTest, MethodPathAndExactBody) {
  struct Row {
    std::function<void(AuthRoutes&)> call;
    Answer answer;
    const char* path;
    const char* body;
  };
  const std::vector<Row> rows = {
      {[](AuthRoutes& r) { r.register_account("ada@example.com", "s3cret"); }, reply(200, pair_json()),
       "/v1/auth/register", R"({"email":"ada@example.com","password":"s3cret"})"},
      {[](AuthRoutes& r) { r.login("ada@example.com", "s3cret"); }, reply(200, pair_json()), "/v1/auth/login",
       R"({"email":"ada@example.com","password":"s3cret"})"},
      {[](AuthRoutes& r) { r.request_password_reset("ada@example.com"); }, reply_raw(200, "not json"),
       "/v1/auth/password-reset", R"({"email":"ada@example.com"})"},
      {[](AuthRoutes& r) { r.start_browser_auth("google", "http://127.0.0.1:5/auth/callback", "chal"); },
       reply(200, Value::object({{"authorization_url", "https://a.test/x"}, {"state", "s"}, {"expires_in", 600}})),
       "/v1/auth/browser/start",
       R"({"provider":"google","redirect_uri":"http://127.0.0.1:5/auth/callback","code_challenge":"chal","login_hint":null})"},
      {[](AuthRoutes& r) {
         r.start_browser_auth("email", "http://127.0.0.1:5/auth/callback", "c2", "ada@example.com");
       },
       reply(200, Value::object({{"authorization_url", "https://a.test/x"}, {"state", "s"}, {"expires_in", 600}})),
       "/v1/auth/browser/start",
       R"({"provider":"email","redirect_uri":"http://127.0.0.1:5/auth/callback","code_challenge":"c2","login_hint":"ada@example.com"})"},
      {[](AuthRoutes& r) { r.logout(); }, reply_empty(), "/v1/auth/logout", R"({"refresh_token":"ref-1"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    FakeRoutePipeline pipeline;
    pipeline.answers.push_back(row.answer);
    AuthRoutes routes(pipeline);
    row.call(routes);
    ASSERT_EQ(pipeline.sent.size(), 1u);
    EXPECT_EQ(pipeline.sent[0].method, "POST");
    EXPECT_EQ(pipeline.sent[0].path, row.path);
    EXPECT_EQ(pipeline.sent[0].body(), row.body);
    EXPECT_FALSE(pipeline.sent[0].authenticated);
    EXPECT_TRUE(pipeline.sent[0].headers.empty());
  }
}

class ContinuationTest : public ::testing::Test {
 protected:
  // Signs in up to an e-mail challenge "email-1".
  void SetUp() override {
    pipeline.answers.push_back(reply(202, email_json()));
    ASSERT_TRUE(std::holds_alternative<EmailVerificationChallenge>(routes.login("ada@example.com", "pw")));
    pipeline.sent.clear();
  }
  FakeRoutePipeline pipeline;
  AuthRoutes routes{pipeline};
};

TEST_F(ContinuationTest, UnknownChallengeIsStaleAndSendsNothing) {
  const auto error = raised<StaleSessionRefusal>([&] { routes.complete_email_verification("email-2", "123456"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->detail(), std::string(StaleSessionRefusal::kDetail));
  EXPECT_EQ(error->status(), 401);
  EXPECT_TRUE(pipeline.sent.empty());
  // The other challenge of this session is still there.
  EXPECT_EQ(pipeline.credential_state().continuation_count(), 1u);
}

TEST_F(ContinuationTest, RejectedCodeCanBeRetriedThenConsumed) {
  pipeline.answers.push_back(refuse_code(400, "invalid_code"));
  EXPECT_TRUE(raised<ElvarinAPIError>([&] { routes.complete_email_verification("email-1", "000000"); }));
  EXPECT_EQ(pipeline.credential_state().continuation_count(), 1u);

  pipeline.answers.push_back(reply(200, pair_json()));
  const SignInStep step = routes.complete_email_verification("email-1", "123456");
  EXPECT_EQ(std::get<TokenPair>(step).access_token, "acc-2");
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.sent.back().body(), R"({"challenge_id":"email-1","code":"123456"})");
  EXPECT_EQ(pipeline.sent.back().path, "/v1/auth/login/email-verification");
  // Consumed by the sign-in (which also empties the map).
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { routes.complete_email_verification("email-1", "123456"); }));
}

TEST_F(ContinuationTest, SignOutForgetsTheChallenge) {
  pipeline.answers.push_back(reply_empty());
  routes.logout();
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { routes.complete_email_verification("email-1", "123456"); }));
  EXPECT_EQ(pipeline.sent.size(), 1u);  // the revocation only
}

TEST_F(ContinuationTest, EmailStepAnsweredWithMfaThenMfaStoresThePair) {
  pipeline.answers.push_back(reply(202, mfa_json("mfa-9")));
  const SignInStep step = routes.complete_email_verification("email-1", "123456");
  ASSERT_EQ(std::get<MFAChallenge>(step).challenge_id, "mfa-9");
  EXPECT_EQ(pipeline.boundary(), 0u);

  pipeline.answers.push_back(reply(200, pair_json()));
  EXPECT_EQ(routes.complete_mfa("mfa-9", "654321").access_token, "acc-2");
  EXPECT_EQ(pipeline.sent.back().path, "/v1/auth/login/mfa");
  EXPECT_EQ(pipeline.sent.back().body(), R"({"challenge_id":"mfa-9","code":"654321"})");
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.revision(), 1u);
}

TEST_F(ContinuationTest, EmailStepCannotAskForAnotherEmailCode) {
  pipeline.answers.push_back(reply(202, email_json("email-7")));
  const auto error = raised<core::ValueError>([&] { routes.complete_email_verification("email-1", "1"); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), kInvalid);
  EXPECT_EQ(pipeline.credential_state().continuation_count(), 1u);  // email-1 put back
}

TEST_F(ContinuationTest, MfaStepMustEndInAPair) {
  pipeline.answers.push_back(reply(202, mfa_json("mfa-9")));
  routes.complete_email_verification("email-1", "123456");
  pipeline.answers.push_back(reply(202, mfa_json("mfa-10")));
  EXPECT_TRUE(raised<core::ValueError>([&] { routes.complete_mfa("mfa-9", "1"); }));
  EXPECT_EQ(pipeline.boundary(), 0u);
  pipeline.answers.push_back(reply(200, pair_json()));
  EXPECT_NO_THROW(routes.complete_mfa("mfa-9", "2"));
}

TEST_F(ContinuationTest, FailedAttemptIsNotRestoredInAnotherSession) {
  pipeline.answers.push_back([&](const SentRequest&) -> Response {
    pipeline.credential_state().clear_session(*pipeline.store);
    throw ElvarinAPIError("invalid_code", 400);
  });
  EXPECT_TRUE(raised<ElvarinAPIError>([&] { routes.complete_email_verification("email-1", "1"); }));
  EXPECT_EQ(pipeline.credential_state().continuation_count(), 0u);
}

TEST(BrowserAuthRoutesTest, UnknownProviderIsRefusedBeforeSending) {
  FakeRoutePipeline pipeline;
  AuthRoutes routes(pipeline);
  const auto error = raised<core::ValueError>([&] { routes.start_browser_auth("github", "http://x", "c"); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Unsupported browser authentication provider.");
  EXPECT_TRUE(pipeline.sent.empty());
}

TEST(BrowserAuthRoutesTest, ExchangeNeedsTheStartedFlowOfItsVerifier) {
  FakeRoutePipeline pipeline;
  AuthRoutes routes(pipeline);
  const PKCEPair pkce = PKCEPair::generate();
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { routes.exchange_browser_auth("code", pkce.verifier); }));
  EXPECT_TRUE(pipeline.sent.empty());

  pipeline.answers.push_back(
      reply(200, Value::object({{"authorization_url", "https://a.test/x"}, {"state", "st"}, {"expires_in", 600}})));
  EXPECT_EQ(routes.start_browser_auth("sso", "http://127.0.0.1:9/auth/callback", pkce.challenge).state, "st");

  // A failed exchange keeps the flow; the next one completes it.
  pipeline.answers.push_back(refuse_code(400, "invalid_grant"));
  EXPECT_TRUE(raised<ElvarinAPIError>([&] { routes.exchange_browser_auth("code", pkce.verifier); }));
  pipeline.answers.push_back(reply(200, pair_json()));
  const SignInStep step = routes.exchange_browser_auth("code", pkce.verifier);
  EXPECT_EQ(std::get<TokenPair>(step).access_token, "acc-2");
  EXPECT_EQ(pipeline.sent.back().path, "/v1/auth/browser/exchange");
  EXPECT_EQ(pipeline.sent.back().body(), R"({"code":"code","code_verifier":")" + pkce.verifier + R"("})");
  EXPECT_EQ(pipeline.boundary(), 1u);
}

TEST(BrowserAuthRoutesTest, VerifierThatIsNotTextIsRefused) {
  FakeRoutePipeline pipeline;
  AuthRoutes routes(pipeline);
  const auto error = raised<core::ValueError>([&] { routes.exchange_browser_auth("code", "\xff\xfe"); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "The browser verifier is invalid.");
}

// A sign-in starts a new generation: the old session's sockets close and
// its fenced work is refused.
TEST(SignInGenerationTest, ClosesLiveSocketsAndFencesOldWork) {
  FakeRoutePipeline pipeline;
  auto socket = std::make_shared<FakeLiveSocket>();
  pipeline.credential_state().register_live_socket(socket);
  const std::uint64_t old_boundary = pipeline.boundary();
  pipeline.answers.push_back(reply(200, pair_json()));
  AuthRoutes(pipeline).login("ada@example.com", "pw");
  EXPECT_EQ(socket->closes(), 1);
  EXPECT_EQ(pipeline.credential_state().live_socket_count(), 0u);

  pipeline.sent.clear();
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { AccountRoutes(pipeline).billing(old_boundary); }));
  EXPECT_TRUE(pipeline.sent.empty());
}

// A token store whose every call fails, like a locked vault.
class BrokenStore final : public TokenStore {
 public:
  std::shared_ptr<CredentialState> credential_state() const override { return state_; }
  std::optional<TokenPair> load() override { throw core::RuntimeError("vault locked"); }
  void save(const TokenPair&) override { throw core::RuntimeError("vault locked"); }
  void clear() override { throw core::RuntimeError("vault locked"); }

 private:
  std::shared_ptr<CredentialState> state_ = std::make_shared<CredentialState>();
};

TEST(LogoutTest, LocalFirstThenRevocation) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([&](const SentRequest&) {
    // By the time the revocation goes out the device is signed out.
    EXPECT_FALSE(pipeline.store->load().has_value());
    EXPECT_EQ(pipeline.boundary(), 1u);
    return Response{204, {}, {}, {}};
  });
  AuthRoutes(pipeline).logout();
  EXPECT_EQ(pipeline.revision(), 1u);
  ASSERT_EQ(pipeline.sent.size(), 1u);
}

TEST(LogoutTest, FailedRevocationStillSignsOut) {
  FakeRoutePipeline pipeline;
  pipeline.answers.push_back([](const SentRequest&) -> Response { throw ConnectionError("Couldn't reach Elvarin."); });
  EXPECT_TRUE(raised<ConnectionError>([&] { AuthRoutes(pipeline).logout(); }));
  EXPECT_FALSE(pipeline.store->load().has_value());
  EXPECT_EQ(pipeline.boundary(), 1u);
}

TEST(LogoutTest, NothingStoredSendsNothing) {
  FakeRoutePipeline pipeline(std::make_shared<InMemoryTokenStore>());
  AuthRoutes(pipeline).logout();
  EXPECT_TRUE(pipeline.sent.empty());
  EXPECT_EQ(pipeline.boundary(), 1u);
}

TEST(LogoutTest, UnreadableVaultMovesTheBoundaryAndRaisesItsFailure) {
  FakeRoutePipeline pipeline(std::make_shared<BrokenStore>());
  const auto error = raised<core::RuntimeError>([&] { AuthRoutes(pipeline).logout(); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "vault locked");
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.revision(), 1u);
  EXPECT_TRUE(pipeline.sent.empty());
}

TEST(SignInStorageTest, FailedSaveSignsOutAndRaises) {
  FakeRoutePipeline pipeline(std::make_shared<BrokenStore>());
  pipeline.answers.push_back(reply(200, pair_json()));
  EXPECT_TRUE(raised<core::RuntimeError>([&] { AuthRoutes(pipeline).login("ada@example.com", "pw"); }));
  EXPECT_EQ(pipeline.boundary(), 1u);
  EXPECT_EQ(pipeline.revision(), 1u);
}

// The session table: how each event moves boundary and revision, and
// whether the stored pair survives.
TEST(SessionTableTest, CountersMoveAsTabled) {
  enum class Stored { kKept, kReplaced, kCleared };
  struct Row {
    const char* event;
    bool broken_store;
    std::function<void(FakeRoutePipeline&)> run;
    std::uint64_t boundary;
    std::uint64_t revision;
    Stored stored;
  };
  const auto quietly = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception&) {
      // the row checks the counters, not the failure
    }
  };
  const std::vector<Row> rows = {
      {"sign-in stored", false,
       [](FakeRoutePipeline& p) {
         p.answers.push_back(reply(200, pair_json()));
         AuthRoutes(p).login("a@b.c", "pw");
       },
       1, 1, Stored::kReplaced},
      {"continuation issued", false,
       [](FakeRoutePipeline& p) {
         p.answers.push_back(reply(202, mfa_json()));
         AuthRoutes(p).login("a@b.c", "pw");
       },
       0, 0, Stored::kKept},
      {"sign-in pair cannot be saved", true,
       [&](FakeRoutePipeline& p) {
         p.answers.push_back(reply(200, pair_json()));
         quietly([&] { AuthRoutes(p).login("a@b.c", "pw"); });
       },
       1, 1, Stored::kCleared},
      {"logout", false,
       [](FakeRoutePipeline& p) {
         p.answers.push_back(reply_empty());
         AuthRoutes(p).logout();
       },
       1, 1, Stored::kCleared},
      {"delete_account succeeded", false,
       [](FakeRoutePipeline& p) {
         p.answers.push_back(reply_empty());
         AccountRoutes(p).delete_account();
       },
       1, 1, Stored::kCleared},
      {"delete_account refused", false,
       [&](FakeRoutePipeline& p) {
         p.answers.push_back(refuse_code(500, "internal"));
         quietly([&] { AccountRoutes(p).delete_account(); });
       },
       0, 0, Stored::kKept},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.event);
    FakeRoutePipeline pipeline =
        row.broken_store ? FakeRoutePipeline(std::make_shared<BrokenStore>()) : FakeRoutePipeline();
    row.run(pipeline);
    EXPECT_EQ(pipeline.boundary(), row.boundary);
    EXPECT_EQ(pipeline.revision(), row.revision);
    if (row.broken_store) continue;
    const auto stored = pipeline.store->load();
    switch (row.stored) {
      case Stored::kKept:
        EXPECT_EQ(stored->access_token, "acc-1");
        break;
      case Stored::kReplaced:
        EXPECT_EQ(stored->access_token, "acc-2");
        break;
      case Stored::kCleared:
        EXPECT_FALSE(stored.has_value());
        break;
    }
  }
}

TEST(AuthSecretWipeTest, ZeroesEveryKeptTextAndKeepsNamesAndNumbers) {
  AuthSecretWipe wipe;
  Value& body = wipe.keep(Value::object({{"password", "hunter2"}, {"nested", Value::array({"code"})}, {"n", 5}}));
  std::string& token = wipe.keep(std::string("refresh"));
  const std::string answer_text = R"({"access_token":"a"})";
  Response& answer = wipe.keep(Response{200, {{"Set-Cookie", "sid=1"}}, answer_text, {}});
  RequestOptions sent;
  sent.json = Value::object({{"code_verifier", "v"}});
  sent.content = "raw";
  sent.headers.push_back({"Authorization", "Device tok"});
  RequestOptions& options = wipe.keep(std::move(sent));

  wipe.wipe();
  EXPECT_EQ(body["password"].get<std::string>(), std::string(7, '\0'));
  EXPECT_EQ(body["nested"][0].get<std::string>(), std::string(4, '\0'));
  EXPECT_EQ(body["n"], 5);
  EXPECT_EQ(token, std::string(7, '\0'));
  EXPECT_EQ(answer.body, std::string(answer_text.size(), '\0'));
  EXPECT_EQ(answer.headers[0].name, "Set-Cookie");
  EXPECT_EQ(answer.headers[0].value, std::string(5, '\0'));
  EXPECT_EQ((*options.json)["code_verifier"].get<std::string>(), std::string(1, '\0'));
  EXPECT_EQ(*options.content, std::string(3, '\0'));
  EXPECT_EQ(options.headers[0].name, "Authorization");
  EXPECT_EQ(options.headers[0].value, std::string(10, '\0'));
}

// The wipe owns what it wipes, so a value whose local is declared after
// the wipe (and so destroyed before it) is still alive, and still whole,
// when the wipe ends. A wipe that only pointed at the local would write to
// freed memory, which the sanitized build reports.
TEST(AuthSecretWipeTest, AKeptValueOutlivesItsLocalWhateverTheDeclarationOrder) {
  const std::string refresh(64, 'r');
  AuthSecretWipe wipe;
  const Response* kept = nullptr;
  const Value* kept_body = nullptr;
  {
    Response response{200, {}, pair_json("acc-2", refresh).dump(), {}};
    Value body = Value::object({{"password", refresh}});
    kept = &wipe.keep(std::move(response));
    kept_body = &wipe.keep(std::move(body));
  }
  EXPECT_EQ(Value::parse(kept->body).at("refresh_token"), refresh);
  EXPECT_EQ(kept_body->at("password"), refresh);
}

}  // namespace
}  // namespace elvarin::api
