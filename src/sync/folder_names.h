// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/wire/content/folder_records.h"
#include "core/clock.h"
#include "core/folder.h"

namespace elvarin::sync {

// The label of a protected folder whose name this device cannot show.
inline constexpr std::string_view PROTECTED_FOLDER_NAME = "Protected folder";

// The local folder for a wire folder: the wire's plaintext name, else the
// opened sealed name, else the cached folder's name, else an empty sealed
// name without a revision. Id and creation time are the wire's. A display
// label is never stored as a name. Pure.
core::Folder local_folder_from_remote(const api::RemoteFolder& remote, const std::optional<core::Folder>& existing,
                                      const std::optional<std::string>& opened_name);

// A name with some non-white-space content as it is; otherwise "Protected
// folder · created YYYY-MM-DD" (the creation date in `zone`, the local
// zone when null; a time without an offset is this computer's local
// time), or "Protected folder" when the time does not parse.
std::string folder_display_name(std::string_view name, std::string_view created_at,
                                const core::TimeZone* zone = nullptr);

}  // namespace elvarin::sync
