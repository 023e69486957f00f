// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_outcome.h"

namespace elvarin::ask {

// Maps an outcome kind to its fixed text token and lists the copy keys an outcome carries, title
// before body.
std::string_view to_token(AskOutcomeKind kind) noexcept {
  switch (kind) {
    case AskOutcomeKind::ANSWERED:
      return "answered";
    case AskOutcomeKind::NO_EVIDENCE:
      return "no_evidence";
    case AskOutcomeKind::CONTENT_SEALED:
      return "content_sealed";
    case AskOutcomeKind::CLIENT_UPGRADE_REQUIRED:
      return "client_upgrade_required";
    case AskOutcomeKind::SEALED_V2_NOT_READY:
      return "sealed_v2_not_ready";
    case AskOutcomeKind::FAILED:
      return "failed";
  }
  // Reached only by a value outside the enumerators; without a `default`, compilers can warn when
  // a new kind lacks a case.
  return "failed";
}

std::vector<std::string> AskOutcome::copy_keys() const {
  std::vector<std::string> out;
  if (title_key) out.push_back(*title_key);
  if (body_key) out.push_back(*body_key);
  return out;
}

}  // namespace elvarin::ask
