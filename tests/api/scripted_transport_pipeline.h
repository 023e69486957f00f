// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes_pipeline.h"
#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"
#include "core/error.h"
#include "net_port/http_transport.h"
#include "net_port/transport_error.h"

namespace elvarin::api {

// Steps a transport reports before it fails, and whether that failure is
// one of a connection never made.
struct TransportScript {
  std::string name;
  std::vector<std::vector<net::ConnectionStep>> dispatches;  // the last one fails
  std::function<void()> fail;
  bool offline;  // no connection was ever made
};

inline void PrintTo(const TransportScript& script, std::ostream* out) { *out << script.name; }

// A pipeline whose every request reports the scripted steps and then fails.
class ScriptedTransportPipeline final : public KeyRoutePipeline {
 public:
  explicit ScriptedTransportPipeline(TransportScript script) : script_(std::move(script)) {}

  const std::string& base_url() const override { return base_url_; }
  CredentialState& credential_state() const override { return *store_.credential_state(); }
  TokenStore& token_store() override { return store_; }
  // Unwatched, the same steps and failure.
  Response request(std::string_view method, std::string_view path, const RequestOptions& options) override {
    net::RequestObserver unwatched;
    return observed_request(method, path, options, unwatched);
  }
  core::json::Value json(const Response& response) override { return ElvarinClient::json(response); }
  void set_account_binding(AccountBinding) override {}
  ContentModeObserver content_mode_observer() const override { return {}; }
  std::shared_ptr<ReauthenticationCoordinator> reauthentication() const override { return nullptr; }
  Response observed_request(std::string_view, std::string_view, const RequestOptions&,
                            net::RequestObserver& observer) override {
    for (const auto& steps : script_.dispatches) {
      observer.on_dispatch();
      for (const net::ConnectionStep step : steps) observer.on_connection_step(step, -1);
    }
    script_.fail();
    return {};
  }

 private:
  TransportScript script_;
  std::string base_url_ = "https://api.elvarin.test";
  InMemoryTokenStore store_;
};

// Failures below HTTP after the steps each reports, marked offline when no
// connection was ever made.
inline std::vector<TransportScript> transport_failure_scripts() {
  using Step = net::ConnectionStep;
  using Failure = net::TransportFailure;
  const auto transport = [](Failure failure) -> std::function<void()> {
    return [failure] { throw net::TransportError(failure); };
  };
  return {TransportScript{"Refused", {{Step::kSocketOpened}}, transport(Failure::kConnect), true},
          TransportScript{"NameNotResolved", {{}}, transport(Failure::kResolve), true},
          TransportScript{"ConnectTimedOut", {{Step::kSocketOpened}}, transport(Failure::kTimeout), true},
          TransportScript{"ReadTimedOut", {{Step::kSocketOpened, Step::kReady}}, transport(Failure::kTimeout), false},
          TransportScript{"TimedOutWithoutSteps", {{}}, transport(Failure::kTimeout), false},
          TransportScript{"ReplayNeverConnected",
                          {{Step::kSocketOpened, Step::kReady, Step::kHeadReceived}, {Step::kSocketOpened}},
                          transport(Failure::kTimeout),
                          true},
          TransportScript{
              "DroppedWhileReading", {{Step::kSocketOpened, Step::kReady}}, transport(Failure::kReceive), false},
          TransportScript{"TlsRefused", {{Step::kSocketOpened}}, transport(Failure::kTls), false},
          TransportScript{"ConnectionError", {{}}, [] { throw ConnectionError("Connection failed."); }, false},
          TransportScript{
              "DeadlineElapsed", {{}}, [] { throw core::TimeoutError("The request deadline elapsed."); }, false}};
}

}  // namespace elvarin::api
