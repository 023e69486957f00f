// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/key_routes_client.h"

namespace elvarin::api {
namespace {

// The client's hook first, so whatever it refuses ends the exchange as it
// would without the watcher.
class ChainedObserver final : public net::RequestObserver {
 public:
  ChainedObserver(std::shared_ptr<net::RequestObserver> first, net::RequestObserver& second)
      : first_(std::move(first)), second_(second) {}

  void on_dispatch() override {
    if (first_) first_->on_dispatch();
    second_.on_dispatch();
  }
  void on_socket_operation(net::SocketOperation operation) override {
    if (first_) first_->on_socket_operation(operation);
    second_.on_socket_operation(operation);
  }
  void on_connection_step(net::ConnectionStep step, int socket) override {
    if (first_) first_->on_connection_step(step, socket);
    second_.on_connection_step(step, socket);
  }

 private:
  std::shared_ptr<net::RequestObserver> first_;
  net::RequestObserver& second_;
};

class RestoreTraceHook {
 public:
  RestoreTraceHook(ElvarinClient& client, std::shared_ptr<net::RequestObserver> previous)
      : client_(client), previous_(std::move(previous)) {}
  RestoreTraceHook(const RestoreTraceHook&) = delete;
  RestoreTraceHook& operator=(const RestoreTraceHook&) = delete;
  ~RestoreTraceHook() { client_.set_request_trace_hook(std::move(previous_)); }

 private:
  ElvarinClient& client_;
  std::shared_ptr<net::RequestObserver> previous_;
};

}  // namespace

Response KeyClientPipeline::observed_request(std::string_view method, std::string_view path,
                                             const RequestOptions& options, net::RequestObserver& observer) {
  std::shared_ptr<net::RequestObserver> previous = client().request_trace_hook();
  client().set_request_trace_hook(std::make_shared<ChainedObserver>(previous, observer));
  const RestoreTraceHook restore(client(), std::move(previous));
  return client().request(method, path, options);
}

}  // namespace elvarin::api
