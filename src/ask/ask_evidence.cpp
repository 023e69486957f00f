// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_evidence.h"

namespace elvarin::ask {

// Derives passage identities from the evidence items, as a list in item order with duplicates kept
// and as a lookup to citation ids.
std::vector<SourceIdentity> AskEvidence::source_identities() const {
  std::vector<SourceIdentity> out;
  out.reserve(items.size());
  for (const EvidenceItem& item : items) out.push_back(item.source_identity());
  return out;
}

std::map<SourceIdentity, std::string> AskEvidence::citation_map() const {
  std::map<SourceIdentity, std::string> out;
  // emplace leaves an existing entry alone, so the first item's citation id stands for a repeated
  // passage.
  for (const EvidenceItem& item : items) out.emplace(item.source_identity(), item.citation_id);
  return out;
}

}  // namespace elvarin::ask
