// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "core/copy/copy_errors.h"
#include "core/copy/copy_table.h"
#include "core/copy/copy_template.h"

namespace elvarin::core {

// The raw text stored for `key`, placeholders untouched. The view refers to
// static storage. Throws UnknownCopyKeyError for a key the table lacks; never
// answers an empty text. Thread-safe.
std::string_view copy_for(std::string_view key);

// The text of `key` with every "{name}" replaced by fields[name]; "{{" and
// "}}" stand for literal braces. Throws UnknownCopyKeyError for an unknown
// key, MissingCopyFieldError when a declared placeholder has no field (checked
// first), UnknownCopyFieldError when a field is not declared. Thread-safe.
std::string format_copy(std::string_view key, const CopyFields& fields = {});

}  // namespace elvarin::core
