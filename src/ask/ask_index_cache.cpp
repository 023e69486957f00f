// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_index_cache.h"

#include <utility>

#include "core/error.h"

namespace elvarin::ask {

std::shared_ptr<const AskCorpusIndex> AskIndexCache::index_for(std::shared_ptr<const AskCorpusSnapshot> snapshot) {
  if (!snapshot) throw core::ValueError("Ask index needs a snapshot");
  std::lock_guard lock(mutex_);
  // Equal content ranks alike, and the freshness map follows the meetings'
  // revisions, which equality compares.
  if (index_ && index_->snapshot() == *snapshot) return index_;
  index_.reset();  // the old corpus goes before the new one is indexed
  index_ = std::make_shared<const AskCorpusIndex>(std::move(snapshot));
  return index_;
}

}  // namespace elvarin::ask
