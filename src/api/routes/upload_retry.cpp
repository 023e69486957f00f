// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/upload_retry.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/client_constants.h"
#include "api_errors/client_refusals.h"
#include "net_port/transport_error.h"

namespace elvarin::api {
namespace {

Seconds backoff(int attempt) { return BACKOFF_BASE * std::ldexp(1.0, attempt - 1); }

void wait(const RouteContext& context, Seconds duration) {
  if (context.raise_if_upgrade_required) context.raise_if_upgrade_required();
  if (context.sleep) {
    context.sleep(duration);
  } else {
    core::system_sleeper().sleep_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
  }
}

}  // namespace

Response request_with_retry(const RouteContext& context, const ContentRequest& request, int attempts) {
  const int budget = std::max(attempts, 1);
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt >= budget;
    Seconds pause{0.0};
    try {
      return context.send(request);
    } catch (const ElvarinAPIError& refusal) {
      if (!refusal.retryable() || last) throw;
      if (const auto requested = refusal.retry_after()) {
        if (*requested > MAX_RETRY_SLEEP_SECONDS) throw;
        pause = *requested;
      } else {
        pause = backoff(attempt);
      }
    } catch (const net::TransportError&) {
      if (context.raise_if_upgrade_required) context.raise_if_upgrade_required();
      if (last) throw;
      pause = backoff(attempt);
    } catch (const ConnectionError&) {
      if (context.raise_if_upgrade_required) context.raise_if_upgrade_required();
      if (last) throw;
      pause = backoff(attempt);
    }
    wait(context, pause);
  }
}

}  // namespace elvarin::api
