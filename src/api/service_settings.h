// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "elvarin/build_settings.h"

namespace elvarin::api {

// Two settings of the packaged build, beside its version, DSN and service
// origin, set through the cache variables ELVARIN_PAYMENT_PROVIDER_DOMAIN and
// ELVARIN_SUPPORT_EMAIL.

// Hosted checkout and billing-portal links must be on this domain or one of
// its subdomains. An empty domain refuses every link.
inline constexpr std::string_view kPaymentProviderDomain = build::kPaymentProviderDomain;

// Where a user who lost their authenticator app or their recording access writes to.
inline constexpr std::string_view kSupportEmail = build::kSupportEmail;

}  // namespace elvarin::api
