// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::test_support::fake_backend {

// A complete gzip member (RFC 1952) holding the data.
std::string gzip_compress(std::string_view data);

}  // namespace elvarin::test_support::fake_backend
