// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net_port/http_transport.h"

namespace elvarin::net {
namespace {

class BufferingHandler final : public ResponseHandler {
 public:
  explicit BufferingHandler(BufferedResponse& out) : out_(out) {}
  BodyDecision on_head(const ResponseHead& head) override {
    out_.head = head;
    return BodyDecision::kContinue;
  }
  BodyDecision on_body(std::string_view chunk) override {
    out_.body.append(chunk);
    return BodyDecision::kContinue;
  }

 private:
  BufferedResponse& out_;
};

}  // namespace

BufferedResponse fetch(HttpTransport& transport, const HttpRequest& request) {
  BufferedResponse response;
  BufferingHandler handler(response);
  transport.send(request, handler);
  return response;
}

}  // namespace elvarin::net
