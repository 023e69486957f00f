// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The request trace hook and the refresh deadline of the clone that runs a
// live-caption refresh: the exchange on its own thread, cut off at its
// socket once its time is up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "api/client/refresh_deadline.h"
#include "client_test_support.h"
#include "core/thread_role.h"
#include "support/fake_clock.h"

namespace elvarin::api {
namespace {

using std::chrono::seconds;
using test_support::fake_backend::Fault;

// Every step the HTTP layer reports, and the sockets it names (the
// requests here run on the test's thread).
class StepLog final : public net::RequestObserver {
 public:
  void on_dispatch() override {
    ++dispatches;
    if (refuse) throw core::RuntimeError("refused by the hook");
  }
  void on_connection_step(net::ConnectionStep step, int socket) override {
    steps.push_back(step);
    if (socket >= 0) sockets.push_back(socket);
  }

  int dispatches = 0;
  std::vector<net::ConnectionStep> steps;
  std::vector<int> sockets;
  bool refuse = false;
};

TEST_F(BackendClientTest, ATraceHookHearsEachStepOfItsClientsRequestsOnly) {
  ElvarinClient api = client();
  auto log = std::make_shared<StepLog>();
  api.set_request_trace_hook(log);

  EXPECT_EQ(api.request("GET", "/v1/me").status, 200);
  EXPECT_EQ(log->dispatches, 1);
  EXPECT_EQ(log->steps,
            (std::vector<net::ConnectionStep>{net::ConnectionStep::kSocketOpened, net::ConnectionStep::kReady,
                                              net::ConnectionStep::kHeadReceived}));
  ASSERT_EQ(log->sockets.size(), 2u);
  EXPECT_EQ(log->sockets[0], log->sockets[1]);

  api.clone_for_thread().request("GET", "/v1/me");
  EXPECT_EQ(log->dispatches, 1) << "clones carry no hook";
}

TEST_F(BackendClientTest, ATraceHookThatThrowsStopsTheRequestBeforeItLeaves) {
  ElvarinClient api = client();
  auto log = std::make_shared<StepLog>();
  log->refuse = true;
  api.set_request_trace_hook(log);
  const auto refused = raised<core::RuntimeError>([&] { api.request("GET", "/v1/me"); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), "refused by the hook");
  EXPECT_EQ(backend.request_count(), 0u);
}

// --- the deadline on its own ---

struct TimeLeftCase {
  const char* name;
  std::optional<seconds> quit_in;  // the quit deadline, from now
  seconds passed;                  // how far the call's clock has moved
  seconds left;
};
void PrintTo(const TimeLeftCase& c, std::ostream* out) { *out << c.name; }

class RefreshDeadlineTimeTest : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(RefreshDeadlineTimeTest, EndsAtTheEarlierOfItsOwnAndTheQuitDeadline) {
  const TimeLeftCase& c = GetParam();
  const auto start = std::chrono::steady_clock::now();
  auto clock = std::make_shared<test_support::FakeMonotonicClock>(start);
  auto coordinator = std::make_shared<CredentialState>();
  if (c.quit_in) coordinator->set_live_quit(start + *c.quit_in);
  RefreshDeadline deadline(coordinator, start + seconds{60}, clock);
  clock->advance(c.passed);

  EXPECT_EQ(std::chrono::duration_cast<seconds>(deadline.remaining()), c.left);
  if (c.left > seconds{0}) {
    EXPECT_NO_THROW(deadline.check());
    EXPECT_FALSE(deadline.aborted());
  } else {
    EXPECT_THROW(deadline.check(), LiveRefreshDeadlineElapsed);
    EXPECT_TRUE(deadline.aborted()) << "out of time aborts";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RefreshDeadlineTimeTest,
                         ::testing::Values(TimeLeftCase{"OwnDeadline", std::nullopt, seconds{20}, seconds{40}},
                                           TimeLeftCase{"QuitComesFirst", seconds{30}, seconds{20}, seconds{10}},
                                           TimeLeftCase{"QuitComesLater", seconds{90}, seconds{20}, seconds{40}},
                                           TimeLeftCase{"Passed", std::nullopt, seconds{61}, seconds{0}},
                                           TimeLeftCase{"QuitPassed", seconds{5}, seconds{6}, seconds{0}}),
                         [](const ::testing::TestParamInfo<TimeLeftCase>& info) { return info.param.name; });

TEST(RefreshDeadlineTest, AbortShutsTheKeptSocketDownAndLeavesItsDescriptorToTheTransport) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  RefreshDeadline deadline(
      std::make_shared<CredentialState>(), std::chrono::steady_clock::now() + seconds{60},
      std::shared_ptr<const core::MonotonicClock>(&core::system_monotonic_clock(), [](const core::MonotonicClock*) {}));
  deadline.on_connection_step(net::ConnectionStep::kSocketOpened, pair[0]);
  deadline.on_connection_step(net::ConnectionStep::kReady, pair[0]);

