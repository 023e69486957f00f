// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/client_constants.h"
#include "api/routes/account_route_pipeline.h"
#include "api/session/token_store.h"
#include "api/strict_json.h"
#include "api_errors/errors.h"
#include "core/json/json.h"
#include "support/raised.h"

namespace elvarin::api {

inline constexpr const char* kOrigin = "https://api.elvarin.test";

// What a route handed the pipeline, copied before the route wiped it.
struct SentRequest {
  std::string method;
  std::string path;
  std::optional<core::json::Value> json;
  net::HttpHeaders headers;
  bool authenticated = true;
  std::optional<std::uint64_t> credential_boundary;
  std::optional<std::size_t> route_cap;

  std::string body() const { return json ? core::json::dump(*json, core::json::compact_utf8()) : std::string(); }
};

using Answer = std::function<Response(const SentRequest&)>;

inline Answer reply(int status, const core::json::Value& body) {
  return [status, body](const SentRequest& sent) {
    return Response{status, {}, core::json::dump(body, core::json::compact_utf8()), sent.route_cap};
  };
}
inline Answer reply_raw(int status, std::string body) {
  return [status, body](const SentRequest& sent) { return Response{status, {}, body, sent.route_cap}; };
}
inline Answer reply_empty(int status = 204) { return reply_raw(status, ""); }
// A backend refusal as the pipeline raises it: the typed error of the document.
inline Answer refuse(int status, const core::json::Value& document, std::optional<Seconds> retry_after = {}) {
  return [status, document, retry_after](const SentRequest&) -> Response {
    from_problem(document, status, retry_after)->raise();
  };
}
inline Answer refuse_code(int status, std::string code) {
  return refuse(status, core::json::Value::object({{"code", code}, {"detail", "server prose"}}));
}

inline core::json::Value pair_json(const std::string& access = "acc-2", const std::string& refresh = "ref-2") {
  return core::json::Value::object({{"access_token", access}, {"refresh_token", refresh}, {"expires_in", 3600}});
}
inline core::json::Value mfa_json(const std::string& id = "mfa-1") {
  return core::json::Value::object(
      {{"status", "mfa_required"}, {"challenge_id", id}, {"factor_type", "totp"}, {"expires_in", 300}});
}
inline core::json::Value email_json(const std::string& id = "email-1") {
  return core::json::Value::object({{"status", "email_verification_required"},
                                    {"challenge_id", id},
                                    {"factor_type", "email_otp"},
                                    {"expires_in", 300}});
}

// A scripted pipeline over an in-memory store: each request takes the
// next answer and is recorded. A request without a scripted answer fails
// the test.
class FakeRoutePipeline : public AccountRoutePipeline {
 public:
  explicit FakeRoutePipeline(std::shared_ptr<TokenStore> token_store = std::make_shared<InMemoryTokenStore>(TokenPair{
                                 "acc-1", "ref-1", std::chrono::seconds(3600)}))
      : store(std::move(token_store)) {}

  const std::string& base_url() const override { return origin; }
  CredentialState& credential_state() const override { return *store->credential_state(); }
  TokenStore& token_store() override { return *store; }
  Response request(std::string_view method, std::string_view path, const RequestOptions& options) override {
    SentRequest request{std::string(method),   std::string(path),           options.json,     options.headers,
                        options.authenticated, options.credential_boundary, options.route_cap};
    sent.push_back(request);
    if (answers.empty()) throw std::logic_error("no scripted answer for " + request.method + " " + request.path);
    Answer answer = std::move(answers.front());
    answers.pop_front();
    return answer(request);
  }
  core::json::Value json(const Response& response) override {
    if (response.status == 204 || response.body.empty()) return core::json::Value::object();
    return strict_json_value(response.body, static_cast<long long>(response.max_bytes.value_or(MAX_RESPONSE_BYTES)));
  }
  void set_account_binding(AccountBinding value) override { binding = std::move(value); }

  std::uint64_t boundary() const { return credential_state().boundary(); }
  std::uint64_t revision() const { return credential_state().revision(); }

  std::string origin = kOrigin;
  std::shared_ptr<TokenStore> store;
  std::deque<Answer> answers;
  std::vector<SentRequest> sent;
  std::optional<AccountBinding> binding;
};

using test_support::raised;

}  // namespace elvarin::api
