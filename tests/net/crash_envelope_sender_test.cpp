// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/crash_envelope_sender.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/crash/crash_gate.h"
#include "core/error.h"
#include "support/loopback_http_recorder.h"

namespace elvarin::net {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

core::crash::Dsn loopback_dsn(const test_support::LoopbackHttpRecorder& server) {
  return core::crash::Dsn::parse("http://pubkey:legacysecret@127.0.0.1:" + std::to_string(server.port()) + "/42");
}

TEST(CrashEnvelopeSender, PostsTheEnvelopeWithThePublicKeyOnly) {
  test_support::LoopbackHttpRecorder server;
  CrashEnvelopeSender sender(loopback_dsn(server), "elvarin.crash", "2.0.0");
  const std::string envelope = "{\"event_id\":\"x\"}\n{\"type\":\"event\",\"length\":2}\n{}\n";
  ASSERT_TRUE(sender.send(envelope));
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/42/envelope/");
  EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
  EXPECT_EQ(request.header("X-Sentry-Auth"),
            "Sentry sentry_version=7, sentry_key=pubkey, sentry_client=elvarin.crash/2.0.0");
  EXPECT_EQ(request.body, envelope);
  for (const auto& [name, value] : request.headers) {
    EXPECT_EQ(value.find("legacysecret"), std::string::npos) << name;
  }
}

TEST(CrashEnvelopeSender, ReportsRefusalsAndUnreachableServices) {
  std::optional<core::crash::Dsn> dsn;
  {
    test_support::LoopbackHttpRecorder server;
    dsn = loopback_dsn(server);
    CrashEnvelopeSender sender(*dsn, "elvarin.crash", "2.0.0");
    for (int status : {500, 429, 401}) {
      server.respond_with(status, "{\"detail\":\"no\"}");
      EXPECT_FALSE(sender.send("{}\n")) << status;
    }
    server.respond_with(200);
    EXPECT_TRUE(sender.send("{}\n"));
  }
  CrashEnvelopeSender sender(*dsn, "elvarin.crash", "2.0.0");  // nothing listens on the port any more
  EXPECT_FALSE(sender.send("{}\n"));
}

// The whole reporting path, as it would run in the Windows release, against
// a loopback endpoint that records the envelopes.
TEST(CrashReportingPath, DeliversTheRebuiltEventInASingleEventEnvelope) {
  test_support::LoopbackHttpRecorder server;
  core::crash::CrashGateEnvironment environment;
  environment.version = [] { return "2.0.0"; };
  environment.network = crash_envelope_sender_factory("elvarin.crash", "2.0.0");
  core::crash::CrashGate gate(std::move(environment));
  core::crash::CrashGateOverrides overrides;
  overrides.platform = core::crash::Platform::windows;
  overrides.packaged = true;
  overrides.dsn = "http://pubkey@127.0.0.1:" + std::to_string(server.port()) + "/42";
  auto client = gate.start({}, std::vector<std::string>{"elvarin"}, overrides);
  ASSERT_NE(client, nullptr);

  try {
    throw core::ValueError("Meeting 'Salary review with Bob' could not be saved");
  } catch (...) {
    gate.capture_exception(std::current_exception());
  }
  ASSERT_TRUE(client->flush(10s));
  ASSERT_TRUE(server.wait_for_requests(1));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/42/envelope/");
  EXPECT_EQ(requests[0].body.find("Salary"), std::string::npos);

  const auto lines = lines_of(requests[0].body);
  ASSERT_EQ(lines.size(), 3u);
  const Json header = Json::parse(lines[0]);
  std::vector<std::string> header_keys;
  for (const auto& [key, value] : header.items()) header_keys.push_back(key);
  EXPECT_EQ(header_keys, (std::vector<std::string>{"event_id", "sent_at"}));
  const Json item = Json::parse(lines[1]);
  EXPECT_EQ(item["type"], "event");
  EXPECT_EQ(item["length"], lines[2].size());
  const Json event = Json::parse(lines[2]);
  EXPECT_EQ(event["event_id"], header["event_id"]);
  EXPECT_EQ(event["release"], "elvarin-windows@2.0.0");
  EXPECT_EQ(event["exception"]["values"][0]["type"], "ValueError");
  EXPECT_EQ(event["exception"]["values"][0]["value"], "");

  gate.stop_for_session();
  gate.capture_exception(std::make_exception_ptr(std::runtime_error("after stop")));
  EXPECT_EQ(server.requests().size(), 1u);  // dropped at the gate, before any queue
}

}  // namespace
}  // namespace elvarin::net
