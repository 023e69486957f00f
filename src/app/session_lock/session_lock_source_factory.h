// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "app/session_lock/session_lock_source.h"

namespace elvarin::app {

// The platform's session-lock source: on Linux the D-Bus source over the
// system bus (logind) and the session bus (screen saver). When it cannot be
// built (no Qt application) the warning "D-Bus session-lock notifications
// are unavailable" goes to `warn` and the null source is returned. An empty
// `warn` logs through qWarning.
//
// Thread: GUI thread.
std::unique_ptr<SessionLockSource> session_lock_source_factory(DeveloperLog warn = {});

}  // namespace elvarin::app