  // A read blocked on the socket returns as soon as the deadline aborts.
  std::atomic<ssize_t> read_result{-2};
  std::thread reader([&] {
    char byte = 0;
    read_result = ::recv(pair[0], &byte, 1, 0);
  });
  deadline.abort();
  reader.join();
  EXPECT_EQ(read_result.load(), 0);
  char byte = 0;
  EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0) << "the peer sees the connection end";
  EXPECT_THROW(deadline.on_dispatch(), LiveRefreshDeadlineElapsed);

  deadline.close_sockets();
  EXPECT_NE(::fcntl(pair[0], F_GETFD), -1) << "the transport's own descriptor stays open";
  ::close(pair[0]);
  ::close(pair[1]);
}

// --- a client under a refresh deadline ---

// What each request of a client and its clones was sent on: the thread's
// role, and whether a trace hook rode along.
struct SentRequest {
  std::string url;
  std::string role;
  bool traced;
};

class SentLog {
 public:
  void add(SentRequest sent) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
  }
  std::vector<SentRequest> all() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<SentRequest> sent_;
};

class ThreadNotingTransport final : public net::HttpTransport {
 public:
  explicit ThreadNotingTransport(std::shared_ptr<SentLog> log) : log_(std::move(log)) {}

  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    log_->add(SentRequest{request.url, core::ThreadRole::current(), request.observer != nullptr});
    return curl_.send(request, handler);
  }
  void abort_in_flight() noexcept override { curl_.abort_in_flight(); }
  void close() override { curl_.close(); }
  bool is_network() const noexcept override { return true; }

 private:
  const std::shared_ptr<SentLog> log_;
  net::CurlTransport curl_;
};

class RefreshUnderDeadlineTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    ClientOptions built = options();
    // Far beyond the deadline, so only the deadline ends a stalled exchange.
    built.timeout = Seconds(120.0);
    built.transport = [log = log] { return std::make_unique<ThreadNotingTransport>(log); };
    api.emplace(std::move(built));
    deadline = std::make_shared<RefreshDeadline>(api->coordinator(), clock->now() + seconds{30}, clock);
    api->set_refresh_deadline(deadline);
  }

  // Waits for the flight the exchange thread owns to end; false when it
  // is still open after a bound far beyond anything the fix needs.
  bool flight_ends() {
    const auto give_up = std::chrono::steady_clock::now() + seconds{30};
    while (api->coordinator()->refresh_outstanding()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    return true;
  }

  std::shared_ptr<SentLog> log = std::make_shared<SentLog>();
  std::shared_ptr<test_support::FakeMonotonicClock> clock = std::make_shared<test_support::FakeMonotonicClock>();
  std::optional<ElvarinClient> api;
  std::shared_ptr<RefreshDeadline> deadline;
};

TEST_F(RefreshUnderDeadlineTest, TheExchangeRunsOnItsOwnThreadUnderTheDeadlinesHook) {
  const TokenPair before = seeded_pair();
  const TokenPair pair = api->refresh();

  EXPECT_NE(pair.access_token, before.access_token);
  EXPECT_EQ(store->load()->access_token, pair.access_token);
  const auto sent = log->all();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, backend.url("/v1/auth/refresh"));
  EXPECT_EQ(sent[0].role, "elvarin-refresh-io");
  EXPECT_TRUE(sent[0].traced);
  EXPECT_TRUE(flight_ends());
  EXPECT_EQ(api->coordinator()->revision(), 1u);
}

TEST_F(RefreshUnderDeadlineTest, OutOfTimeTheExchangeIsCutOffAtItsSocketAndEndsItsFlight) {
  const std::string stored = store->load()->access_token;
  backend.fail("POST", "/v1/auth/refresh", Fault::stalled_body());
  std::thread time_passes([&] {
    while (backend.stalls_begun() == 0) std::this_thread::sleep_for(std::chrono::milliseconds{2});
    clock->advance(seconds{31});
  });

  const auto elapsed = raised<LiveRefreshDeadlineElapsed>([&] { api->refresh(); });
  time_passes.join();

  ASSERT_TRUE(elapsed);
  EXPECT_STREQ(elapsed->what(), "Live credential refresh deadline elapsed.");
  EXPECT_TRUE(deadline->aborted());
  // The stalled answer is never released: only the shut-down socket ends it.
  EXPECT_TRUE(flight_ends()) << "the exchange is still waiting on its socket";
  ASSERT_TRUE(api->coordinator()->refresh_failure().has_value());
  EXPECT_EQ(store->load()->access_token, stored);
  EXPECT_EQ(api->coordinator()->revision(), 0u);
  backend.release_stalls();
}

TEST_F(RefreshUnderDeadlineTest, TheQuitDeadlineCutsTheExchangeOffToo) {
  backend.fail("POST", "/v1/auth/refresh", Fault::stalled_body());
  std::thread quit([&] {
    while (backend.stalls_begun() == 0) std::this_thread::sleep_for(std::chrono::milliseconds{2});
    // The quit deadline comes long before the refresh's own.
    api->coordinator()->set_live_quit(clock->now() + seconds{1});
    clock->advance(seconds{2});
  });

  EXPECT_TRUE(raised<LiveRefreshDeadlineElapsed>([&] { api->refresh(); }));
  quit.join();
  EXPECT_TRUE(flight_ends());
  backend.release_stalls();
}

}  // namespace
}  // namespace elvarin::api
