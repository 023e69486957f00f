// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The live-caption route's wire, shared by the standalone backend's live
// endpoint and the scripted WebSocket server of the tests.
namespace elvarin::test_support::live_route {

// The encoded id segment of "/v1/meetings/{id}/stream[?query]", or none.
std::optional<std::string> meeting_of(std::string_view target);
// A problem document {"code", "title", "status"[, "detail"]}.
std::string problem(std::string_view code, int status, std::string_view detail = {});
// A caption event with one segment.
std::string caption(std::string_view type, std::string_view turn_id, std::string_view text, double start = 0.0,
                    double end = 1.0);
inline constexpr std::string_view kComplete = R"({"type": "complete"})";
inline constexpr std::string_view kStop = R"({"type": "stop"})";

}  // namespace elvarin::test_support::live_route
