// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

namespace elvarin::core {

// Which thread is the GUI thread, for code below the toolkit that must never
// block it: a wait for a user prompt there would deadlock, since the prompt
// needs that very thread to be shown.
//
// The shell marks its Qt main thread once, before any worker starts. Only
// the thread that marked itself answers true; a thread never marked (every
// thread of a program without a GUI) answers false.
void mark_gui_thread() noexcept;
bool is_gui_thread() noexcept;

}  // namespace elvarin::core
