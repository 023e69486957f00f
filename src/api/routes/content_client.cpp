// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/content_client.h"

namespace elvarin::api {

RouteContext client_route_context(ElvarinClient& client) {
  RouteContext context;
  context.send = [&client](const ContentRequest& request) {
    return client.request(request.method, request.path, request.options);
  };
  context.sleep = client.sleep();
  context.raise_if_upgrade_required = [&client] { client.raise_if_upgrade_required(); };
  return context;
}

}  // namespace elvarin::api
