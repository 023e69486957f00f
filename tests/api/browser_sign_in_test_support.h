// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/browser_sign_in/browser_auth_routes.h"
#include "api/browser_sign_in/browser_launcher.h"
#include "api/browser_sign_in/callback_listener.h"
#include "net/loopback_listener.h"
#include "net/loopback_raw_client.h"

namespace elvarin::api {

// The real loopback listener behind the flow's port, as the app wires it.
class NetCallbackListener final : public CallbackListener {
 public:
  std::uint16_t port() const noexcept override { return listener_.port(); }
  void serve(CallbackRequestHandler handler) override {
    listener_.serve([handler = std::move(handler)](std::string_view target) {
      CallbackAnswer answer = handler(target);
      net::LoopbackAnswer out;
      out.status = answer.status;
      for (auto& [name, value] : answer.headers) out.headers.push_back({name, value});
      out.body = std::move(answer.body);
      return out;
    });
  }
  void close(std::chrono::milliseconds join_bound) noexcept override { listener_.close(join_bound); }

 private:
  net::LoopbackListener listener_;
};

class NetCallbackListenerFactory final : public CallbackListenerFactory {
 public:
  std::unique_ptr<CallbackListener> bind() override { return std::make_unique<NetCallbackListener>(); }
};

// Records both route calls; the start answer is built from what was sent.
class FakeBrowserAuthRoutes final : public BrowserAuthRoutes {
 public:
  struct StartCall {
    std::string provider;
    std::string redirect_uri;
    std::string code_challenge;
    std::optional<std::string> login_hint;
  };
  struct ExchangeCall {
    std::string code;
    std::string code_verifier;
  };

  BrowserAuthStart start_answer{"https://auth.example.test/authorize?client=desktop", "state-123",
                                std::chrono::seconds{600}};
  std::function<BrowserSignInResult()> exchange_answer = [] {
    return BrowserSignInResult(TokenPair{"access-1", "refresh-1", std::chrono::seconds{3600}});
  };

  BrowserAuthStart start_browser_auth(std::string_view provider, std::string_view redirect_uri,
                                      std::string_view code_challenge,
                                      std::optional<std::string_view> login_hint) override {
    std::lock_guard lock(mutex_);
    starts_.push_back({std::string(provider), std::string(redirect_uri), std::string(code_challenge),
                       login_hint ? std::optional<std::string>(*login_hint) : std::nullopt});
    return start_answer;
  }
  BrowserSignInResult exchange_browser_auth(std::string_view code, std::string_view code_verifier) override {
    {
      std::lock_guard lock(mutex_);
      exchanges_.push_back({std::string(code), std::string(code_verifier)});
    }
    return exchange_answer();
  }

  std::vector<StartCall> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<ExchangeCall> exchanges() const {
    std::lock_guard lock(mutex_);
    return exchanges_;
  }
  // The listener's port, read back from the redirect address of the start.
  std::uint16_t callback_port() const {
    std::lock_guard lock(mutex_);
    if (starts_.empty()) return 0;
    const std::string& uri = starts_.back().redirect_uri;
    const auto colon = uri.rfind(':');
    return static_cast<std::uint16_t>(std::stoi(uri.substr(colon + 1)));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<StartCall> starts_;
  std::vector<ExchangeCall> exchanges_;
};

// Plays the user's browser: on open_url it runs the script, which usually
// makes real GET requests to the listener, and records the addresses opened.
class FakeBrowser final : public BrowserLauncher {
 public:
  std::function<bool(std::string_view url)> script = [](std::string_view) { return true; };

  bool open_url(std::string_view url) override {
    {
      std::lock_guard lock(mutex_);
      opened_.emplace_back(url);
    }
    return script(url);
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace elvarin::api
