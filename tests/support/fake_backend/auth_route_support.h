// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "support/fake_backend/auth_ledger.h"
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/route_table.h"
#include "support/fake_backend/route_types.h"

// Helpers shared by the sign-in, two-factor and account-settings routes.
namespace elvarin::test_support::fake_backend::auth_support {

inline constexpr std::chrono::seconds kChallengeLifetime{300};

// The JSON object body, refused with 400 "invalid_request" unless its
// members are exactly `members`.
core::json::Value exact_body(const RouteRequest& request, std::initializer_list<std::string_view> members);
// A member that must be non-empty text (400 "invalid_request" otherwise).
std::string text(const core::json::Value& body, std::string_view member);
// A 400 "invalid_request" answer thrown at once.
[[noreturn]] void refuse_request(std::string_view detail);

// 200 with a freshly issued pair for the account.
RouteResponse token_answer(BackendState& state, const std::string& account_id);
// 202 with a new challenge of that kind for the account.
RouteResponse mfa_challenge_answer(AuthLedger::Data& data, const std::string& account_id,
                                   AuthLedger::ChallengeKind kind);
RouteResponse email_challenge_answer(AuthLedger::Data& data, const std::string& account_id, const std::string& email);
// The pair, an MFA challenge when two-factor is on: the end of a first factor.
RouteResponse after_first_factor(BackendState& state, const std::string& account_id);
// Checks an authenticator code against a secret and spends its step.
bool accept_totp(AuthLedger::Security& security, const std::string& secret, std::string_view code,
                 std::chrono::system_clock::time_point now);

// The S256 challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

void add_sign_in_routes(RouteTable& routes);
void add_two_factor_routes(RouteTable& routes);
void add_account_settings_routes(RouteTable& routes);

}  // namespace elvarin::test_support::fake_backend::auth_support
