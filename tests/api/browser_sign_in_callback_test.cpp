// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/browser_sign_in/callback_handler.h"
#include "api/browser_sign_in/callback_page.h"
#include "api/browser_sign_in/callback_query.h"
#include "browser_sign_in_test_support.h"

namespace elvarin::api {
namespace {

// Checks the sign-in callback in pieces and then whole: the answer page, the query parser, the
// handler, the byte comparison, and last the handler behind a real TCP listener. A request target
// goes into the handler, which answers with a status and a page. The first valid callback also
// leaves its code or error for result(), turns completed() true and ends wait_for(); a later valid
// one gets 409. Most targets spell this state out, so changing its value means editing them too.
constexpr const char* kState = "state-123";

// The expected markup is kept here separately from the handler's own, so a change to the page has
// to be made in both places.
std::string page_body(std::string_view message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
         "<title>Elvarin</title></head><body><p>" +
         std::string(message) + "</p></body></html>";
}

// "/auth/callback?" + query, padded with a filler field to exactly `length`.
std::string padded_target(std::size_t length) {
  std::string target = std::string(kCallbackPath) + "?state=state-123&code=c1&pad=";
  // `length` must not be below the size of the prefix, or the unsigned subtraction wraps. The
  // prefix takes 43 characters, so 4096 adds 4053 of filler.
  target.append(length - target.size(), 'x');
  return target;
}

TEST(CallbackPageTest, IsTheFixedPageWithTheProtectiveHeadersInOrder) {
  const CallbackAnswer page = callback_page(409, kCallbackAlreadyUsed);
  EXPECT_EQ(page.status, 409);
  const std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/html; charset=utf-8"},
                                                                    {"Cache-Control", "no-store"},
                                                                    {"Content-Security-Policy", "default-src 'none'"},
                                                                    {"Referrer-Policy", "no-referrer"},
                                                                    {"X-Content-Type-Options", "nosniff"},
                                                                    {"X-Frame-Options", "DENY"}};
  EXPECT_EQ(page.headers, headers);
  EXPECT_EQ(page.body, page_body("This Elvarin sign-in response was already used."));
}

TEST(CallbackQueryTest, DecodesLikeAFormDecoderKeepingBlankValues) {
  // Eight ampersands make nine fields, which just fits the limit. The empty one between "&&"
  // counts toward it but is dropped from the result, leaving eight.
  const auto fields = parse_query("a=1&b=&c&&d=x+y%20z&e=%zz%4&f=%C3%A9&g=%FF&h==q", 9);
  ASSERT_TRUE(fields.has_value());
  // A plus and %20 both give a space, a broken escape such as %zz stays as typed, and %FF, which
  // is not valid UTF-8, becomes the three bytes of U+FFFD. Only the first "=" splits, so "h==q"
  // has the value "=q".
  const QueryFields expected = {
      {"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x y z"}, {"e", "%zz%4"}, {"f", "\xc3\xa9"}, {"g", "\xef\xbf\xbd"},
      {"h", "=q"}};
  EXPECT_EQ(*fields, expected);
  EXPECT_EQ(parse_query("", 8), QueryFields{});
}

TEST(CallbackQueryTest, CountsFieldsByAmpersandsBeforeDecoding) {
  // The count is ampersands plus one: seven give eight fields and pass, eight give nine and fail,
  // even when the fields are empty.
  EXPECT_TRUE(parse_query("a&b&c&d&e&f&g&h", 8).has_value());
  EXPECT_FALSE(parse_query("a&b&c&d&e&f&g&h&i", 8).has_value());
  EXPECT_FALSE(parse_query("&&&&&&&&", 8).has_value());  // eight "&", all fields empty
  EXPECT_TRUE(parse_query("&&&&&&&", 8).has_value());
}

TEST(CallbackHandlerTest, AnswersEachRequestAsTabled) {
  // The rows also pin the order of the checks. The path comes before the length, so 4097
  // characters on another path give 404, not 414. The state comes before the code, so a wrong
  // state without a code is unverified, not incomplete. The state is compared after decoding: %61
  // is "a".
  const struct {
    const char* name;
    std::string target;
    int status;
    std::string_view message;
  } cases[] = {
      {"valid code", "/auth/callback?state=state-123&code=c1", 200, kCallbackAccepted},
      {"valid error", "/auth/callback?error=access_denied&state=state-123", 200, kCallbackAccepted},
      {"percent-encoded state", "/auth/callback?state=st%61te-123&code=c1", 200, kCallbackAccepted},
      {"eight fields", "/auth/callback?state=state-123&code=c1&a&b&c&d&e&f", 200, kCallbackAccepted},
      {"target of 4096", padded_target(4096), 200, kCallbackAccepted},
      {"trailing slash", "/auth/callback/?state=state-123&code=c1", 404, kCallbackNotOurs},
      {"root", "/?state=state-123&code=c1", 404, kCallbackNotOurs},
      {"upper case path", "/AUTH/callback?state=state-123&code=c1", 404, kCallbackNotOurs},
      {"authority form", "//evil.test/auth/callback?state=state-123&code=c1", 404, kCallbackNotOurs},
      {"longer path", "/auth/callbacks?state=state-123&code=c1", 404, kCallbackNotOurs},
      {"target of 4097", padded_target(4097), 414, kCallbackTooLarge},
      {"4097 elsewhere is not ours", "/other?" + std::string(4090, 'x'), 404, kCallbackNotOurs},
      {"nine fields", "/auth/callback?state=state-123&code=c1&a&b&c&d&e&f&g", 400, kCallbackMalformed},
      {"eight ampersands", "/auth/callback?state=state-123&code=c1&&&&&&&", 400, kCallbackMalformed},
      {"no state", "/auth/callback?code=c1", 400, kCallbackUnverified},
      {"empty state", "/auth/callback?state=&code=c1", 400, kCallbackUnverified},
      {"state twice", "/auth/callback?state=state-123&state=state-123&code=c1", 400, kCallbackUnverified},
      {"wrong state", "/auth/callback?state=state-124&code=c1", 400, kCallbackUnverified},
      {"state prefix", "/auth/callback?state=state-12&code=c1", 400, kCallbackUnverified},
      {"state with more", "/auth/callback?state=state-1234&code=c1", 400, kCallbackUnverified},
      {"wrong state and no code", "/auth/callback?state=nope", 400, kCallbackUnverified},
      {"both code and error", "/auth/callback?state=state-123&code=c1&error=server_error", 400, kCallbackIncomplete},
      {"neither code nor error", "/auth/callback?state=state-123", 400, kCallbackIncomplete},
      {"empty code", "/auth/callback?state=state-123&code=", 400, kCallbackIncomplete},
      {"code twice", "/auth/callback?state=state-123&code=c1&code=c2", 400, kCallbackIncomplete},
      {"no query", "/auth/callback", 400, kCallbackUnverified},
  };
  for (const auto& c : cases) {
    // Each row needs a new handler, since one accepted callback would turn the next valid row into
    // a 409.
    CallbackHandler handler(kState);
    const CallbackAnswer answer = handler.handle(c.target);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, page_body(c.message)) << c.name;
    EXPECT_EQ(handler.completed(), c.status == 200) << c.name;
  }
}

