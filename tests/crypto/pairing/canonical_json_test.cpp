// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/canonical_json.h"

#include <gtest/gtest.h>

namespace elvarin::crypto::pairing {
namespace {

// Spellings worked out by hand from the canonical rules (and matching
// Python's json.dumps(sort_keys=True, separators=(",", ":"),
// ensure_ascii=True)).
TEST(PairingCanonicalJson, SortsKeysAndEscapesEverythingOutsideAscii) {
  core::json::Value value = core::json::Value::object();
  value["z"] = "\xc3\xa9\xf0\x9f\x98\x80";  // é and U+1F600
  value["B"] = core::json::Value::array({1, -2});
  value["a"] = core::json::Value::object({{"y", true}, {"x", nullptr}});
  value["\xc3\xa9"] = 0;
  value["q"] = "tab\t\"quote\" \x7f";
  EXPECT_EQ(canonical_json(value),
            R"({"B":[1,-2],"a":{"x":null,"y":true},"q":"tab\t\"quote\" \u007f","z":"\u00e9\ud83d\ude00","\u00e9":0})");
}

}  // namespace
}  // namespace elvarin::crypto::pairing
