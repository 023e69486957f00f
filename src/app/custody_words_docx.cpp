// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/custody_words_docx.h"

#include <vector>

#include "custody/recovery_words_temporaries.h"
#include "document_export/words_docx.h"

namespace elvarin::app {

security::SecureBytes CustodyWordsDocx::render(const custody::WordsDocument& document) const {
  // Views only: the words stay in the custody document's own buffers.
  std::vector<document_export::LabelledWord> words;
  words.reserve(document.words.size());
  for (const custody::WordsDocument::LabelledValue& word : document.words) {
    words.push_back({word.label, word.value.text()});
  }
  return document_export::render_words_package(document.title, document.section_title, document.warning, words);
}

custody::WordsFileOptions default_words_file_options() {
  static const CustodyWordsDocx renderer;
  custody::WordsFileOptions options;
  options.docx_renderer = &renderer;
  options.save_record = custody::default_words_save_record();
  return options;
}

}  // namespace elvarin::app
