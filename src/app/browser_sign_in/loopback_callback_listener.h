// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "api/browser_sign_in/callback_listener.h"
#include "net/loopback_listener.h"

namespace elvarin::app {

// The browser sign-in's callback listener over the loopback HTTP listener.
// Thread: the sign-in flow's; the handler runs on the listener's thread.
class LoopbackCallbackListener final : public api::CallbackListener {
 public:
  std::uint16_t port() const noexcept override { return listener_.port(); }
  void serve(api::CallbackRequestHandler handler) override;
  void close(std::chrono::milliseconds join_bound) noexcept override { listener_.close(join_bound); }

 private:
  net::LoopbackListener listener_;
};

class LoopbackCallbackListenerFactory final : public api::CallbackListenerFactory {
 public:
  std::unique_ptr<api::CallbackListener> bind() override { return std::make_unique<LoopbackCallbackListener>(); }
};

}  // namespace elvarin::app
