// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Fontconfig keeps its configuration cache for the life of the process once
// Qt loads the first font, and on a real X display libdbus keeps the session
// bus connection Qt's platform integration opened; LeakSanitizer reports
// both at exit. Only those libraries' allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
