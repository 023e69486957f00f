// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/sync_routes.h"

#include <deque>
#include <mutex>
#include <utility>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/route_table.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {

// Queues canned sync answers and builds the JSON bodies they carry. Answers and hooks sit in two
// parallel queues under one mutex, and the installed handler takes one entry from the front of
// both per request, turning to its fallback once they are empty. The handler shares ownership of
// this state, so it keeps working after the feed object is gone, and answers queued later still
// reach it.
struct ScriptedSyncFeed::Script {
  mutable std::mutex mutex;
  std::deque<RouteResponse> answers;
  std::deque<std::function<void()>> hooks;
  std::size_t served = 0;
};

ScriptedSyncFeed::ScriptedSyncFeed() : script_(std::make_shared<Script>()) {}

void ScriptedSyncFeed::page(core::json::Value body) { answer(json_response(200, body)); }

void ScriptedSyncFeed::answer(RouteResponse response) {
  std::lock_guard lock(script_->mutex);
  script_->answers.push_back(std::move(response));
  // An empty hook goes in with each answer so that both queues keep the same length; the handler
  // pops them together without checking the second.
  script_->hooks.emplace_back();
}

void ScriptedSyncFeed::while_serving(std::function<void()> hook) {
  std::lock_guard lock(script_->mutex);
  // The hook binds to the newest answer still queued, replacing its earlier one: after page A,
  // page B and this call, it runs on the second request. With nothing queued it is dropped.
  if (!script_->hooks.empty()) script_->hooks.back() = std::move(hook);
}

std::size_t ScriptedSyncFeed::served() const {
  std::lock_guard lock(script_->mutex);
  return script_->served;
}

RouteHandler ScriptedSyncFeed::handler(RouteHandler fallback) const {
  return [script = script_, fallback = std::move(fallback)](const RouteRequest& request) {
    std::optional<RouteResponse> scripted;
    std::function<void()> hook;
    {
      std::lock_guard lock(script->mutex);
      if (!script->answers.empty()) {
        scripted = std::move(script->answers.front());
        hook = std::move(script->hooks.front());
        script->answers.pop_front();
        script->hooks.pop_front();
        ++script->served;
      }
    }
    // From here on the lock is released, so a hook or fallback may itself call page(), answer() or
    // served() without deadlocking.
    if (!scripted) {
      if (fallback) return fallback(request);
      return problem_response(500, "internal", "Internal error", "The sync script is spent.");
    }
    (void)request.state.require_bearer(request);
    if (hook) hook();
    return std::move(*scripted);
  };
}

core::json::Value sync_page_body(std::string_view cursor, bool has_more, core::json::Value meetings,
                                 core::json::Value folders, core::json::Value note_styles, core::json::Value deleted) {
  core::json::Value removed = core::json::Value::object();
  // Only these three lists are copied: {"folders": ["f1"]} gains empty meetings and note_styles,
  // and any other key is left out.
  for (const char* list : {"meetings", "note_styles", "folders"}) {
    removed[list] = deleted.contains(list) ? deleted[list] : core::json::Value::array();
  }
  return core::json::Value{{"meetings", std::move(meetings)}, {"note_styles", std::move(note_styles)},
                           {"folders", std::move(folders)},   {"deleted", std::move(removed)},
                           {"cursor", std::string(cursor)},   {"has_more", has_more}};
}

core::json::Value wire_meeting(std::string_view id, std::optional<std::string_view> title, std::string_view started_at,
                               std::string_view transcript_status, std::string_view notes_status) {
  core::json::Value meeting = core::json::Value::object();
  meeting["id"] = std::string(id);
  // A missing title is sent as null, which stays distinct from an empty string.
  meeting["title"] = title ? core::json::Value(std::string(*title)) : core::json::Value();
  meeting["started_at"] = std::string(started_at);
  meeting["ended_at"] = std::string(started_at);
  meeting["source"] = "win-mic";
  meeting["transcript_status"] = std::string(transcript_status);
  meeting["notes_status"] = std::string(notes_status);
  meeting["speaker_renames"] = core::json::Value::object();
  meeting["folder_id"] = nullptr;
  meeting["flagged"] = false;
  meeting["deleted_at"] = nullptr;
  meeting["created_at"] = std::string(started_at);
  meeting["updated_at"] = std::string(started_at);
  return meeting;
}

RouteResponse stateful_sync(const RouteRequest& request) {
  // The content routes' own feed, taken from a table of its own.
  static RouteTable* const table = [] {
    auto* routes = new RouteTable;
    add_content_routes(*routes);
    return routes;
  }();
  // The private table keeps this lookup independent of a scripted handler installed on the same
  // path, so this function can serve as its fallback without recursing. The match is dereferenced
  // unchecked, so add_content_routes must register GET /v1/sync.
  const auto match = table->match("GET", "/v1/sync");
  return match->handler(RouteRequest{request.request, match->params, request.state});
}

}  // namespace elvarin::test_support::fake_backend
