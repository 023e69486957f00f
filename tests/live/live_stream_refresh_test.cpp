// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The token refresh of an expired handshake: its exchange runs on its own
// thread and is cut off at its socket once the refresh deadline or the
// quit deadline is reached, so an abandoned refresh never holds its flight.
#include <gtest/gtest.h>

#include <thread>

#include "core/thread_role.h"
#include "live_backend_fixture.h"
#include "support/fake_clock.h"

namespace elvarin::live {
namespace {

// The role of the thread each request to the backend was sent on.
class RoleLog {
 public:
  void add(std::string path, std::string role) {
    std::lock_guard lock(mutex_);
    sent_.emplace_back(std::move(path), std::move(role));
  }
  std::vector<std::string> roles_of(const std::string& url) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> roles;
    for (const auto& [sent_url, role] : sent_) {
      if (sent_url == url) roles.push_back(role);
    }
    return roles;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> sent_;
};

class RoleNotingTransport final : public net::HttpTransport {
 public:
  explicit RoleNotingTransport(std::shared_ptr<RoleLog> log) : log_(std::move(log)) {}
  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    log_->add(request.url, core::ThreadRole::current());
    return curl_.send(request, handler);
  }
  void abort_in_flight() noexcept override { curl_.abort_in_flight(); }
  void close() override { curl_.close(); }
  bool is_network() const noexcept override { return true; }

 private:
  const std::shared_ptr<RoleLog> log_;
  net::CurlTransport curl_;
};

class LiveRefreshExchangeTest : public LiveBackendTest {
 protected:
  LiveRefreshExchangeTest() {
    api::ClientOptions options = client_options();
    // Far beyond every deadline here: only the deadline may end a stalled exchange.
    options.timeout = api::Seconds(120.0);
    options.transport = [log = roles] { return std::make_unique<RoleNotingTransport>(log); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));
    front.enqueue(route::refused(401, "token_expired"));
  }

  // Waits for the refresh flight to end; false when it is still open after
  // a bound far beyond anything the cut-off needs (the transport's own
  // bound is two minutes).
  bool flight_ends() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (client->coordinator()->refresh_outstanding()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
  }

  std::shared_ptr<RoleLog> roles = std::make_shared<RoleLog>();
};

TEST_F(LiveRefreshExchangeTest, TheExchangeRunsOnItsOwnRefreshIoThread) {
  front.enqueue(WebSocketScript().receive_until_text().send_text(std::string(route::kComplete)));
  LiveTranscriptStream call = stream("m-1");

  const Drained drained = drain(call);

  ASSERT_EQ(drained.failure, nullptr) << describe(drained.failure);
  EXPECT_EQ(roles->roles_of(front.http_origin() + "/v1/auth/refresh"), std::vector<std::string>{"elvarin-refresh-io"});
  EXPECT_EQ(front.connection(1).header("Authorization"), bearer());
}

TEST_F(LiveRefreshExchangeTest, AtTheRefreshDeadlineTheExchangeIsCutOffAndEndsItsFlight) {
  auto clock = std::make_shared<test_support::FakeMonotonicClock>();
  backend.fail("POST", "/v1/auth/refresh", test_support::fake_backend::Fault::stalled_body());
  LiveStreamOptions with = options();
  with.clock = clock;
  LiveTranscriptStream call = stream("m-1", {pcm(3200, 'a')}, with);
  std::thread time_passes([&] {
    while (backend.stalls_begun() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    clock->advance(std::chrono::seconds(121));
  });

  const Drained drained = drain(call);
  time_passes.join();

  EXPECT_NE(failure_as<api::LiveRefreshDeadlineElapsed>(drained.failure), nullptr) << describe(drained.failure);
  // The stalled answer is never released: only the shut-down socket ends it.
  EXPECT_TRUE(flight_ends()) << "the abandoned exchange still holds its flight";
  EXPECT_EQ(front.connection_count(), 1u);
}

TEST_F(LiveRefreshExchangeTest, AQuitDuringTheRefreshCutsTheExchangeOffAtTheQuitDeadline) {
  backend.fail("POST", "/v1/auth/refresh", test_support::fake_backend::Fault::stalled_body());
  LiveTranscriptStream call = stream("m-1");
  std::thread quit([&] {
    while (backend.stalls_begun() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    close_live_transcription(client->coordinator(), std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  });

  const Drained drained = drain(call);
  quit.join();

  EXPECT_EQ(drained.failure, nullptr) << "a quit ends the call quietly: " << describe(drained.failure);
  EXPECT_TRUE(flight_ends()) << "the exchange outlived the quit deadline";
}

}  // namespace
}  // namespace elvarin::live
