// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "sealing_vocabulary/content_mode.h"
#include "sealing_vocabulary/field_kind.h"

namespace elvarin::search_coverage {

// Whether the server pass may run for an account in this mode: false only
// for sealed, where the server answers with a refusal, so the pass is
// skipped instead of issued and caught. While sealing, the server still
// holds exactly the rows it would search. A mode outside ContentMode is a
// core::TypeError.
bool cloud_search_permitted(sealing::ContentMode content_mode);

// Whether the transport may issue the server pass at all: the query travels
// in the "q" parameter of "GET /v1/search", so only PLAINTEXT_AFFIRMED lets
// it go. A value outside FieldAuthority is a core::TypeError.
bool cloud_search_permitted_for_authority(sealing::FieldAuthority authority);

}  // namespace elvarin::search_coverage
