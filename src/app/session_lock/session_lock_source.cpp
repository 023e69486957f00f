// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/session_lock/session_lock_source.h"

namespace elvarin::app {

// Defines the interface's destructor and a source that discards its callback and never reports a
// lock.
SessionLockSource::~SessionLockSource() = default;

bool NullSessionLockSource::start(std::uintptr_t, LockCallback) { return false; }

void NullSessionLockSource::stop() {}

}  // namespace elvarin::app
