// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "api/browser_sign_in/browser_login.h"
#include "api/browser_sign_in/pkce.h"
#include "browser_sign_in_test_support.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

using std::chrono::seconds;

// Each reading is `step` later than the one before, so a test sees how many
// times the flow looked at the clock before it gave up.
class SteppingClock final : public core::MonotonicClock {
 public:
  // Hands out the current reading and advances afterwards, so with a step of 600 s the calls
  // return T, T+600, T+1200. The interface makes this const, hence the mutable members.
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    ++reads_;
    const auto reading = next_;
    next_ += step_;
    return reading;
  }
  // Restarts the count but leaves the next reading where it is, so the new step first shows in the
  // second call after this one.
  void set_step(std::chrono::steady_clock::duration step) {
    std::lock_guard lock(mutex_);
    step_ = step;
    reads_ = 0;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point next_{std::chrono::hours{1000}};
  mutable int reads_ = 0;
  std::chrono::steady_clock::duration step_{0};
};

class FailingListenerFactory final : public CallbackListenerFactory {
 public:
  std::unique_ptr<CallbackListener> bind() override {
    throw core::OSError("The loopback listener could not be opened.", 98);
  }
};

// Runs the whole flow against a real local listener, with fakes for the server routes, the browser
// and the clock. A test sets browser_.script to act out what follows when the page is opened,
// often by sending a callback over HTTP.
class BrowserLoginTest : public ::testing::Test {
 protected:
  BrowserSignInResult login(std::optional<std::chrono::duration<double>> timeout = std::nullopt,
                            std::stop_token cancel = {}) {
    return browser_login(routes_, ports_, "google", std::nullopt, timeout, std::move(cancel));
  }

  // Runs the flow expecting a BrowserAuthError with exactly this message;
  // the listener must be closed afterwards.
  void expect_failure(std::string_view message, std::optional<std::chrono::duration<double>> timeout = std::nullopt,
                      std::stop_token cancel = {}) {
    try {
      login(timeout, std::move(cancel));
      // Records the failure without throwing, so the listener check below still runs. Another
      // exception type is not caught here and fails the test by itself.
      ADD_FAILURE() << "signed in; expected: " << message;
    } catch (const BrowserAuthError& e) {
      EXPECT_EQ(e.what(), message);
    }
    expect_listener_closed();
  }

  void expect_listener_closed() {
    const auto port = routes_.callback_port();
    if (port != 0) {
      EXPECT_TRUE(test_support::connection_refused(port)) << port;
    }
  }

  // The browser coming back to the redirect address with this query.
  test_support::RawResponse callback(std::string_view query) {
    return test_support::http_get(routes_.callback_port(), "/auth/callback?" + std::string(query));
  }

  FakeBrowserAuthRoutes routes_;
  FakeBrowser browser_;
  NetCallbackListenerFactory listeners_;
  SteppingClock clock_;
  // Members are built in declaration order, so the three objects passed here already exist; keep
  // this one after them.
  BrowserSignInPorts ports_{listeners_, browser_, clock_};
};

TEST_F(BrowserLoginTest, SignsInThroughTheBrowserAndExchangesTheCodeWithTheVerifier) {
  int callback_status = 0;
  // The callback is sent before the script returns, so the listener has to be serving by the time
  // the browser is opened.
  browser_.script = [&](std::string_view) {
    callback_status = callback("code=one-time&state=state-123").status;
    return true;
  };
  const auto result = browser_login(routes_, ports_, "email", std::string("ada@example.com"));

  EXPECT_EQ(std::get<TokenPair>(result).access_token, "access-1");
  EXPECT_EQ(callback_status, 200);
  ASSERT_EQ(routes_.starts().size(), 1u);
  const auto start = routes_.starts()[0];
  EXPECT_EQ(start.provider, "email");
  EXPECT_EQ(start.login_hint, "ada@example.com");
  EXPECT_EQ(start.redirect_uri, "http://127.0.0.1:" + std::to_string(routes_.callback_port()) + "/auth/callback");
  // At six bits a character, the 256 bits of a 32-byte value need 43 characters of unpadded
  // base64url.
  EXPECT_EQ(start.code_challenge.size(), 43u);
  EXPECT_EQ(browser_.opened(), std::vector<std::string>{"https://auth.example.test/authorize?client=desktop"});

  ASSERT_EQ(routes_.exchanges().size(), 1u);
  const auto exchange = routes_.exchanges()[0];
  EXPECT_EQ(exchange.code, "one-time");
  EXPECT_EQ(exchange.code_verifier.size(), 43u);
  // The start request carries only the challenge; deriving it again from the verifier sent at the
  // exchange shows that the two belong together.
  EXPECT_EQ(pkce_challenge(exchange.code_verifier), start.code_challenge);
  expect_listener_closed();
}

