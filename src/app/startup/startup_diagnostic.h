// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json/json.h"

namespace elvarin::app {

inline constexpr std::string_view kStartupFailureFileName = "startup-failure.json";

// The platform facts the record carries, as the platform reports them.
struct PlatformFacts {
  std::string platform;      // "linux" here ("win32", "darwin" elsewhere)
  std::string release;       // the kernel release
  std::string architecture;  // the machine name
};
PlatformFacts current_platform_facts();

// What the record reads besides the failure; null members use the
// process's own.
struct StartupDiagnosticEnvironment {
  std::function<std::string()> version;     // null: current_version()
  std::function<PlatformFacts()> platform;  // null: current_platform_facts()
  const core::WallClock* wall = nullptr;    // not owned; null: the system clock
};

// Only ASCII letters, digits and ".", "_", "+", "-" are kept, cut to
// `max_length`; an empty result becomes `fallback`.
std::string safe_identifier(std::string_view value, std::string_view fallback, std::size_t max_length = 96);

// The stable type name of a failure: the program's own type token, a fixed
// name for the standard library's kinds, else "Exception".
std::string failure_class_name(const std::exception_ptr& failure);

// The first 12 lowercase hexadecimal digits of SHA-256 over the six values
// joined by line feeds.
std::string diagnostic_code(std::string_view stage, std::string_view error_class, std::string_view app_version,
                            std::string_view platform, std::string_view release, std::string_view architecture);

// The content-free failure record; never holds a message, trace, path or
// configuration value.
core::json::Value startup_diagnostic(std::string_view stage, const std::exception_ptr& failure,
                                     const StartupDiagnosticEnvironment& environment = {});
// The record used when building the real one fails.
core::json::Value fallback_startup_diagnostic();

// Writes the record (two-space indent, sorted keys, ASCII escapes, final
// line feed) through an exclusive ".startup-failure-*.tmp" (0600) in the
// same folder, synced and renamed over the destination (the runtime log
// folder's "startup-failure.json" by default; the folder is created 0700).
// Best effort: the saved path, or none on any failure.
std::optional<std::filesystem::path> persist_startup_diagnostic(
    const core::json::Value& record, std::optional<std::filesystem::path> destination = std::nullopt) noexcept;

}  // namespace elvarin::app
