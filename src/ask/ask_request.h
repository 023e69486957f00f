// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "ask/ask_evidence.h"
#include "ask/ask_outcome.h"
#include "ask/ask_ranking.h"
#include "core/json/json.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::ask {

using RevisionMap = std::map<std::string, std::optional<std::int64_t>>;

inline constexpr std::string_view UNCLASSIFIED_FAILURE_CODE = "unclassified";

// The one request body of a protected Ask, every bound checked first.
// Empty evidence and a bad scope pair are core::ValueError; the rest are
// AskEvidenceRefusal. History keeps the last 8 turns, each rebuilt from its
// role and content alone.
core::json::Value build_ask_request(std::string_view question, const AskEvidence& evidence, std::string_view scope,
                                    const std::optional<std::string>& meeting_id,
                                    const std::optional<AskHistory>& history = std::nullopt,
                                    const std::optional<RevisionMap>& current_revisions = std::nullopt);

// The body as it goes on the wire: compact JSON, non-ASCII as raw UTF-8.
std::string encode_request_body(const core::json::Value& body);

// The returned citations under local names; a citation of an id that was
// not sent is refused (unsubmitted_citation).
std::vector<AskCitation> map_citations(const api::RemoteAskResponse& response, const AskEvidence& evidence);

// Meeting id to that meeting's speaker renames (transcribed label to name).
using SpeakerRenamesByMeeting = std::map<std::string, std::map<std::string, std::string>>;

// The plaintext path's citations name speakers by the transcribed label;
// each label with a rename in its meeting becomes the name, as the
// transcript shows it. Labels without one, and meetings not given, stay.
void rename_citation_speakers(std::vector<api::RemoteAskCitation>& citations, const SpeakerRenamesByMeeting& renames);

// Sends the question with its evidence once (POST /v1/ask, one attempt) and
// classifies the answer. A plaintext account is a core::ValueError; no
// custody or no evidence sends nothing. Backend failures other than the
// classified refusals and conflicts propagate. Blocks: worker threads only.
AskOutcome ask_with_evidence(api::ElvarinClient& client, std::string_view question, const AskEvidence& evidence,
                             std::string_view scope, const std::optional<std::string>& meeting_id,
                             const std::optional<AskHistory>& history, sealing::ContentMode content_mode,
                             bool custody_available, const std::optional<RevisionMap>& current_revisions = std::nullopt,
                             std::optional<std::uint64_t> credential_boundary = std::nullopt);

}  // namespace elvarin::ask
