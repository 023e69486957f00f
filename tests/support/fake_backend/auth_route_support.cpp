// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/auth_route_support.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

#include "support/fake_backend/routes.h"
#include "support/fake_backend/totp.h"

namespace elvarin::test_support::fake_backend {
namespace auth_support {

void refuse_request(std::string_view detail) {
  throw RouteAnswer(problem_response(400, "invalid_request", "Invalid request", detail));
}

core::json::Value exact_body(const RouteRequest& request, std::initializer_list<std::string_view> members) {
  core::json::Value body = json_object_body(request);
  if (body.size() != members.size()) refuse_request("Unexpected members.");
  for (const std::string_view member : members) {
    if (!body.contains(std::string(member))) refuse_request("A member is missing.");
  }
  return body;
}

std::string text(const core::json::Value& body, std::string_view member) {
  const auto found = body.find(std::string(member));
  if (found == body.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    refuse_request("A member must be non-empty text.");
  }
  return found->get<std::string>();
}

RouteResponse token_answer(BackendState& state, const std::string& account_id) {
  const FakeTokenPair pair = state.accounts().issue(account_id);
  core::json::Value answer = core::json::Value::object();
  answer["access_token"] = pair.access_token;
  answer["refresh_token"] = pair.refresh_token;
  answer["expires_in"] = pair.expires_in;
  return json_response(200, answer);
}

RouteResponse mfa_challenge_answer(AuthLedger::Data& data, const std::string& account_id,
                                   AuthLedger::ChallengeKind kind) {
  const std::string id = data.next_id("mfa-challenge-");
  data.challenges[id] = AuthLedger::Challenge{kind, account_id, {}, data.now() + kChallengeLifetime, false};
  core::json::Value answer = core::json::Value::object();
  answer["status"] = "mfa_required";
  answer["challenge_id"] = id;
  answer["factor_type"] = "totp";
  answer["expires_in"] = kChallengeLifetime.count();
  return json_response(202, answer);
}

RouteResponse email_challenge_answer(AuthLedger::Data& data, const std::string& account_id, const std::string& email) {
  const std::string id = data.next_id("email-challenge-");
  const std::string code = fmt::format("{:06d}", (data.counter * 7919 + 104729) % 1'000'000);
  data.challenges[id] = AuthLedger::Challenge{AuthLedger::ChallengeKind::kEmail, account_id, code,
                                              data.now() + kChallengeLifetime, false};
  data.outbox.emplace_back(email, code);
  core::json::Value answer = core::json::Value::object();
  answer["status"] = "email_verification_required";
  answer["challenge_id"] = id;
  answer["factor_type"] = "email_otp";
  answer["expires_in"] = kChallengeLifetime.count();
  answer["detail"] = "We sent a code to your e-mail address.";
  return json_response(202, answer);
}

RouteResponse after_first_factor(BackendState& state, const std::string& account_id) {
  AuthLedger& ledger = state.accounts().auth();
  std::optional<RouteResponse> challenge = ledger.with([&](AuthLedger::Data& data) -> std::optional<RouteResponse> {
    if (!data.security[account_id].totp_secret) return std::nullopt;
    return mfa_challenge_answer(data, account_id, AuthLedger::ChallengeKind::kMfa);
  });
  if (challenge) return *challenge;
  return token_answer(state, account_id);
}

bool accept_totp(AuthLedger::Security& security, const std::string& secret, std::string_view code,
                 std::chrono::system_clock::time_point now) {
  const auto step = matching_totp_step(secret, code, now);
  if (!step || *step <= security.last_totp_step) return false;  // wrong, or already used
  security.last_totp_step = *step;
  return true;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  unsigned char encoded[64];
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

}  // namespace auth_support

void add_auth_routes(RouteTable& routes) {
  auth_support::add_sign_in_routes(routes);
  auth_support::add_two_factor_routes(routes);
  auth_support::add_account_settings_routes(routes);
}

}  // namespace elvarin::test_support::fake_backend