TEST_F(BrowserLoginTest, ReturnsTheMfaContinuationAndSendsNoHintWhenNoneIsGiven) {
  routes_.exchange_answer = [] {
    return BrowserSignInResult(MFAChallenge{"mfa_required", "challenge-1", "totp", seconds{300}});
  };
  // Returning false would make the flow report an unopened browser, so this also checks that the
  // callback got its 200.
  browser_.script = [&](std::string_view) { return callback("state=state-123&code=c1").status == 200; };
  const auto result = login();
  EXPECT_EQ(std::get<MFAChallenge>(result).challenge_id, "challenge-1");
  EXPECT_EQ(routes_.starts()[0].login_hint, std::nullopt);
}

TEST_F(BrowserLoginTest, IgnoresForgedAndBrokenCallbacksAndKeepsTheFirstValidCode) {
  std::vector<int> statuses;
  // None of the first three requests may end the flow or use up the callback; the fourth is
  // accepted and the fifth comes too late.
  browser_.script = [&](std::string_view) {
    statuses.push_back(callback("state=forged&code=attacker").status);
    statuses.push_back(test_support::http_get(routes_.callback_port(), "/").status);
    statuses.push_back(callback("state=state-123").status);
    statuses.push_back(callback("state=state-123&code=first").status);
    statuses.push_back(callback("state=state-123&code=second").status);
    return true;
  };
  login();
  EXPECT_EQ(statuses, (std::vector<int>{400, 404, 400, 200, 409}));
  ASSERT_EQ(routes_.exchanges().size(), 1u);
  EXPECT_EQ(routes_.exchanges()[0].code, "first");
}

TEST_F(BrowserLoginTest, TurnsTheProvidersErrorIntoItsSentence) {
  // The match on access_denied is case-sensitive: the upper case form gets the general sentence.
  const struct {
    const char* error;
    std::string_view message;
  } cases[] = {{"access_denied", kBrowserSignInCancelled},
               {"server_error", kBrowserSignInNotCompleted},
               {"ACCESS_DENIED", kBrowserSignInNotCompleted}};
  for (const auto& c : cases) {
    browser_.script = [&](std::string_view) {
      // A provider error with the right state is still answered with 200; the failure comes from
      // the flow that reads it, before any exchange.
      return callback("state=state-123&error=" + std::string(c.error)).status == 200;
    };
    expect_failure(c.message);
    EXPECT_TRUE(routes_.exchanges().empty()) << c.error;
  }
}

TEST_F(BrowserLoginTest, RefusesAnUnsafeAuthorizationAddressBeforeOpeningTheBrowser) {
  // The rows cover schemes other than https, user info (even an empty one before the "@"), a
  // missing host, missing slashes, an empty address and a port above 65535.
  const char* unsafe[] = {
      "http://auth.example.test/authorize",
      "https://user@auth.example.test/authorize",
      "https://user:pw@auth.example.test/",
      "https://@auth.example.test/",
      "https:///authorize",
      "https:auth.example.test/authorize",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "",
      "https://auth.example.test:99999/",
  };
  for (const char* url : unsafe) {
    routes_.start_answer.authorization_url = url;
    expect_failure(kBrowserUnsafeAddress);
  }
  EXPECT_TRUE(browser_.opened().empty());
}

TEST_F(BrowserLoginTest, RefusesAStartAnswerWithoutState) {
  routes_.start_answer.state = "";
  expect_failure(kBrowserIncompleteStart);
  EXPECT_TRUE(browser_.opened().empty());
}

TEST_F(BrowserLoginTest, ReportsABrowserThatCouldNotBeOpened) {
  browser_.script = [](std::string_view) { return false; };
  expect_failure(kBrowserOpenFailed);
  // An exception from the browser is reported with the same message as a false return; its own
  // text is not passed on.
  browser_.script = [](std::string_view) -> bool { throw std::runtime_error("no portal"); };
  expect_failure(kBrowserOpenFailed);
}

TEST_F(BrowserLoginTest, ReportsAListenerThatCannotBind) {
  FailingListenerFactory failing;
  const BrowserSignInPorts ports{failing, browser_, clock_};
  try {
    browser_login(routes_, ports, "google");
    ADD_FAILURE() << "signed in";
  } catch (const BrowserAuthError& e) {
    EXPECT_EQ(e.what(), kBrowserListenFailed);
  }
  // Binding comes before the start request, because the redirect address sent there contains the
  // port.
  EXPECT_TRUE(routes_.starts().empty());
}