TEST(CallbackHandlerTest, RecordsTheCodeOrTheErrorWithTheState) {
  CallbackHandler with_code(kState);
  // %2B decodes to a plus, while a bare plus becomes a space, so the code must be decoded exactly
  // once to come out as "one+time".
  with_code.handle("/auth/callback?code=one%2Btime&state=state-123");
  const auto code_result = with_code.result();
  ASSERT_TRUE(code_result.has_value());
  EXPECT_EQ(code_result->code, "one+time");
  EXPECT_EQ(code_result->error, std::nullopt);
  EXPECT_EQ(code_result->state, kState);

  CallbackHandler with_error(kState);
  EXPECT_EQ(with_error.result(), std::nullopt);
  with_error.handle("/auth/callback?state=state-123&error=access_denied");
  const auto error_result = with_error.result();
  ASSERT_TRUE(error_result.has_value());
  EXPECT_EQ(error_result->code, std::nullopt);
  EXPECT_EQ(error_result->error, "access_denied");
}

TEST(CallbackHandlerTest, AnEmptyExpectedStateVerifiesNothing) {
  // Two empty strings compare equal, as the comparison test below shows, so the handler has to
  // turn down an empty expected state apart from that comparison.
  CallbackHandler handler("");
  EXPECT_EQ(handler.handle("/auth/callback?state=&code=c1").status, 400);
  EXPECT_EQ(handler.handle("/auth/callback?state=x&code=c1").body, page_body(kCallbackUnverified));
  EXPECT_FALSE(handler.completed());
}

