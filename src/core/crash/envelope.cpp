// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/envelope.h"

namespace elvarin::core::crash {

// Writes the header and items as newline-terminated parts, setting "length" on a copy of each item
// header so that the envelope itself stays unchanged.
std::string Envelope::serialize() const {
  std::string out = json::dump(header, json::compact_utf8());
  out += '\n';
  for (const EnvelopeItem& item : items) {
    json::Value item_header = item.header;
    item_header["length"] = item.payload.size();
    out += json::dump(item_header, json::compact_utf8());
    out += '\n';
    out += item.payload;
    out += '\n';
  }
  return out;
}

}  // namespace elvarin::core::crash
