// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Sign-in, refresh, sign-out, browser exchange and two-factor against the
// fake backend, over the real pipeline and libcurl.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "account_routes_backend_fixture.h"
#include "api/browser_sign_in/pkce.h"
#include "api/routes/browser_sign_in_port_adapter.h"
#include "api_errors/errors.h"
#include "core/json/json.h"

namespace elvarin::api {
namespace {

using Data = test_support::fake_backend::AuthLedger::Data;

using AuthBackendTest = RoutesBackendTest;

TEST_F(AuthBackendTest, PasswordSignInStoresThePairAndReadsTheAccount) {
  AuthRoutes routes(*pipeline);
  const SignInAnswer answer = routes.login(seeded_email(), seeded_password());
  const TokenPair& pair = std::get<TokenPair>(answer);
  EXPECT_EQ(store->load(), pair);
  EXPECT_EQ(boundary(), 1u);
  EXPECT_EQ(revision(), 1u);

  const auto sent = backend.requests_to("POST", "/v1/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_EQ(sent[0].body, R"({"email":"ada@example.com","password":"correct horse battery staple"})");

  EXPECT_EQ(AccountRoutes(*pipeline).me().id, test_support::fake_backend::AccountStore::kSeededId);
  EXPECT_EQ(client->account_binding().account_id,
            std::optional<std::string>(test_support::fake_backend::AccountStore::kSeededId));
}

TEST_F(AuthBackendTest, WrongPasswordStoresNothingAndNeverEchoesIt) {
  const auto error = raised<ElvarinAPIError>([&] { AuthRoutes(*pipeline).login(seeded_email(), "hunter2-wrong"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), "unauthorized");
  EXPECT_EQ(error->status(), 401);
  EXPECT_EQ(std::string(error->what()).find("hunter2"), std::string::npos);
  EXPECT_FALSE(store->load());
  EXPECT_EQ(boundary(), 0u);
}

TEST_F(AuthBackendTest, MfaSignInRefusesWrongAndReusedCodes) {
  const std::string secret = enable_totp();
  AuthRoutes routes(*pipeline);
  const auto challenge = std::get<MFAChallenge>(routes.login(seeded_email(), seeded_password()));
  EXPECT_EQ(boundary(), 0u);

  const auto wrong = raised<ElvarinAPIError>([&] { routes.complete_mfa(challenge.challenge_id, "000000"); });
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code(), "two_factor_code_invalid");
  EXPECT_FALSE(store->load());
  const std::string code = code_for(secret);
  const TokenPair signed_in = routes.complete_mfa(challenge.challenge_id, code);
  EXPECT_EQ(signed_in, store->load());
  EXPECT_EQ(boundary(), 1u);

  // The same code a second time is refused, and the session stays as it was.
  const auto again = std::get<MFAChallenge>(routes.login(seeded_email(), seeded_password()));
  const auto reused = raised<ElvarinAPIError>([&] { routes.complete_mfa(again.challenge_id, code); });
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->code(), "two_factor_code_invalid");
  EXPECT_EQ(boundary(), 1u);
}

TEST_F(AuthBackendTest, EmailCodeSignInAndExpiredCode) {
  ledger().with(
      [](Data& data) { data.security[test_support::fake_backend::AccountStore::kSeededId].email_code_sign_in = true; });
  AuthRoutes routes(*pipeline);
  auto challenge = std::get<EmailVerificationChallenge>(routes.login(seeded_email(), seeded_password()));
  const std::string code = *ledger().last_email_code(seeded_email());

  const auto wrong =
      raised<UnauthorizedError>([&] { routes.complete_email_verification(challenge.challenge_id, "999999x"); });
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->code(), "unauthorized");
  const SignInStep step = routes.complete_email_verification(challenge.challenge_id, code);
  EXPECT_EQ(std::get<TokenPair>(step), *store->load());
  const std::uint64_t signed_in = boundary();

  challenge = std::get<EmailVerificationChallenge>(routes.login(seeded_email(), seeded_password()));
  ledger().with([](Data& data) { data.clock_offset = std::chrono::seconds(301); });
  const auto expired = raised<UnauthorizedError>(
      [&] { routes.complete_email_verification(challenge.challenge_id, *ledger().last_email_code(seeded_email())); });
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->code(), "unauthorized");
  EXPECT_EQ(boundary(), signed_in);
  EXPECT_EQ(client->coordinator()->continuation_count(), 1u);  // the user may ask again
}

TEST_F(AuthBackendTest, RegisterWithEmailCodeOrVerificationLink) {
  AuthRoutes routes(*pipeline);
  const auto answer = routes.register_account("new@example.com", "pw-1");
  const auto challenge = std::get<EmailVerificationChallenge>(*answer);
  routes.complete_email_verification(challenge.challenge_id, *ledger().last_email_code("new@example.com"));
  EXPECT_EQ(AccountRoutes(*pipeline).me().email, "new@example.com");

  ledger().with([](Data& data) {
    data.register_answer = test_support::fake_backend::AuthLedger::RegisterAnswer::kVerificationLink;
  });
  EXPECT_FALSE(routes.register_account("other@example.com", "pw-2").has_value());
  EXPECT_EQ(client->coordinator()->continuation_count(), 0u);
}

