// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "core/wipe.h"

namespace elvarin::audio {

// Buffers of audio give their storage back zeroed, so no copy of what was
// said survives a vector's growth, move or destruction.
template <class T>
using ZeroingAllocator = core::ZeroingAllocator<T>;

}  // namespace elvarin::audio
