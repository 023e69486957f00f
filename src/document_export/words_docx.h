// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "security/secure_bytes.h"

namespace elvarin::document_export {

// The Word form of the recovery-words file: a block document rendered by
// the Word writer, then rewritten so the package carries no time of its
// own. The words are secrets: every buffer of ours that held them is
// zeroed before its memory goes back. Pure; any thread.

// One labelled value of the document ("1" and the first word...).
struct LabelledWord {
  std::string_view label;
  std::string_view word;
};

// The document titled `title`, with one section titled `section_title`
// holding the warning paragraph and one "label: word" paragraph per word
// (the label bold), as a deterministic package. ExportRefusal for text XML
// cannot carry; core::RuntimeError when the package cannot be built.
security::SecureBytes render_words_package(std::string_view title, std::string_view section_title,
                                           std::string_view warning, std::span<const LabelledWord> words);

// Every member of `package` copied in order into a new deflated package
// with the member time 1980-01-01 00:00:00, keeping its name, comment, text
// flag, creator system and external attributes; "docProps/core.xml" loses
// its Dublin Core `created` and `modified` elements and is written back
// declared UTF-8 and standalone. libzip writes its own creator version and
// the extract version its method needs, and of the internal attributes
// keeps the text flag only. core::RuntimeError for a package libzip finds
// inconsistent or a core part that does not parse.
security::SecureBytes deterministic_package(std::span<const std::byte> package);

}  // namespace elvarin::document_export
