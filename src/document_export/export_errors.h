// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "core/error.h"

namespace elvarin::document_export {

// The export lost its authority (account, credentials, custody, content mode,
// policy or a cancel moved), or publishing its files failed. It carries no
// text at all: the caller chooses the words shown.
class ExportAuthorityLost : public core::Error {
 public:
  ExportAuthorityLost() : core::Error(std::string()) {}
  std::string_view type_token() const noexcept override { return "ExportAuthorityLost"; }
};

// Building or rendering an export document refused the whole document. The
// message is a short fixed English reason for tests; it is never shown to
// the user nor written to the diagnostics log.
ELVARIN_DEFINE_ERROR(ExportRefusal, core::Error, "ExportRefusal");

}  // namespace elvarin::document_export