TEST_F(BrowserLoginTest, PassesRouteFailuresThroughUnchangedAndClosesTheListener) {
  FakeBrowserAuthRoutes failing_start;
  struct StartRefused : BrowserAuthRoutes {
    FakeBrowserAuthRoutes& inner;
    explicit StartRefused(FakeBrowserAuthRoutes& r) : inner(r) {}
    BrowserAuthStart start_browser_auth(std::string_view p, std::string_view r, std::string_view c,
                                        std::optional<std::string_view> h) override {
      // Forwarding first lets the inner fake note the redirect port, which the listener check
      // after the failure needs.
      inner.start_browser_auth(p, r, c, h);
      throw core::ValueError("Unsupported browser authentication provider.");
    }
    BrowserSignInResult exchange_browser_auth(std::string_view, std::string_view) override {
      throw std::logic_error("not reached");
    }
  } refusing(failing_start);
  try {
    browser_login(refusing, ports_, "myspace");
    ADD_FAILURE() << "signed in";
  } catch (const core::ValueError& e) {
    EXPECT_STREQ(e.what(), "Unsupported browser authentication provider.");
  }
  EXPECT_TRUE(test_support::connection_refused(failing_start.callback_port()));

  // A timeout in the exchange keeps its own type and is not turned into the flow's message for an
  // expired wait.
  routes_.exchange_answer = []() -> BrowserSignInResult { throw core::TimeoutError("exchange timed out"); };
  browser_.script = [&](std::string_view) { return callback("state=state-123&code=c1").status == 200; };
  EXPECT_THROW(login(), core::TimeoutError);
  expect_listener_closed();
}

TEST_F(BrowserLoginTest, WaitsExactlyTheCallbackTimeOutThenFails) {
  // One reading sets the deadline; each later one is `step` on. A step of
  // the whole wait times out at the first look, one second less at the second.
  const struct {
    long long expires_in;
    std::optional<double> caller;
    long long step;
    int reads;
  } cases[] = {
      {1200, std::nullopt, 600, 2}, {1200, std::nullopt, 599, 3}, {120, std::nullopt, 120, 2},
      {120, std::nullopt, 119, 3},  {300, 900.0, 300, 2},         {300, 900.0, 299, 3},
      {300, 30.0, 30, 2},           {0, std::nullopt, 1, 2},
  };
  for (const auto& c : cases) {
    routes_.start_answer.expires_in = seconds{c.expires_in};
    browser_.script = [&](std::string_view) {
      // Setting the step here also resets the count, so readings taken before the browser opened
      // do not matter. With a 300 s wait and a step of 299, the deadline is T+300; the second
      // reading, T+299, falls short and the third, T+598, is past it.
      clock_.set_step(seconds{c.step});
      return true;
    };
    const auto caller = c.caller ? std::optional<std::chrono::duration<double>>(*c.caller) : std::nullopt;
    expect_failure(kBrowserSignInTimedOut, caller);
    EXPECT_EQ(clock_.reads(), c.reads) << c.expires_in << " step " << c.step;
  }
}

TEST_F(BrowserLoginTest, ACallbackThatCameFirstWinsOverThePassedDeadline) {
  browser_.script = [&](std::string_view) {
    // An hour is longer than the ten-minute cap on the wait, so the next look after setting the
    // deadline finds it passed. The callback is already in by then and must take precedence.
    clock_.set_step(std::chrono::hours{1});
    return callback("state=state-123&code=late").status == 200;
  };
  EXPECT_TRUE(std::holds_alternative<TokenPair>(login()));
  EXPECT_EQ(routes_.exchanges().at(0).code, "late");
}

TEST_F(BrowserLoginTest, StopsWaitingWhenCancelled) {
  std::stop_source before_wait;
  // The first request_stop returns true, so the script also reports the browser as opened, and the
  // flow goes on with the stop already requested.
  browser_.script = [&](std::string_view) { return before_wait.request_stop(); };
  expect_failure(kBrowserSignInCancelled, std::nullopt, before_wait.get_token());

  // Cancelled from another thread while the flow waits on the real clock.
  std::stop_source during_wait;
  // Declared outside the script so that it can be joined after the flow ends. The clock's step is
  // still zero here, so the deadline never comes and only the stop can end the wait.
  std::thread user;
  browser_.script = [&](std::string_view) {
    user = std::thread([&] { during_wait.request_stop(); });
    return true;
  };
  expect_failure(kBrowserSignInCancelled, std::nullopt, during_wait.get_token());
  user.join();
  EXPECT_TRUE(routes_.exchanges().empty());
}

TEST(CallbackTimeoutTest, NeverWaitsLongerThanTheFlowLifetimeOrTenMinutes) {
  using D = std::chrono::duration<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The result is the smallest of lifetime, caller's limit and 600 s, but not below zero: 300 with
  // 45.5 gives 45.5, 1200 with 700 gives 600. NaN and infinity both give 0, so infinity does not
  // mean "no limit".
  const struct {
    long long expires_in;
    std::optional<double> caller;
    double expected;
  } cases[] = {
      {1200, std::nullopt, 600},
      {120, std::nullopt, 120},
      {600, std::nullopt, 600},
      {0, std::nullopt, 0},
      {-5, std::nullopt, 0},
      {300, 900, 300},
      {300, 45.5, 45.5},
      {1200, 700, 600},
      {300, -1, 0},
      {300, nan, 0},
      {300, inf, 0},
      {0, 10, 0},
  };
  for (const auto& c : cases) {
    const auto caller = c.caller ? std::optional<D>(D(*c.caller)) : std::nullopt;
    EXPECT_DOUBLE_EQ(callback_timeout(seconds{c.expires_in}, caller).count(), c.expected)
        << c.expires_in << " / " << c.caller.value_or(-99);
  }
}

}  // namespace
}  // namespace elvarin::api
