// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/json.h"

namespace elvarin::core::json {

// Fills a DumpOptions for each output form, returned by value, so a caller may adjust its copy
// before passing it to dump.
DumpOptions canonical() {
  // Sorting makes the text independent of the order in which members were added.
  return DumpOptions{
      .sort_keys = true, .ensure_ascii = true, .indent = -1, .item_separator = ",", .key_separator = ":"};
}

DumpOptions python_default() {
  return DumpOptions{
      .sort_keys = false, .ensure_ascii = true, .indent = -1, .item_separator = ", ", .key_separator = ": "};
}

DumpOptions compact_utf8() {
  return DumpOptions{
      .sort_keys = false, .ensure_ascii = false, .indent = -1, .item_separator = ",", .key_separator = ":"};
}

DumpOptions indented(int indent, bool sort_keys) {
  // The comma has no trailing space because a line break follows it when indenting.
  return DumpOptions{
      .sort_keys = sort_keys, .ensure_ascii = true, .indent = indent, .item_separator = ",", .key_separator = ": "};
}

}  // namespace elvarin::core::json
