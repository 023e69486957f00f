// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <span>
#include <string_view>

#include "core/copy/copy_table.h"

namespace elvarin::protection {

// The wording the recovery screens share: the restore screen's paste panel,
// the one-line custody summaries and two section headings. Static; any
// thread.
std::span<const core::CopyEntry> recovery_ui_copy() noexcept;

// The text of `key`; core::KeyError (message: the key) for a key the table
// lacks, never a blank.
std::string_view recovery_ui_text(std::string_view key);

}  // namespace elvarin::protection
