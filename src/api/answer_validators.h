// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "core/json/json.h"

namespace elvarin::api {

inline constexpr std::string_view kSealedContentDetail = "This content is stored with zero-access encryption.";
inline constexpr std::string_view kInvalidUserKeyResponse = "Invalid user-key response.";
inline constexpr std::string_view kInvalidContentModeResponse = "Invalid content-mode response.";

// Small checks several routes share. Each returns its input (or a normalised
// copy) and fails with core::ValueError and a fixed message. Pure; any thread.

// Passes anything but an object, and an object whose "representation" is
// absent, null or "plaintext". Any other representation raises
// ContentSealedError "content_sealed" 409 with kSealedContentDetail.
const core::json::Value& plaintext_read_body(const core::json::Value& body);

// An object with non-empty text "key_id" and "public_key", an integer
// "recovery_revision" (not a boolean) and an object "wrapped_private_key".
const core::json::Value& user_key_record(const core::json::Value& body);

// An object whose "content_mode" is "sealed", "sealing" or "plaintext" and
// whose "account_id" is non-empty text, then optional_sealing_required.
core::json::Value content_mode_record(const core::json::Value& body);

// "sealing_required" absent, null or a boolean; the copy always holds the
// member, null when it was absent.
core::json::Value optional_sealing_required(const core::json::Value& object);

// A JSON integer or fraction (not a boolean, not text), finite and not
// negative, as a double; otherwise "Server returned an invalid {label}.".
double nonnegative_response_number(const core::json::Value& value, std::string_view label);

}  // namespace elvarin::api
