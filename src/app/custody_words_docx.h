// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "custody/recovery_words_file.h"
#include "security/secure_bytes.h"

namespace elvarin::app {

// The recovery-words Word form rendered by the document export: custody
// and the export know nothing of each other, the application joins them.
// Stateless; any thread.
class CustodyWordsDocx final : public custody::WordsDocxRenderer {
 public:
  security::SecureBytes render(const custody::WordsDocument& document) const override;
};

// The options the application saves the recovery words with: the Word
// form through one process-wide CustodyWordsDocx, the system calls as they
// are, and the save record start-up sweeps.
custody::WordsFileOptions default_words_file_options();

}  // namespace elvarin::app
