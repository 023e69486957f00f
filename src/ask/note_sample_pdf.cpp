// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

#include "ask/note_sample_extraction.h"
#include "ask/note_sample_readers.h"
#include "core/unicode.h"

namespace elvarin::ask::detail {
namespace {

constexpr std::string_view kEncrypted = "The PDF is encrypted and cannot be read.";
constexpr std::string_view kNoText = "The PDF has no selectable text; scanned PDFs require OCR.";
constexpr std::string_view kNotParsed = "The PDF document could not be parsed.";

// The page's text stripped, as valid UTF-8.
std::string page_text(const poppler::page& page) {
  const poppler::byte_array utf8 = page.text().to_utf8();
  const std::string_view bytes(utf8.data(), utf8.size());
  if (core::unicode::is_valid_utf8(bytes)) return std::string(strip(bytes));
  return core::unicode::encode(strip(core::unicode::decode_lenient(bytes)));
}

ReadText read_pages(poppler::document& document, const core::MonotonicClock& clock,
                    std::chrono::steady_clock::time_point deadline, const TextObserver& observer) {
  const int count = document.pages();
  ReadText result;
  result.truncated = count > static_cast<int>(MAX_PDF_PAGES);
  BoundedJoiner joiner("\n\n", MAX_DOCUMENT_CHARS, &observer);
  for (int index = 0; index < count; ++index) {
    if (index >= static_cast<int>(MAX_PDF_PAGES) || clock.now() > deadline) {
      result.truncated = true;
      break;
    }
    std::unique_ptr<poppler::page> page(document.create_page(index));
    if (!page) continue;
    // The extractor ends each page with a line feed and a form feed.
    const std::string text = page_text(*page);
    if (text.empty()) continue;
    if (!joiner.add(text)) {
      result.truncated = true;
      break;
    }
  }
  const std::string joined = joiner.take();
  result.text = std::string(strip(joined));
  return result;
}

}  // namespace

ReadText read_pdf(std::string_view bytes, const core::MonotonicClock& clock, const TextObserver& observer) {
  silence_parser_diagnostics();
  const auto deadline = clock.now() + MAX_FILE_SECONDS;
  ReadText result;
  try {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!document) throw UnsupportedDocumentError(std::string(kNotParsed));
    if (document->is_encrypted() || document->is_locked()) throw UnsupportedDocumentError(std::string(kEncrypted));
    result = read_pages(*document, clock, deadline, observer);
  } catch (const UnsupportedDocumentError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw UnsupportedDocumentError(std::string(kNotParsed));
  } catch (const std::exception&) {
    throw UnsupportedDocumentError(std::string(kNotParsed));
  }
  if (result.text.empty()) throw UnsupportedDocumentError(std::string(kNoText));
  return result;
}

}  // namespace elvarin::ask::detail
