// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <type_traits>

#include "api_errors/api_error.h"

namespace elvarin::api {

// A new error of type E carrying the code, status, detail, title, type,
// instance, Retry-After and extensions of the given one. A latched or shared
// refusal is never thrown itself: each raise throws such a copy.
template <class E>
E typed_refusal(const ElvarinAPIError& error) {
  static_assert(std::is_base_of_v<ElvarinAPIError, E>, "a typed refusal is a backend error");
  return E(error.code(), error.status(), error.detail(), error.members());
}

}  // namespace elvarin::api
