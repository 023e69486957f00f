// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/crash_gate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "core/error.h"
#include "fake_crash_transport.h"
#include "support/fake_clock.h"

namespace elvarin::core::crash {
namespace {

using json::Value;
using namespace std::chrono_literals;

constexpr const char* kDsn = "https://publickey@reports.example.com/42";

// The event payload of a serialized single-event envelope.
Value payload_of(const std::string& envelope) {
  std::istringstream in(envelope);
  std::string header, item_header, payload;
  std::getline(in, header);
  std::getline(in, item_header);
  std::getline(in, payload);
  return Value::parse(payload);
}

class CrashGateTest : public ::testing::Test {
 protected:
  CrashGateTest() {
    CrashGateEnvironment environment;
    environment.version = [] { return "2.1.0"; };
    environment.build_dsn = kDsn;
    environment.wall = &wall_;
    environment.network = fake_factory(network_);
    gate_ = std::make_unique<CrashGate>(std::move(environment));
  }

  // The conditions under which reporting runs.
  CrashGateOverrides windows_release() const {
    CrashGateOverrides overrides;
    overrides.platform = Platform::windows;
    overrides.packaged = true;
    return overrides;
  }

  std::shared_ptr<CrashClient> start(CrashConsent consent = {}, std::vector<std::string> arguments = {"elvarin"}) {
    return gate_->start(consent, arguments, windows_release());
  }

  std::shared_ptr<FakeNetwork> network_ = std::make_shared<FakeNetwork>();
  test_support::FakeWallClock wall_;
  std::unique_ptr<CrashGate> gate_;
};

TEST_F(CrashGateTest, ThisLinuxBuildNeverReports) {
  EXPECT_EQ(current_platform(), Platform::other);
  EXPECT_EQ(gate_->start({}, std::vector<std::string>{"elvarin"}), nullptr);
  EXPECT_FALSE(gate_->library_info());
}

TEST_F(CrashGateTest, StartsOnlyWhenEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(CrashConsent&, CrashGateOverrides&, std::vector<std::string>&)> change;
  };
  const Case cases[] = {
      {"macOS", [](auto&, auto& o, auto&) { o.platform = Platform::macos; }},
      {"other system", [](auto&, auto& o, auto&) { o.platform = Platform::other; }},
      {"development run", [](auto&, auto& o, auto&) { o.packaged = false; }},
      {"no consent", [](auto& c, auto&, auto&) { c.crash_reports_enabled = false; }},
      {"server switch off", [](auto& c, auto&, auto&) { c.diagnostics_server_enabled = false; }},
      {"release self-check", [](auto&, auto&, auto& a) { a.push_back("--frozen-runtime-smoke"); }},
      {"blank DSN", [](auto&, auto& o, auto&) { o.dsn = "  \t"; }},
      {"invalid DSN", [](auto&, auto& o, auto&) { o.dsn = "not a dsn"; }},
      {"no network leg", [](auto&, auto& o, auto&) { o.transport = [](const Dsn&) { return nullptr; }; }},
  };
  for (const Case& c : cases) {
    CrashConsent consent;
    CrashGateOverrides overrides = windows_release();
    std::vector<std::string> arguments = {"elvarin"};
    c.change(consent, overrides, arguments);
    EXPECT_EQ(gate_->start(consent, arguments, overrides), nullptr) << c.name;
    EXPECT_EQ(gate_->active_client(), nullptr) << c.name;
  }
  // A failed start may be retried while not stopped.
  EXPECT_NE(start(), nullptr);
}

TEST_F(CrashGateTest, SecondStartReturnsTheSameClientAndStopIsFinal) {
  auto client = start();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(start(), client);
  EXPECT_EQ(gate_->library_info()->name, "elvarin.crash");
  gate_->stop_for_session();
  EXPECT_TRUE(gate_->stopped());
  EXPECT_TRUE(client->cancelled());
  EXPECT_EQ(gate_->active_client(), nullptr);
  EXPECT_EQ(start(), nullptr);  // consent given again changes nothing in this process
}

TEST_F(CrashGateTest, ShutdownStopsLikeStopForSession) {
  ASSERT_NE(start(), nullptr);
  gate_->shutdown(std::chrono::steady_clock::now() + 12s);
  EXPECT_TRUE(gate_->stopped());
  EXPECT_EQ(start(), nullptr);
}

TEST_F(CrashGateTest, ReportedFailureLeavesRebuiltWithoutItsMessage) {
  auto client = start();
  ASSERT_NE(client, nullptr);
  try {
    try {
      throw OSError("cannot open /home/ana/Meeting with Bob.m4a", 13);
    } catch (...) {
      ValueError outer("token abc123 refused");
      outer.set_cause(std::current_exception());
      throw outer;
    }
  } catch (...) {
    gate_->capture_exception(std::current_exception());
  }
  ASSERT_TRUE(client->flush(10s));
  auto sent = network_->snapshot();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("Bob"), std::string::npos);
  EXPECT_EQ(sent[0].find("abc123"), std::string::npos);
  Value event = payload_of(sent[0]);
  EXPECT_EQ(event["release"], "elvarin-windows@2.1.0");
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["timestamp"], "2026-01-01T00:00:00+00:00");
  const Value& values = event["exception"]["values"];
  ASSERT_EQ(values.size(), 2u);  // the cause first, as the protocol orders them
  EXPECT_EQ(values[0]["type"], "OSError");
  EXPECT_EQ(values[1]["type"], "ValueError");
  EXPECT_EQ(values[1]["module"], "elvarin::core");
  for (const Value& value : values) {
    EXPECT_EQ(value["value"], "");
    EXPECT_EQ(value["mechanism"], Value::parse(R"({"type":"generic","handled":true})"));
  }
  std::vector<std::string> keys;
  for (const auto& [key, ignored] : event.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "timestamp", "platform", "release", "environment", "level",
                                            "sdk", "exception", "contexts"}));
}

TEST_F(CrashGateTest, SameFailureIsReportedOnce) {
  auto client = start();
  ASSERT_NE(client, nullptr);
  std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("x"));
  gate_->capture_exception(failure);
  gate_->capture_exception(failure);
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("x")));
  ASSERT_TRUE(client->flush(10s));
  EXPECT_EQ(network_->snapshot().size(), 2u);
  EXPECT_EQ(payload_of(network_->snapshot()[0])["exception"]["values"][0]["type"], "runtime_error");
  EXPECT_EQ(payload_of(network_->snapshot()[0])["exception"]["values"][0]["module"], "std");
}

TEST_F(CrashGateTest, StopReturnsAtOnceAndDiscardsQueuedReports) {
  network_->blocked = true;  // the network never answers
  auto client = start();
  ASSERT_NE(client, nullptr);
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("first")));
  ASSERT_TRUE(network_->wait_for_sends(1));
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("second")));
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("third")));
  gate_->stop_for_session();
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("fourth")));
  EXPECT_FALSE(client->flush(0ms));
  network_->release();
  EXPECT_EQ(network_->snapshot().size(), 1u);
}

TEST_F(CrashGateTest, CaptureWithoutAClientDoesNothing) {
  gate_->capture_exception(std::make_exception_ptr(std::runtime_error("x")));
  gate_->capture_exception(std::exception_ptr());
  EXPECT_TRUE(network_->snapshot().empty());
}

}  // namespace
}  // namespace elvarin::core::crash
