// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/route_table.h"

#include <utility>

namespace elvarin::test_support::fake_backend {
namespace {

// Keeps routes as pattern segments and picks one for each request, together with any fault
// scripted under the same "METHOD pattern" key. add() and match() split with the same function, so
// a trailing slash counts: "/v1/x/" gives "v1", "x" and "", and does not match "/v1/x".
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  if (path.empty() || path.front() != '/') return {"\x01invalid"};
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string::npos ? path.size() : slash;
    segments.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return segments;
}

bool is_placeholder(const std::string& segment) {
  // The size check leaves "{}" a literal segment, as it has no name to store a value under.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void RouteTable::add(const std::string& method, const std::string& pattern, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  // Faults live in a separate map, so replacing a route keeps its scripted faults.
  routes_[key_of(method, pattern)] = Route{method, split_path(pattern), std::move(handler)};
}

void RouteTable::script(const std::string& method, const std::string& pattern, Fault fault, Times times) {
  std::lock_guard lock(mutex_);
  Script& script = scripts_[key_of(method, pattern)];
  if (times == Times::kOnce) {
    script.once.push_back(std::move(fault));
  } else {
    script.always = std::move(fault);
  }
}

void RouteTable::clear_faults() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

std::optional<RouteTable::Match> RouteTable::match(const std::string& method, const std::string& path) {
  const std::vector<std::string> segments = split_path(path);
  // Held until the fault is taken, so two requests at once cannot consume the same once-fault.
  std::lock_guard lock(mutex_);
  // The most literal route wins: "/v1/x/stream" before "/v1/x/{id}".
  std::optional<Match> best;
  std::size_t best_placeholders = 0;
  for (const auto& [key, route] : routes_) {
    if (route.method != method || route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool matched = true;
    std::size_t placeholders = 0;
    for (std::size_t i = 0; i < segments.size() && matched; ++i) {
      if (is_placeholder(route.segments[i])) {
        ++placeholders;
        if (segments[i].empty())
          matched = false;
        else
          params[route.segments[i].substr(1, route.segments[i].size() - 2)] = segments[i];
      } else {
        matched = route.segments[i] == segments[i];
      }
    }
    // A tie in placeholder count keeps the route found first, which is the one whose key sorts
    // first in the map.
    if (!matched || (best && placeholders >= best_placeholders)) continue;
    // The handler is copied into the match, so the caller can run it after the lock is released.
    best = Match{key, route.handler, std::move(params), std::nullopt};
    best_placeholders = placeholders;
  }
  if (best) {
    if (auto script = scripts_.find(best->key); script != scripts_.end()) {
      if (!script->second.once.empty()) {
        best->fault = std::move(script->second.once.front());
        script->second.once.pop_front();
      } else if (script->second.always) {
        // Copied rather than moved, so it stays for later requests.
        best->fault = script->second.always;
      }
    }
  }
  return best;
}

}  // namespace elvarin::test_support::fake_backend
