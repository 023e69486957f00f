// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "api_errors/api_error.h"
#include "pairing/relay/relay_client.h"

namespace elvarin::pairing::relay_testing {

// A transport that answers from a script, in order, and records what it
// was asked; the last answer repeats once the script runs out.
class ScriptedTransport : public AuthenticatedTransport {
 public:
  struct Sent {
    std::string method;
    std::string path;
    api::RequestOptions options;
  };
  using Answer = std::function<api::Response()>;

  static Answer body(const core::json::Value& json) {
    return [text = json.dump()] { return api::Response{200, {}, text, std::nullopt}; };
  }
  static Answer raw(std::string text) {
    return [text = std::move(text)] { return api::Response{200, {}, text, std::nullopt}; };
  }
  static Answer refusal(std::string code, int status, std::optional<double> retry_after = std::nullopt) {
    return [=] {
      api::ProblemMembers members;
      if (retry_after) members.retry_after = api::Seconds(*retry_after);
      throw api::ElvarinAPIError(code, status, std::nullopt, members);
      return api::Response{};
    };
  }

  void script(Answer answer) { answers_.push_back(std::move(answer)); }

  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override {
    sent.push_back({std::string(method), std::string(path), options});
    if (answers_.empty()) return api::Response{204, {}, "", std::nullopt};
    auto answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer();
  }
  void refresh(bool pairing_refresh) override {
    refreshes.push_back(pairing_refresh);
    if (refresh_failure) std::rethrow_exception(refresh_failure);
  }
  std::int64_t credential_boundary() override { return boundary; }

  std::vector<Sent> sent;
  std::vector<bool> refreshes;
  std::exception_ptr refresh_failure;
  std::int64_t boundary = 7;

 private:
  std::deque<Answer> answers_;
};

// Clocks that move only when the client sleeps.
struct FakeClocks {
  WallTime wall = WallTime{} + std::chrono::hours(24 * 20570);
  double monotonic = 1000.0;
  std::vector<double> sleeps;

  RelayClientClocks ports() {
    return RelayClientClocks{
        [this](double seconds) {
          sleeps.push_back(seconds);
          monotonic += seconds;
          wall += std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
        },
        [this] { return wall; }, [this] { return monotonic; }};
  }
};

}  // namespace elvarin::pairing::relay_testing