TEST_F(AuthBackendTest, ExpiredAccessTokenRefreshesOnceAndMovesOnlyTheRevision) {
  sign_in();
  backend.accounts().expire_access_token();
  EXPECT_EQ(AccountRoutes(*pipeline).me().email, seeded_email());
  EXPECT_EQ(boundary(), 1u);
  EXPECT_EQ(revision(), 2u);
  EXPECT_EQ(backend.requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

TEST_F(AuthBackendTest, SignOutRevokesTheRefreshToken) {
  sign_in();
  const TokenPair pair = *store->load();
  AuthRoutes(*pipeline).logout();
  EXPECT_FALSE(store->load());
  EXPECT_EQ(boundary(), 2u);
  const auto sent = backend.requests_to("POST", "/v1/auth/logout");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"refresh_token":")" + pair.refresh_token + R"("})");
  EXPECT_FALSE(sent[0].has_header("Authorization"));
  EXPECT_FALSE(backend.accounts().rotate(pair.refresh_token).has_value());
}

TEST_F(AuthBackendTest, SignOutWhileTheServiceIsDownStillSignsOut) {
  sign_in();
  backend.fail("POST", "/v1/auth/logout", test_support::fake_backend::Fault::dropped_connection());
  EXPECT_ANY_THROW(AuthRoutes(*pipeline).logout());
  EXPECT_FALSE(store->load());
  EXPECT_EQ(boundary(), 2u);
}

TEST_F(AuthBackendTest, BrowserStartAndExchangeThroughThePort) {
  BrowserSignInPortAdapter port(pipeline);
  const PKCEPair pkce = PKCEPair::generate();
  const BrowserAuthStart start =
      port.start_browser_auth("email", "http://127.0.0.1:4321/auth/callback", pkce.challenge, seeded_email());
  const auto code = ledger().browser_code(start.state);
  ASSERT_TRUE(code);
  // A verifier of another flow finds no continuation and sends nothing.
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { port.exchange_browser_auth(*code, PKCEPair::generate().verifier); }));
  EXPECT_TRUE(backend.requests_to("POST", "/v1/auth/browser/exchange").empty());

  const BrowserSignInResult result = port.exchange_browser_auth(*code, pkce.verifier);
  EXPECT_EQ(std::get<TokenPair>(result), *store->load());
  EXPECT_EQ(boundary(), 1u);
}

TEST_F(AuthBackendTest, TwoFactorEnrolmentStepUpAndRemoval) {
  sign_in();
  AuthTwoFactorRoutes routes(*pipeline);
  EXPECT_FALSE(routes.two_factor_status().enabled);

  const TwoFactorEnrollment enrollment = routes.start_two_factor_enrollment();
  EXPECT_TRUE(routes.two_factor_status().pending);
  const auto wrong = raised<TwoFactorCodeInvalidError>(
      [&] { routes.verify_two_factor_enrollment(enrollment.enrollment_id, "000000"); });
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->attempts_remaining(), std::optional<std::int64_t>(4));
  routes.verify_two_factor_enrollment(enrollment.enrollment_id, code_for(enrollment.secret));
  EXPECT_TRUE(routes.two_factor_status().enabled);

  EXPECT_TRUE(raised<StepUpRequiredError>([&] { routes.remove_two_factor(); }));
  const auto refused = raised<InvalidRequestError>([&] { routes.reauthenticate("not it"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->detail(), std::optional<std::string>("That password didn't work."));

  const PasswordReauthResult proof = routes.reauthenticate(seeded_password());
  ASSERT_TRUE(proof.mfa_required());
  routes.complete_reauthentication_mfa(proof.challenge->challenge_id, code_for(enrollment.secret, 1));
  routes.remove_two_factor();
  EXPECT_FALSE(routes.two_factor_status().enabled);
  EXPECT_EQ(boundary(), 1u);

  for (const auto& request : backend.requests()) {
    if (request.path().starts_with("/v1/me/two-factor")) {
      EXPECT_TRUE(request.has_header("Authorization"));
    }
  }
}

TEST_F(AuthBackendTest, CancelledEnrolmentAndUnknownRefusal) {
  sign_in();
  AuthTwoFactorRoutes routes(*pipeline);
  routes.start_two_factor_enrollment();
  routes.cancel_two_factor_enrollment();
  const auto conflict = raised<TwoFactorConflictError>([&] { routes.cancel_two_factor_enrollment(); });
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->reason(), std::optional<std::string>("not_pending"));

  backend.fail("GET", "/v1/me/two-factor",
               test_support::fake_backend::Fault::problem(409, "enrollment_locked", "Locked", "prose"));
  const auto unknown = raised<ElvarinAPIError>([&] { routes.two_factor_status(); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code(), "two_factor_failed");
  EXPECT_FALSE(unknown->detail().has_value());
}

TEST_F(AuthBackendTest, OversizedTwoFactorAnswerIsRefusedUnderTheJsonCap) {
  sign_in();
  backend.fail("GET", "/v1/me/two-factor", test_support::fake_backend::Fault::oversized_body(65'537));
  const auto error = raised<ElvarinAPIError>([&] { AuthTwoFactorRoutes(*pipeline).two_factor_status(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status(), 502);
}

// The fake's authenticator codes follow RFC 6238 (SHA-1 rows of its
// appendix B, last six digits), so the codes tests compute are the ones
// an authenticator app would show.
TEST(FakeTotpTest, MatchesTheRfcVectors) {
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";  // "12345678901234567890"
  const std::vector<std::pair<std::int64_t, std::string>> rows = {
      {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}};
  for (const auto& [seconds, code] : rows) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    EXPECT_EQ(test_support::fake_backend::totp_code(secret, at), code) << seconds;
  }
}

}  // namespace
}  // namespace elvarin::api
