// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace elvarin::app {

// Hooks for tests and benchmarks of the built program. Each reads its
// environment variable only in builds with test hooks; a packaged build
// answers "off" without looking.
namespace test_hooks {

inline constexpr std::string_view kFailStageVariable = "ELVARIN_TEST_FAIL_STAGE";
inline constexpr std::string_view kDialogsVariable = "ELVARIN_TEST_DIALOGS";
inline constexpr std::string_view kWindowEventsVariable = "ELVARIN_TEST_WINDOW_EVENTS";
inline constexpr std::string_view kQuitAfterShownVariable = "ELVARIN_TEST_QUIT_AFTER_SHOWN";

// The stage token at whose entry start-up fails.
std::optional<std::string> failing_stage();
// Boxes go to standard error with their default answers ("stderr").
bool dialogs_to_stderr();
// Lines "elvarin-test: shown" (after the window's far corner colour,
// "elvarin-test: window_colour=#RRGGBB", and one "elvarin-test:
// accessible=<name>" per name its accessibility tree reads) and
// "elvarin-test: activated" on standard output, and the hand-over time of a secondary
// launch on standard error.
bool report_window_events();
// The window asks to quit as soon as it has been shown.
bool quit_after_shown();

}  // namespace test_hooks

// The failure a test injects into a start-up stage.
ELVARIN_DEFINE_ERROR(InjectedStartupFailure, core::RuntimeError, "RuntimeError");

}  // namespace elvarin::app
