// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <string>

#include "api/strict_json.h"
#include "core/error.h"
#include "fuzz_input.h"
#include "update/authenticode_identity.h"
#include "update/semantic_version.h"
#include "update/update_error.h"
#include "update/update_manifest.h"

using namespace elvarin;

// The release route's answer as fetch_update reads it, and the signature
// probe's output as the identity reader reads it: strictly decoded,
// then validated. Only the fixed refusals may come out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  // The version grammar and order on the raw text, against itself and a release.
  const bool grammatical = update::is_semantic_version(text);
  try {
    const bool newer = update::is_newer(text, "2.0.0");
    if (!grammatical) __builtin_trap();
    if (update::is_newer(text, text)) __builtin_trap();  // never newer than itself
    if (newer && update::is_newer("2.0.0", text)) __builtin_trap();
  } catch (const core::ValueError&) {
    if (grammatical) __builtin_trap();
  }

  // The signature probe's printed answer is read by the same rules.
  const auto identity = update::identity_from_probe_output(0, text);
  if (identity.status.empty()) __builtin_trap();
  if (identity.thumbprint) {
    for (const char c : *identity.thumbprint) {
      if (c >= 'a' && c <= 'z') __builtin_trap();
    }
  }

  core::json::Value document;
  try {
    document = api::strict_json_value(text, 65536);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    const auto manifest = update::UpdateManifest::from_dict(document);
    if (!update::is_semantic_version(manifest.version) || manifest.size_bytes <= 0 ||
        manifest.size_bytes > update::kMaxInstallerBytes || manifest.sha256.size() != 64) {
      __builtin_trap();
    }
  } catch (const update::UpdateError&) {
  }
  return 0;
}
