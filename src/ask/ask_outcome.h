// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/wire/content/search_records.h"

namespace elvarin::ask {

// Defines the result of one question as plain data: a kind, the answer and citations if there are
// any, and the keys of the copy to show. The constants are keys to look text up by, not the text
// itself. `to_token` names the kind, and `copy_keys` gathers the keys that are set.
inline constexpr std::string_view BOUNDED_EVIDENCE_TITLE_KEY = "ask.bounded_evidence.title";
inline constexpr std::string_view BOUNDED_EVIDENCE_BODY_KEY = "ask.bounded_evidence.body";
inline constexpr std::string_view NO_EVIDENCE_BODY_KEY = "ask.no_evidence.body";
inline constexpr std::string_view MEETING_LABEL_KEY = "ask.citation.meeting_label";
inline constexpr std::string_view CONTENT_SEALED_BODY_KEY = "refusal.content_sealed";
inline constexpr std::string_view CLIENT_UPGRADE_BODY_KEY = "upgrade.refusal.body";
inline constexpr std::string_view SEALED_V2_NOT_READY_BODY_KEY = "refusal.sealed_v2_ready_refused";

enum class AskOutcomeKind {
  ANSWERED,
  NO_EVIDENCE,
  CONTENT_SEALED,
  CLIENT_UPGRADE_REQUIRED,
  SEALED_V2_NOT_READY,
  FAILED
};

std::string_view to_token(AskOutcomeKind kind) noexcept;

// One returned citation under the device's own names.
struct AskCitation {
  std::string citation_id;
  std::string meeting_id;  // of the item that was sent
  std::string kind;        // as returned
  std::string excerpt;
  std::string meeting_label;
  std::optional<std::string> speaker;
  std::optional<double> start;
  bool operator==(const AskCitation&) const = default;
};

// What the dialog renders: copy keys only, never server prose.
struct AskOutcome {
  // A default-constructed outcome reads as failed and not sent, so code that fills one in has to
  // set both on success.
  AskOutcomeKind kind = AskOutcomeKind::FAILED;
  bool sent = false;
  std::optional<api::RemoteAskResponse> answer;
  std::vector<AskCitation> citations;
  std::optional<std::string> title_key;
  std::optional<std::string> body_key;
  std::optional<std::string> failure_code;

  // Returns zero to two keys, leaving out those not set; an empty list is a valid result.
  std::vector<std::string> copy_keys() const;
};

}  // namespace elvarin::ask
