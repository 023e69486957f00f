// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "search_coverage/cloud_search_permission.h"

#include "search_coverage/argument_checks.h"

namespace elvarin::search_coverage {

bool cloud_search_permitted(sealing::ContentMode content_mode) {
  require_content_mode(content_mode);
  return content_mode != sealing::ContentMode::SEALED;
}

bool cloud_search_permitted_for_authority(sealing::FieldAuthority authority) {
  require_field_authority(authority);
  return authority == sealing::FieldAuthority::PLAINTEXT_AFFIRMED;
}

}  // namespace elvarin::search_coverage
