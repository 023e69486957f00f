// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

#include "core/json/json.h"

namespace elvarin::core::crash {

// One item of a Sentry-protocol envelope: its header ("type" among others)
// and its payload bytes.
struct EnvelopeItem {
  json::Value header;
  std::string payload;
};

// A Sentry-protocol envelope: a header object and its items. A value type;
// no thread affinity.
struct Envelope {
  json::Value header = json::Value::object();
  std::vector<EnvelopeItem> items;

  // The wire form: the header line, then per item its header line (with
  // "length" set to the payload's byte count) and its payload line.
  std::string serialize() const;
};

}  // namespace elvarin::core::crash
