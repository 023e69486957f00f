// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The same suppressions as the kit's suite: fontconfig's process-long cache.
#include "ui_kit/leak_suppressions.cpp"
