// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// Scripted answers of GET /v1/sync, taken in order, one per request; once
// the script is spent the fallback (the stateful feed) answers. Install
// with FakeBackend::route("GET", "/v1/sync", feed.handler(...)). Copies
// share one script; thread-safe.
class ScriptedSyncFeed {
 public:
  ScriptedSyncFeed();

  // A page body answered with 200.
  void page(core::json::Value body);
  // Any answer: a malformed body, a problem document, an error status.
  void answer(RouteResponse response);
  // Runs while the next scripted answer is being served, before it is
  // sent: a local edit that races the page in flight.
  void while_serving(std::function<void()> hook);
  std::size_t served() const;

  // `fallback` answers once the script is spent; none answers 500.
  RouteHandler handler(RouteHandler fallback = {}) const;

 private:
  struct Script;
  std::shared_ptr<Script> script_;
};

// A sync page body with empty lists where none are given.
core::json::Value sync_page_body(std::string_view cursor, bool has_more,
                                 core::json::Value meetings = core::json::Value::array(),
                                 core::json::Value folders = core::json::Value::array(),
                                 core::json::Value note_styles = core::json::Value::array(),
                                 core::json::Value deleted = core::json::Value::object());

// A server meeting in its wire form, complete with statuses and times.
core::json::Value wire_meeting(std::string_view id, std::optional<std::string_view> title,
                               std::string_view started_at = "2025-01-02T03:04:05+00:00",
                               std::string_view transcript_status = "pending", std::string_view notes_status = "none");

// The stateful feed of the fake service (the route installed from the start).
RouteResponse stateful_sync(const RouteRequest& request);

}  // namespace elvarin::test_support::fake_backend
