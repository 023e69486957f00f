// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Fontconfig keeps its configuration cache for the life of the process once
// Qt loads the first font, and with an X display named libdbus keeps the
// session bus connection it autolaunched for Qt; LeakSanitizer reports both
// at exit. Only those libraries' allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
