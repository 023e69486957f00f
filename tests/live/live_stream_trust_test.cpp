// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Without an injected connector the live socket trusts the CA set shipped
// with the program, and only that set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "live_backend_fixture.h"
#include "net_port/transport_error.h"
#include "support/temp_dir.h"
#include "support/websocket_test_ca.h"

namespace elvarin::live {
namespace {

// The default connector reads the proxy variables of the process: none of
// the machine's may apply here.
class NoProxyVariables {
 public:
  NoProxyVariables() {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~NoProxyVariables() {
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST(LiveStreamTrustTest, TheDefaultConnectorNeverTrustsTheSystemStore) {
  const NoProxyVariables no_proxy;
  const test_support::WebSocketTestCa ca;
  test_support::TempDir folder;
  ca.write_ca(folder.path() / "ca.pem");
  // A system store that would trust the server: the shipped set does not.
  const test_support::SystemStoreTrusting trusting(folder.path() / "ca.pem", folder.path());
  test_support::FakeWebSocketServer server{
      test_support::FakeWebSocketServer::Tls{ca.server_certificate_pem(), ca.server_key_pem()}};
  // Were the socket trusted, the call would simply end.
  server.enqueue(WebSocketScript().send_text(std::string(route::kComplete)));
  api::ClientOptions options;
  options.base_url = "https://127.0.0.1:" + std::to_string(server.port());
  options.token_store =
      std::make_shared<api::InMemoryTokenStore>(api::TokenPair{"access", "refresh", std::chrono::seconds(3600)});
  api::ElvarinClient client(std::move(options));

  LiveTranscriptStream call =
      stream_live_transcript(client, "m-1", std::make_shared<FrameList>(std::vector<std::string>{pcm(3200, 'a')}));
  const Drained drained = drain(call);

  const auto* refused = failure_as<net::TransportError>(drained.failure);
  ASSERT_NE(refused, nullptr) << describe(drained.failure);
  EXPECT_EQ(refused->failure(), net::TransportFailure::kTls);
  ASSERT_TRUE(server.wait_until_finished(1));
  EXPECT_FALSE(server.connection(0).upgraded);
}

}  // namespace
}  // namespace elvarin::live
