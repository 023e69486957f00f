// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browser_sign_in/desktop_browser_launcher.h"
#include "app/browser_sign_in/loopback_callback_listener.h"
#include "net/loopback_raw_client.h"

namespace elvarin::app {
namespace {

TEST(LoopbackCallbackListenerTest, ServesTheFlowsAnswerWithItsHeadersInOrder) {
  LoopbackCallbackListenerFactory factory;
  auto listener = factory.bind();
  ASSERT_NE(listener->port(), 0);
  std::vector<std::string> targets;
  listener->serve([&targets](std::string_view target) {
    targets.emplace_back(target);
    return api::CallbackAnswer{
        409, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, "<p>used</p>"};
  });
  const auto response = test_support::http_get(listener->port(), "/auth/callback?state=s&code=c");
  listener->close(std::chrono::seconds{1});

  EXPECT_EQ(response.status, 409);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}, {"Content-Length", "11"}};
  EXPECT_EQ(response.headers, headers);
  EXPECT_EQ(response.body, "<p>used</p>");
  EXPECT_EQ(targets, std::vector<std::string>{"/auth/callback?state=s&code=c"});
}

TEST(DesktopBrowserLauncherTest, HandsOnNothingButHttpsAddresses) {
  DesktopBrowserLauncher launcher;
  for (const char* url :
       {"http://example.com/authorize", "file:///etc/passwd", "javascript:alert(1)", "", "https://"}) {
    EXPECT_FALSE(launcher.open_url(url)) << url;
  }
}

}  // namespace
}  // namespace elvarin::app
