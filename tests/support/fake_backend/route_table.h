// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_backend/fault.h"
#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// Routes by method and path pattern ("/v1/meetings/{id}": a {name}
// segment matches one non-empty segment, percent-encoded as sent), with
// the faults scripted for each. Thread-safe.
class RouteTable {
 public:
  struct Match {
    std::string key;  // "METHOD pattern"
    RouteHandler handler;
    std::map<std::string, std::string> params;
    std::optional<Fault> fault;  // the scripted fault this request meets
  };

  // Adds a route, or replaces the handler of the same method and pattern.
  void add(const std::string& method, const std::string& pattern, RouteHandler handler);
  // Scripts a fault on a route; once-faults are met in the order scripted
  // and before any always-fault of the same route.
  void script(const std::string& method, const std::string& pattern, Fault fault, Times times);
  void clear_faults();

  // The route for a request (consuming a once-fault), or none.
  std::optional<Match> match(const std::string& method, const std::string& path);

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    RouteHandler handler;
  };
  struct Script {
    std::deque<Fault> once;
    std::optional<Fault> always;
  };

  static std::string key_of(const std::string& method, const std::string& pattern) { return method + " " + pattern; }

  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::map<std::string, Script> scripts_;
};

}  // namespace elvarin::test_support::fake_backend
