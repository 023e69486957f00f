// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Fontconfig keeps its configuration cache for the life of the process once
// Qt loads the first font; LeakSanitizer reports it at exit. Only that
// library's allocations are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
