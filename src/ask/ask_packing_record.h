// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "ask/ask_evidence.h"
#include "core/json/json.h"

namespace elvarin::ask {

// What a packing chose, as one record: "coverage", "items" and "counters".
// Never part of the request. An item without an offered revision is a
// core::ValueError.
core::json::Value packing_record(const AskEvidence& evidence);

// The record as UTF-8 JSON: sorted keys, compact, non-ASCII as itself.
std::string encode_packing_record(const AskEvidence& evidence);

}  // namespace elvarin::ask
