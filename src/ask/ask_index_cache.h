// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <mutex>

#include "ask/ask_corpus.h"
#include "ask/ask_corpus_index.h"

namespace elvarin::ask {

// The index of the last corpus asked over, kept while the corpus read for
// each question stays equal to it: the first question after a change of
// the list builds it, later ones only read it. Holds decrypted content, so
// its owner drops it with the conversation.
//
// Thread: any; one question's worker at a time builds, the others wait.
class AskIndexCache {
 public:
  // The index of a snapshot equal to `snapshot`: the one held, or one
  // built now (and held in place of the old one). Fails as AskCorpusIndex.
  std::shared_ptr<const AskCorpusIndex> index_for(std::shared_ptr<const AskCorpusSnapshot> snapshot);

 private:
  std::mutex mutex_;
  std::shared_ptr<const AskCorpusIndex> index_;
};

}  // namespace elvarin::ask
