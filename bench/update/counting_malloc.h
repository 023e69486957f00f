// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>

namespace elvarin::bench {

// False when this executable's malloc is not the counting one (a sanitized
// build keeps the sanitizer's).
bool counting_malloc();

// The peak growth, in bytes, of everything malloc handed out (libcurl's
// buffers, operator new's blocks, every thread's) while `work` ran, over
// what was in use when it began.
double malloc_peak_bytes(const std::function<void()>& work);

}  // namespace elvarin::bench
