// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ask/ask_evidence.h"

namespace elvarin::ui {

// "Sending 3 passages from 2 meetings.", singular nouns for exactly one.
std::string automatic_ask_disclosure(std::int64_t passages, std::int64_t meetings);

// What the protected path tells before sending (or why it sends nothing):
// the disclosure, the counts, the coverage and each reason passages were
// left out, worded for one meeting or the account by the scope.
std::string automatic_ask_notice(const ask::AskEvidence& evidence, std::string_view scope, bool empty_query);

}  // namespace elvarin::ui