TEST(CallbackHandlerTest, OnlyTheFirstValidCallbackCompletesAndInvalidOnesNeverDo) {
  CallbackHandler handler(kState);
  EXPECT_EQ(handler.handle("/auth/callback?state=wrong&code=evil").status, 400);
  EXPECT_EQ(handler.handle("/auth/callback?state=state-123&code=first").status, 200);
  const CallbackAnswer second = handler.handle("/auth/callback?state=state-123&code=second");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(second.body, page_body(kCallbackAlreadyUsed));
  // An error with the right state is a valid callback too, so it gets 409 and cannot replace the
  // code already kept.
  EXPECT_EQ(handler.handle("/auth/callback?state=state-123&error=server_error").status, 409);
  EXPECT_EQ(handler.result()->code, "first");
}

TEST(CallbackHandlerTest, RacingCallbacksCompleteTheFlowOnce) {
  CallbackHandler handler(kState);
  constexpr int kThreads = 8;
  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // `i` is copied because the loop changes it while the threads run; what is captured by
    // reference outlives them through the joins below.
    threads.emplace_back([&, i] {
      const auto answer = handler.handle("/auth/callback?state=state-123&code=c" + std::to_string(i));
      (answer.status == 200 ? accepted : refused).fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
}

TEST(CallbackHandlerTest, WaitEndsOnCompletionOnStopOrAfterTheTimeout) {
  CallbackHandler handler(kState);
  EXPECT_FALSE(handler.wait_for(std::chrono::milliseconds{1}, {}));

  std::stop_source stop;
  // The stop may come before or during the wait, and both must end it. A wait that missed it would
  // hang for the hour.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(handler.wait_for(std::chrono::hours{1}, stop.get_token()));
  stopper.join();

  // The callback may likewise land before the wait begins, so wait_for must also notice a flow
  // that is already complete.
  std::thread browser([&] { handler.handle("/auth/callback?state=state-123&code=c1"); });
  EXPECT_TRUE(handler.wait_for(std::chrono::hours{1}, {}));
  browser.join();
}

TEST(ConstantTimeEqualTest, ComparesBytesExactly) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  // The explicit lengths keep the bytes past the NUL. Built from the bare literals, both views
  // would end after "a" and compare equal.
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

// The same rules seen by a real client over TCP.
TEST(CallbackOverTheWireTest, ServesThePagesWithTheirHeadersAndRefusesOtherMethods) {
  NetCallbackListener listener;
  auto handler = std::make_shared<CallbackHandler>(kState);
  listener.serve([handler](std::string_view target) { return handler->handle(target); });
  const auto port = listener.port();

  // State and code are both valid here, so the method alone is the reason to refuse, and nothing
  // may be recorded.
  const auto post = test_support::raw_exchange(
      port, "POST /auth/callback?state=state-123&code=c1 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(post.status, 501);
  EXPECT_FALSE(handler->completed());

  const auto forged = test_support::http_get(port, "/auth/callback?state=%3Cscript%3E&code=%3Cb%3E");
  EXPECT_EQ(forged.status, 400);
  EXPECT_EQ(forged.body.find("script"), std::string::npos);

  const auto too_long = test_support::http_get(port, padded_target(4097));
  EXPECT_EQ(too_long.status_line, "HTTP/1.0 414 URI Too Long");
  EXPECT_EQ(too_long.body, page_body(kCallbackTooLarge));
  // Six page headers plus Content-Length, which comes last at index 6. The assertion ends the test
  // before the indexing below could run past the end.
  ASSERT_EQ(too_long.headers.size(), 7u);
  EXPECT_EQ(too_long.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"}));
  EXPECT_EQ(too_long.headers[6],
            (std::pair<std::string, std::string>{"Content-Length", std::to_string(too_long.body.size())}));

  EXPECT_EQ(test_support::http_get(port, "/auth/callback?state=state-123&code=c1").status, 200);
  EXPECT_EQ(test_support::http_get(port, "/auth/callback?state=state-123&code=c2").status, 409);
  listener.close(std::chrono::seconds{1});
  EXPECT_TRUE(test_support::connection_refused(port));
  EXPECT_EQ(handler->result()->code, "c1");
}

}  // namespace
}  // namespace elvarin::api
