// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/gui_thread.h"

namespace elvarin::core {
namespace {

// Per thread, so the mark can never be read on another thread by mistake.
thread_local bool gui_thread = false;

}  // namespace

void mark_gui_thread() noexcept { gui_thread = true; }

bool is_gui_thread() noexcept { return gui_thread; }

}  // namespace elvarin::core
