// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/loopback_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "net/loopback_raw_client.h"

namespace elvarin::net {
namespace {

using test_support::http_get;
using test_support::raw_exchange;
using test_support::RawConnection;

// Serves every GET with a fixed page and records the targets it saw.
class LoopbackListenerTest : public ::testing::Test {
 protected:
  void serve(LoopbackLimits limits = {}) {
    listener_ = std::make_unique<LoopbackListener>(limits);
    listener_->serve([this](std::string_view target) {
      std::lock_guard lock(mutex_);
      targets_.emplace_back(target);
      LoopbackAnswer answer;
      answer.status = 200;
      answer.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"X-Frame-Options", "DENY"}};
      answer.body = "<p>ok</p>";
      return answer;
    });
  }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::uint16_t port() const { return listener_->port(); }

  std::unique_ptr<LoopbackListener> listener_;
  std::mutex mutex_;
  std::vector<std::string> targets_;
};

TEST_F(LoopbackListenerTest, AnswersAGetWithTheHandlersHeadersInOrderThenTheLength) {
  serve();
  ASSERT_NE(port(), 0);
  const auto response = http_get(port(), "/auth/callback?code=a%20b&state=x");
  EXPECT_EQ(response.status_line, "HTTP/1.0 200 OK");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Type", "text/html; charset=utf-8"}, {"X-Frame-Options", "DENY"}, {"Content-Length", "9"}};
  EXPECT_EQ(response.headers, expected);
  EXPECT_EQ(response.body, "<p>ok</p>");
  EXPECT_EQ(targets(), std::vector<std::string>{"/auth/callback?code=a%20b&state=x"});
}

TEST_F(LoopbackListenerTest, RefusesWhatIsNotAPlainGetWithoutCallingTheHandler) {
  serve();
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"POST", "POST /auth/callback HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=b", 501},
      {"PUT", "PUT /auth/callback HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 501},
      {"HEAD", "HEAD /auth/callback HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"DELETE", "DELETE /auth/callback HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"lower-case get", "get /auth/callback HTTP/1.1\r\nHost: x\r\n\r\n", 501},
      {"GET with a body", "GET /auth/callback HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab", 400},
      {"GET with a chunked body",
       "GET /auth/callback HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"not HTTP", "hello there\r\n\r\n", 400},
      {"HTTP/2 request line", "GET /auth/callback HTTP/2.0\r\n\r\n", 505},
  };
  for (const auto& c : cases) {
    const auto response = raw_exchange(port(), c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body.find("callback"), std::string::npos) << c.name;  // nothing echoed
  }
  EXPECT_TRUE(targets().empty());
}

TEST_F(LoopbackListenerTest, PassesLongTargetsToTheHandlerAndRefusesAnOverLongHead) {
  serve({.max_head_bytes = 8192});
  const std::string long_target = "/auth/callback?code=" + std::string(4097 - 20, 'a');
  ASSERT_EQ(long_target.size(), 4097u);
  EXPECT_EQ(http_get(port(), long_target).status, 200);

  const auto too_long = http_get(port(), "/auth/callback?code=" + std::string(9000, 'a'));
  EXPECT_EQ(too_long.status, 431);
  EXPECT_EQ(targets(), std::vector<std::string>{long_target});
}

TEST_F(LoopbackListenerTest, AnswersAFailingHandlerWith500) {
  listener_ = std::make_unique<LoopbackListener>();
  listener_->serve([](std::string_view) -> LoopbackAnswer { throw std::runtime_error("boom"); });
  const auto response = http_get(port(), "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.find("boom"), std::string::npos);
}

TEST_F(LoopbackListenerTest, DropsAConnectionThatSendsNothingInTime) {
  serve({.io_timeout = std::chrono::milliseconds{100}});
  RawConnection idle(port());
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_EQ(http_get(port(), "/after").status, 200);  // the listener goes on
}

TEST_F(LoopbackListenerTest, ClosesConnectionsBeyondTheCapAndServesAgainOnceOneEnds) {
  serve({.max_connections = 1});
  auto held = std::make_unique<RawConnection>(port());
  ASSERT_TRUE(held->connected());
  RawConnection extra(port());
  ASSERT_TRUE(extra.connected());
  EXPECT_TRUE(extra.send("GET /extra HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(extra.read_all(), "");  // closed without an answer

  held.reset();
  int status = 0;
  // The freed slot is noticed asynchronously; a few attempts cover the gap.
  for (int attempt = 0; attempt < 200 && status == 0; ++attempt) status = http_get(port(), "/again").status;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(targets(), std::vector<std::string>{"/again"});
}

TEST_F(LoopbackListenerTest, CloseStopsListeningAndDropsOpenConnections) {
  serve();
  const auto bound = port();
  RawConnection idle(bound);
  ASSERT_TRUE(idle.connected());
  listener_->close();
  EXPECT_TRUE(idle.closed_by_peer());
  EXPECT_TRUE(test_support::connection_refused(bound));
  listener_->close();  // idempotent
}

TEST(LoopbackListenerLifecycleTest, AStuckHandlerDoesNotHoldCloseAndItsThreadFinishesOnItsOwn) {
  struct Stuck {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
  };
  auto stuck = std::make_shared<Stuck>();
  auto listener = std::make_unique<LoopbackListener>();
  listener->serve([stuck](std::string_view) {
    stuck->entered = true;
    stuck->released.wait();
    stuck->left = true;
    return LoopbackAnswer{};
  });
  RawConnection client(listener->port());
  ASSERT_TRUE(client.send("GET /auth/callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  while (!stuck->entered) std::this_thread::yield();
  // Returns once its bound has passed, with the handler still inside.
  listener->close(std::chrono::milliseconds{20});
  listener.reset();
  EXPECT_FALSE(stuck->left);
  stuck->release.set_value();
  while (!stuck->left) std::this_thread::yield();
}

TEST(LoopbackListenerLifecycleTest, ClosesWithoutServingAndRefusesMisuse) {
  LoopbackListener never_served;
  const auto bound = never_served.port();
  EXPECT_FALSE(test_support::connection_refused(bound));  // listening before serve()
  never_served.close();
  EXPECT_TRUE(test_support::connection_refused(bound));

  LoopbackListener listener;
  listener.serve([](std::string_view) { return LoopbackAnswer{}; });
  try {
    listener.serve([](std::string_view) { return LoopbackAnswer{}; });
    ADD_FAILURE() << "served twice";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "The loopback listener is already serving.");
  }
  listener.close();
  try {
    listener.serve([](std::string_view) { return LoopbackAnswer{}; });
    ADD_FAILURE() << "served after close";
  } catch (const core::RuntimeError& e) {
    EXPECT_STREQ(e.what(), "The loopback listener is closed.");
  }
}

TEST(LoopbackListenerLifecycleTest, EachListenerGetsItsOwnEphemeralPort) {
  LoopbackListener first;
  LoopbackListener second;
  EXPECT_NE(first.port(), 0);
  EXPECT_NE(first.port(), second.port());
}

}  // namespace
}  // namespace elvarin::net
