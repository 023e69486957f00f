// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/crash/envelope.h"
#include "core/crash/trusted_path.h"
#include "core/json/json.h"

namespace elvarin::core::crash {

// The protocol's platform token for a native (C++) program.
inline constexpr std::string_view kPlatformToken = "native";
inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::string_view kReleasePrefix = "elvarin-windows@";
// Our reporting client's name, sent as "sdk" and in the envelope's auth header.
inline constexpr std::string_view kCrashLibraryName = "elvarin.crash";

// Name and version of the reporting client (ours), sent as "sdk".
struct LibraryInfo {
  std::string name;
  std::string version;
};

// Side data of one event; whatever is attached here is never sent.
struct CrashHint {
  std::vector<EnvelopeItem> attachments;
};

// What the rebuild reads besides the event. Pointers are not owned.
struct RebuildContext {
  bool stopped = false;
  const LibraryInfo* library = nullptr;  // null before a start captured it
  std::string release;                   // kReleasePrefix + build version
  const TrustedPathRule* paths = nullptr;
  const WallClock* wall = nullptr;  // null: the system clock
};

// Rebuilds an event from scratch into the fixed content-free schema
// (event_id, timestamp, platform, release, environment, level, sdk,
// exception, contexts), or drops it (nullopt): when reporting is stopped,
// no library info was captured, the event is not a plain event, it carries
// no exception value, its timestamp text does not parse, or anything fails.
// Empties the hint's attachments. Never throws; any thread.
std::optional<json::Value> before_send(const json::Value& event, CrashHint& hint,
                                       const RebuildContext& context) noexcept;

// A fresh random (version 4) UUID as 32 lower-case hexadecimal characters.
std::string random_event_id();

}  // namespace elvarin::core::crash
