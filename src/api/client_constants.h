// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string_view>

#include "api_errors/api_error.h"
#include "elvarin/build_settings.h"

// The backend client's shared constants. Names the client's contract gives
// are kept as written (without a leading underscore); the rest follow the
// project's kName form.
namespace elvarin::api {

// Service origin when none is configured: the production origin of the build.
inline constexpr std::string_view DEFAULT_BASE_URL = build::kProductionOrigin;

// Per-request time-out of a client and of long worker clones.
inline constexpr Seconds DEFAULT_TIMEOUT{120.0};
// Time-out of clones that serve one interactive action.
inline constexpr Seconds UI_ACTION_TIMEOUT_SECONDS{15.0};

// Default and largest audio upload chunk.
inline constexpr std::size_t DEFAULT_CHUNK_SIZE = 8'388'608;
// Attempt budget of retried chunk, transcribe and sealed chunk requests.
inline constexpr int DEFAULT_CHUNK_ATTEMPTS = 4;
// Retry back-off: BACKOFF_BASE times 2 to the power (attempt - 1).
inline constexpr Seconds BACKOFF_BASE{0.5};
// A Retry-After longer than this ends the retry loop.
inline constexpr Seconds MAX_RETRY_SLEEP_SECONDS{60.0};

// Ceiling of any response body and of every error body.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 33'554'432;
// Ceiling of the small JSON answers (two-factor, keys, sealing, recovery copy, identity).
inline constexpr std::size_t JSON_RESPONSE_MAX_BYTES = 65'536;
// Ceiling of one key-epoch archive page.
inline constexpr std::size_t KEY_EPOCH_ARCHIVE_PAGE_MAX_BYTES = 262'144;
// Ceiling of one live-caption message and of a JSON close reason.
inline constexpr std::size_t MAX_LIVE_EVENT_BYTES = 2'097'152;

// The platform the backend knows this client by (header and device registration).
#if defined(__APPLE__)
inline constexpr std::string_view kClientPlatform = "macos";
#else
inline constexpr std::string_view kClientPlatform = "windows";
#endif

inline constexpr std::string_view kClientCapabilitiesHeader = "X-Elvarin-Capabilities";
inline constexpr std::string_view kClientCapabilities = "email-verification-otp";

// Forced onto every request and sent on the live socket.
inline constexpr std::string_view kSealedCapabilityHeader = "Elvarin-Client-Capabilities";
inline constexpr std::string_view kSealedCapabilities = "sealed-v1, sealed-v2";

}  // namespace elvarin::api
