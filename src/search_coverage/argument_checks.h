// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "sealing_vocabulary/content_mode.h"
#include "sealing_vocabulary/field_kind.h"

namespace elvarin::search_coverage {

// The coverage rules take their mode and authority only as the vocabulary
// types, so a text such as a meeting's "representation" ("plaintext",
// "sealed") cannot arrive at all. What can still arrive is an integer cast
// to the enum: these refuse it with a core::TypeError rather than let an
// unknown mode or authority read as permitted.
void require_content_mode(sealing::ContentMode mode);
void require_field_authority(sealing::FieldAuthority authority);

}  // namespace elvarin::search_coverage
