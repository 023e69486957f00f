// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/browser_sign_in/loopback_callback_listener.h"

#include <utility>

namespace elvarin::app {

void LoopbackCallbackListener::serve(api::CallbackRequestHandler handler) {
  listener_.serve([handler = std::move(handler)](std::string_view target) {
    api::CallbackAnswer answer = handler(target);
    net::LoopbackAnswer out;
    out.status = answer.status;
    for (auto& [name, value] : answer.headers) out.headers.push_back({std::move(name), std::move(value)});
    out.body = std::move(answer.body);
    return out;
  });
}

}  // namespace elvarin::app
