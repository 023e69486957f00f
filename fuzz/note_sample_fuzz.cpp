// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <string_view>

#include "ask/note_sample_extraction.h"
#include "fuzz_input.h"

using namespace elvarin;

// First byte: which reader, by the file name's extension; the rest: the
// file's bytes. A refusal is an answer; anything else reaches libFuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 7> kNames = {"n.txt", "n.md",   "n.htm", "n.html",
                                                             "n.pdf", "n.docx", "n.msg"};
  if (size < 1) return 0;
  try {
    const ask::ExtractedDocument document =
        ask::extract_bytes(kNames[data[0] % kNames.size()], fuzz::text_of(data + 1, size - 1));
    const ask::ExtractedDocument documents[] = {document, document};
    (void)ask::assemble_samples(documents, 500);
  } catch (const ask::UnsupportedDocumentError&) {
    // A refused file.
  }
  return 0;
}
