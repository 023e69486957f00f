// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace elvarin::window_logic {

// The form of a service address that account bindings compare: the scheme
// and the whole network location (port included) in lower case, "://"
// between them, then the path without trailing "/"; query and fragment
// dropped, the path's case kept. Absent when the text has no scheme or no
// network location, or cannot be split. An address carrying user
// information is absent too, so a credential never becomes part of a
// binding. Pure; any thread.
std::optional<std::string> normalized_service_url(std::string_view text);

}  // namespace elvarin::window_logic
