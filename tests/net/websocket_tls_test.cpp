// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <fstream>

#include "net_port/transport_error.h"
#include "support/temp_dir.h"
#include "support/websocket_connect_proxy.h"
#include "support/websocket_test_ca.h"
#include "websocket_fixture.h"

namespace elvarin::net {
namespace {

using test_support::FakeWebSocketServer;
using test_support::WebSocketConnectProxy;
using test_support::WebSocketScript;
using test_support::WebSocketTestCa;

// One test CA for the suite: key generation is the slow part.
const WebSocketTestCa& test_ca() {
  static const WebSocketTestCa ca;
  return ca;
}

class WebSocketTlsTest : public ::testing::Test {
 protected:
  WebSocketTlsTest() { test_ca().write_ca(bundle); }

  BeastWebSocketConnector connector_with(std::map<std::string, std::string> environment = {}) {
    return BeastWebSocketConnector{BeastWebSocketConnectorOptions{bundle, environment_of(std::move(environment))}};
  }

  test_support::TempDir folder;
  std::filesystem::path bundle = folder.path() / "ca.pem";
  FakeWebSocketServer server{FakeWebSocketServer::Tls{test_ca().server_certificate_pem(), test_ca().server_key_pem()}};
};

TEST_F(WebSocketTlsTest, WssWithTheGivenCaCarriesMessages) {
  server.enqueue(WebSocketScript().receive(1).send_text("caption"));
  auto connector = connector_with();
  auto connection = connector.connect(request_for(server.url("/v1/meetings/m/stream")));
  connection->send_binary(bytes_of("pcm"));
  EXPECT_EQ(connection->receive().data, "caption");
  connection->close();
  ASSERT_TRUE(server.wait_until_finished(1));
  EXPECT_EQ(server.connection(0).messages.at(0).data, "pcm");
  EXPECT_EQ(server.connection(0).target, "/v1/meetings/m/stream");
}

TEST_F(WebSocketTlsTest, HostNameIsVerifiedAgainstTheCertificate) {
  auto connector = connector_with();
  auto connection = connector.connect(request_for("wss://localhost:" + std::to_string(server.port()) + "/"));
  connection->close();
  ASSERT_TRUE(server.wait_until_finished(1));
  EXPECT_EQ(server.connection(0).header("Host"), "localhost:" + std::to_string(server.port()));
}

TEST_F(WebSocketTlsTest, AServerCertificateFromAnotherCaIsRefused) {
  const WebSocketTestCa stranger;
  FakeWebSocketServer impostor{FakeWebSocketServer::Tls{stranger.server_certificate_pem(), stranger.server_key_pem()}};
  auto connector = connector_with();
  try {
    connector.connect(request_for(impostor.url()));
    FAIL() << "an unknown CA was trusted";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kTls);
    EXPECT_STREQ(error.what(), "The secure connection to the service failed.");
  }
  // The handshake request never left: nothing was upgraded.
  ASSERT_TRUE(impostor.wait_until_finished(1));
  EXPECT_FALSE(impostor.connection(0).upgraded);
}

TEST_F(WebSocketTlsTest, AnUnreadableBundleFailsAtConstruction) {
  std::ofstream(folder.path() / "empty.pem") << "";
  EXPECT_THROW(BeastWebSocketConnector(BeastWebSocketConnectorOptions{folder.path() / "empty.pem", {}}),
               TransportError);
  EXPECT_THROW(BeastWebSocketConnector(BeastWebSocketConnectorOptions{folder.path() / "missing.pem", {}}),
               TransportError);
}

TEST_F(WebSocketTlsTest, WithoutABundleNothingIsTrustedNotEvenTheSystemStore) {
  const test_support::SystemStoreTrusting trusting(bundle, folder.path());
  BeastWebSocketConnector connector{BeastWebSocketConnectorOptions{std::nullopt, environment_of({})}};
  try {
    connector.connect(request_for(server.url()));
    FAIL() << "a certificate was trusted through the system store";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kTls);
  }
}

// --- proxies ---------------------------------------------------------------

TEST_F(WebSocketTlsTest, WssGoesThroughTheHttpsProxyVariable) {
  WebSocketConnectProxy proxy;
  server.enqueue(WebSocketScript().receive(1).send_text("through"));
  auto connector = connector_with({{"https_proxy", proxy.url()}});
  auto connection = connector.connect(request_for(server.url()));
  connection->send_text("hello");
  EXPECT_EQ(connection->receive().data, "through");
  connection->close();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(requests[0].rfind("CONNECT " + authority + " HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("Host: " + authority + "\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
}

TEST_F(WebSocketTlsTest, AnHttpsProxyIsReachedOverTlsWithTheSameCa) {
  WebSocketConnectProxy proxy{
      WebSocketConnectProxy::Tls{test_ca().server_certificate_pem(), test_ca().server_key_pem()}};
  server.enqueue(WebSocketScript().send_text("double"));
  auto connector = connector_with({{"HTTPS_PROXY", proxy.url()}});
  auto connection = connector.connect(request_for(server.url()));
  EXPECT_EQ(connection->receive().data, "double");
  connection->close();
  EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST_F(WebSocketTlsTest, ProxyCredentialsGoInProxyAuthorization) {
  WebSocketConnectProxy proxy;
  const std::string url = proxy.url();
  auto connector = connector_with({{"all_proxy", "http://user:p%40ss@" + url.substr(url.find("://") + 3)}});
  connector.connect(request_for(server.url()))->close();
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // base64("user:p@ss")
  EXPECT_NE(requests[0].find("Proxy-Authorization: Basic dXNlcjpwQHNz\r\n"), std::string::npos) << requests[0];
}

TEST_F(WebSocketTlsTest, NoProxyExemptsTheHost) {
  WebSocketConnectProxy proxy;
  auto connector = connector_with({{"https_proxy", proxy.url()}, {"no_proxy", "example.com, 127.0.0.1"}});
  connector.connect(request_for(server.url()))->close();
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_TRUE(server.wait_until_finished(1));
}

TEST_F(WebSocketTlsTest, AProxyRefusalIsAConnectFailure) {
  WebSocketConnectProxy proxy;
  proxy.refuse_with(407);
  auto connector = connector_with({{"https_proxy", proxy.url()}});
  try {
    connector.connect(request_for(server.url()));
    FAIL() << "a refused tunnel opened";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kConnect);
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(WebSocketTlsTest, AProxyWeCannotSpeakFailsClosed) {
  auto connector = connector_with({{"https_proxy", "socks5://127.0.0.1:1"}});
  try {
    connector.connect(request_for(server.url()));
    FAIL() << "went direct past the configured proxy";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.failure(), TransportFailure::kConnect);
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(WebSocketPlainProxyTest, PlainWsNeverUsesAProxy) {
  WebSocketConnectProxy proxy;
  FakeWebSocketServer server;
  BeastWebSocketConnector connector{BeastWebSocketConnectorOptions{
      std::nullopt,
      environment_of({{"https_proxy", proxy.url()}, {"http_proxy", proxy.url()}, {"all_proxy", proxy.url()}})}};
  connector.connect(request_for(server.url()))->close();
  EXPECT_TRUE(server.wait_until_finished(1));
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
}  // namespace elvarin::net
