// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/client_refusals.h"

namespace elvarin::api {

StaleSessionRefusal stale_session_refusal() {
  return StaleSessionRefusal("unauthorized", 401, std::string(StaleSessionRefusal::kDetail));
}

}  // namespace elvarin::api
