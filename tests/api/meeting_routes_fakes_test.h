// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/content_request.h"
#include "api_errors/client_refusals.h"
#include "api_errors/from_problem.h"
#include "net_port/transport_error.h"
#include "support/fake_clock.h"

namespace elvarin::api {

using Answer = std::function<Response(const ContentRequest&)>;

inline Response json_answer_of(const core::json::Value& body, int status = 200) {
  Response response;
  response.status = status;
  response.headers.push_back({"Content-Type", "application/json"});
  response.body = body.dump();
  return response;
}

inline Answer ok(core::json::Value body = core::json::Value::object(), int status = 200) {
  return [body, status](const ContentRequest&) { return json_answer_of(body, status); };
}

// A refusal as the pipeline raises it: typed by code (or by status when
// `code` is empty), with the Retry-After seconds of the header.
inline Answer refuse(int status, std::string code = {}, std::optional<double> retry_after = std::nullopt) {
  return [=](const ContentRequest&) -> Response {
    core::json::Value document = core::json::Value::object();
    if (!code.empty()) document["code"] = code;
    std::optional<Seconds> wait;
    if (retry_after) wait = Seconds(*retry_after);
    from_problem(document, status, wait)->raise();
  };
}

inline Answer drop_connection() {
  return [](const ContentRequest&) -> Response { throw net::TransportError(net::TransportFailure::kReceive); };
}

// Records every request and answers from a script, then with the fallback.
struct FakeSender {
  std::vector<ContentRequest> sent;
  std::deque<Answer> script;
  Answer fallback = ok();

  Response operator()(const ContentRequest& request) {
    sent.push_back(request);
    Answer next = fallback;
    if (!script.empty()) {
      next = script.front();
      script.pop_front();
    }
    return next(request);
  }
};

// A route context over the sender and a recording sleeper.
struct FakeContext {
  FakeSender sender;
  test_support::FakeSleeper sleeper;
  bool upgrade_latched = false;

  RouteContext context() {
    RouteContext out;
    out.send = [this](const ContentRequest& request) { return sender(request); };
    out.sleep = sleep_through(sleeper);
    out.raise_if_upgrade_required = [this] {
      if (upgrade_latched) throw UpgradeRequiredError("conflict", 409);
    };
    return out;
  }
  // The waits in seconds.
  std::vector<double> waits() const {
    std::vector<double> out;
    for (const auto& d : sleeper.sleeps()) out.push_back(std::chrono::duration<double>(d).count());
    return out;
  }
};

}  // namespace elvarin::api
