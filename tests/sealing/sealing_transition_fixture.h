// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_errors/api_error.h"
#include "core/json/json.h"
#include "sealing/sealing_transition.h"

namespace elvarin::sealing {

inline core::json::Value mode_body(std::string_view mode, bool ready = false, bool enabled = true) {
  return core::json::Value{{"account_id", "acct"},
                           {"content_mode", mode},
                           {"sealing_enabled", enabled},
                           {"sealed_v2_ready", ready},
                           {"sealing_started_at", nullptr}};
}

inline api::ElvarinAPIError api_error(std::string code, int status,
                                      core::json::Value extensions = core::json::Value::object(),
                                      std::optional<double> retry_after = std::nullopt) {
  api::ProblemMembers members;
  members.extensions = std::move(extensions);
  if (retry_after) members.retry_after = api::Seconds(*retry_after);
  return api::ElvarinAPIError(std::move(code), status, std::nullopt, std::move(members));
}

// A sealing client in memory: answers the content-mode body it holds, runs
// each POST through an optional scripted failure, and records every call by
// route name ("content-mode", "start-sealing", "seal", "sealed-v2-ready",
// "seal/objects"). Thread-safe.
class FakeSealingClient final : public SealingTransitionClient {
 public:
  using Script = std::function<void()>;  // throws to fail the call

  std::uint64_t credential_boundary() override { return boundary.load(); }
  core::json::Value fetch_content_mode(std::uint64_t) override {
    enter("content-mode");
    std::lock_guard guard(mutex);
    return body;
  }
  core::json::Value start_sealing(std::uint64_t) override {
    enter("start-sealing");
    return core::json::Value::object();
  }
  core::json::Value seal_account(std::uint64_t) override {
    enter("seal");
    return core::json::Value::object();
  }
  void mark_sealed_v2_ready(std::uint64_t) override { enter("sealed-v2-ready"); }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects, std::uint64_t) override {
    enter("seal/objects");
    api::SealObjectsResponse response;
    for (const auto& object : objects) response.results.push_back({object.obj, object.id, "sealed", 1, {}, {}});
    return response;
  }

  // The next call of `route` runs `script` first (queued in order).
  void script(const std::string& route, Script script) {
    std::lock_guard guard(mutex);
    scripts[route].push_back(std::move(script));
  }
  void fail(const std::string& route, const api::ElvarinAPIError& error) {
    script(route, [error] { error.raise(); });
  }
  void set_body(core::json::Value value) {
    std::lock_guard guard(mutex);
    body = std::move(value);
  }
  std::vector<std::string> calls() const {
    std::lock_guard guard(mutex);
    return log;
  }
  std::size_t count(std::string_view route) const {
    std::lock_guard guard(mutex);
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), route));
  }

  std::atomic<std::uint64_t> boundary{7};

 private:
  void enter(const std::string& route) {
    Script next;
    {
      std::lock_guard guard(mutex);
      log.push_back(route);
      auto& queue = scripts[route];
      if (!queue.empty()) {
        next = std::move(queue.front());
        queue.pop_front();
      }
    }
    if (next) next();
  }

  mutable std::mutex mutex;
  core::json::Value body = mode_body("plaintext");
  std::map<std::string, std::deque<Script>> scripts;
  std::vector<std::string> log;
};

// A provider's refresh in miniature: runs the fetch and settles on an
// object body; a fetch that throws is transient.
inline ObservedRefresh direct_refresh() {
  return [](const ContentModeFetch& fetch) -> std::pair<RefreshOutcome, std::optional<core::json::Value>> {
    try {
      core::json::Value body = fetch("acct");
      if (!body.is_object()) return {RefreshOutcome::MALFORMED, std::nullopt};
      return {RefreshOutcome::SETTLED, body};
    } catch (...) {
      return {RefreshOutcome::TRANSIENT, std::nullopt};  // the fetch's failure is what the transition reads
    }
  };
}

}  // namespace elvarin::sealing
