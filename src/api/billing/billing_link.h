// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "api/service_settings.h"
#include "core/error.h"

namespace elvarin::api {

// A hosted billing link that failed its check. The message is always the
// fixed link_rejected text: the link carries a bearer value and is never
// repeated, logged or shown.
class BillingURLRejected : public core::ValueError {
 public:
  BillingURLRejected();
  std::string_view type_token() const noexcept override { return "BillingURLRejected"; }
};

// Returns the link unchanged when it may open in the browser, else throws
// BillingURLRejected. kind is "checkout" or "portal". The link must be
// non-empty, free of blanks, controls, DEL and backslashes, parse as an https
// URL without user information, with the port absent or 443, and a host that
// is plain ASCII (no "%") and equals the provider domain or lies below it at
// a dot boundary. An empty domain refuses every link. Pure; any thread.
std::string validate_billing_url(std::string url, std::string_view kind,
                                 std::string_view provider_domain = kPaymentProviderDomain);

}  // namespace elvarin::api
