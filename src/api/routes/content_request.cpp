// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/content_request.h"

#include <chrono>

#include "api/client_constants.h"
#include "api/strict_json.h"

namespace elvarin::api {

SleepFunction sleep_through(core::Sleeper& sleeper) {
  return [&sleeper](Seconds duration) {
    sleeper.sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
  };
}

core::json::Value json_answer(const Response& response) {
  if (response.status == 204 || response.body.empty()) return core::json::Value::object();
  const std::size_t ceiling = response.max_bytes.value_or(MAX_RESPONSE_BYTES);
  return strict_json_value(response.body, static_cast<long long>(ceiling));
}

}  // namespace elvarin::api
