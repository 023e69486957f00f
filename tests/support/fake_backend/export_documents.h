// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

namespace elvarin::test_support::fake_backend {

// What the service renders for a meeting export: real, small documents so
// a test can read the words back (pdftotext; libzip and libxml2), not the
// service's layout. One paragraph per line.

// A one-page-per-48-lines PDF in Helvetica; characters outside printable
// ASCII are written as "?".
std::string render_pdf_lines(const std::vector<std::string>& lines);

// A Word package holding one paragraph per line.
std::string render_docx_lines(const std::vector<std::string>& lines);

}  // namespace elvarin::test_support::fake_backend
