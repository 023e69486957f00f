// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/json.h"

namespace elvarin::api {

// The last check before a sealed write leaves: `envelope` must be a valid
// version-2 envelope whose context names this object kind, owner, account
// and (when the call carries one) write id. Anything else, plaintext above
// all, is a SealedDeclarationRefusal with a fixed message. Pure; any thread.
void require_sealed_envelope(const core::json::Value& envelope, std::string_view obj, std::string_view owner_id,
                             std::string_view account_id, std::optional<std::string_view> write_id);

// The same for the bytes of an upload, read as strict JSON of at most
// `max_bytes` bytes.
void require_sealed_envelope(std::span<const std::byte> payload, std::size_t max_bytes, std::string_view obj,
                             std::string_view owner_id, std::string_view account_id);

}  // namespace elvarin::api
