// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <optional>

#include "api/client/elvarin_client.h"
#include "api_errors/api_error.h"
#include "core/json/json.h"

namespace elvarin::live {

// The request path refusals of the live socket are routed under.
inline constexpr std::string_view kLiveRoutePath = "/v1/meetings/stream";

// The refusal a decoded live message (a coded control) carries, or none:
// the document is the value's "problem" object, else its "error" object,
// else the value; it needs a non-empty text "code"; a caption ("partial",
// "final", "revision") counts only with code "conflict", "content_sealed"
// or "sealing_incomplete". "sealing_not_started" tells the client's
// sealing-refusal callback with the document's reason; the upgrade
// conflict is routed as the pipeline routes it (latching the upgrade
// refusal, or SealedV2NotReadyError); anything else gives a
// LiveStreamRefusal copy of the typed error, at status 409. `client`
// serves only its routing and callbacks, never its pool.
api::APIErrorPtr live_refusal(const core::json::Value& value, std::uint64_t boundary, api::ElvarinClient& client);

// The refusal the close frames of a closed-connection failure carry (the
// frame received first, then the one sent): a reason "content_sealed" or
// "sealing_incomplete" stands for {"code": reason}; a reason starting with
// "{" is read as a JSON document (a bad one is ignored). Any other failure
// gives none.
api::APIErrorPtr live_close_refusal(const std::exception_ptr& failure, std::uint64_t boundary,
                                    api::ElvarinClient& client);

// The decoded body of the HTTP answer a handshake failure carries: none
// without an answer, for an empty body, or for one that is not strict JSON
// within the response ceiling.
std::optional<core::json::Value> handshake_problem_document(const std::exception_ptr& failure);

}  // namespace elvarin::live
