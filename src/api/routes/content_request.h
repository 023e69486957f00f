// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <string>

#include "api/client/client_types.h"
#include "core/clock.h"
#include "core/json/json.h"

namespace elvarin::api {

// One request of a content route as the request pipeline takes it.
struct ContentRequest {
  std::string method;
  std::string path;  // already built from encoded path segments
  RequestOptions options;
};

// Sends one request through the pipeline once. Returns a 2xx answer; a
// refusal arrives as the routed ElvarinAPIError, a broken connection as
// net::TransportError (or ConnectionError). Called on the route's thread.
using RequestSender = std::function<Response(const ContentRequest& request)>;

// What the content routes need of a client: the pipeline, the sleep of the
// retry loop and the upgrade latch. An empty sleep is the system sleeper;
// an empty `raise_if_upgrade_required` has no latch to consult.
struct RouteContext {
  RequestSender send;
  SleepFunction sleep;
  std::function<void()> raise_if_upgrade_required;
};

// A sleep function that waits through the given sleeper, which must outlive it.
SleepFunction sleep_through(core::Sleeper& sleeper);

// The decoded answer: 204 or an empty body is an empty object; anything else
// goes through the strict decoder at the answer's own ceiling (the route cap
// it was read under, else the global cap).
core::json::Value json_answer(const Response& response);

}  // namespace elvarin::api
