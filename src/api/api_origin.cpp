// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/api_origin.h"

#include "core/error.h"
#include "core/url.h"

namespace elvarin::api {

std::string validated_api_origin(std::string_view value) {
  // The configuration and the device policy check the same rule, so an
  // address they install is never one the client then refuses.
  auto checked = core::check_service_origin(value);
  switch (checked.verdict) {
    case core::ServiceOriginVerdict::kAccepted:
      return std::move(checked.origin);
    case core::ServiceOriginVerdict::kInvalid:
      throw core::ValueError(std::string(kInvalidApiOrigin));
    case core::ServiceOriginVerdict::kUnsafe:
      break;
  }
  throw core::ValueError(std::string(kUnsafeApiOrigin));
}

}  // namespace elvarin::api
