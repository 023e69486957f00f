// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "api/routes/content_request.h"

namespace elvarin::api {

// The client's one retrying loop, for the audio upload, the transcription
// start and sealed chunks. Up to `attempts` sends (at least one):
// - a refusal whose code is not retryable, or on the last attempt, is raised;
//   a retryable one waits its Retry-After seconds when it carries them, but
//   one longer than MAX_RETRY_SLEEP_SECONDS is raised at once;
// - a transport failure is raised on the last attempt (or at once when the
//   upgrade latch is set);
// - otherwise it waits BACKOFF_BASE * 2^(attempt - 1).
// The upgrade latch is consulted before every wait. Sleeps on the calling
// thread through the context's sleeper.
Response request_with_retry(const RouteContext& context, const ContentRequest& request, int attempts);

}  // namespace elvarin::api
