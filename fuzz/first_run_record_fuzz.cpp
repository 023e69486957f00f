// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/json.h"
#include "custody/recovery_copy_state_error.h"
#include "fuzz_input.h"
#include "sealing/first_run_record.h"
#include "sealing/sealing_refusal_latch.h"

using namespace elvarin;

// The stored first-run record, and the same bytes as a content-mode record
// reaching the sealing refusal latch.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  try {
    const sealing::FirstRunRecord record = sealing::FirstRunRecord::decode(text);
    if (sealing::FirstRunRecord::decode(record.encode()) != record) __builtin_trap();
  } catch (const custody::RecoveryCopyStateError&) {
    // Every defect is the one content-free refusal.
  }
  core::json::Value value;
  try {
    value = core::json::parse_strict(text, fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  const sealing::ProtectionKey key{"0190b5a8-7b1e-7c3d-9f00-000000000001", 1};
  sealing::SealingRefusalLatch latch;
  latch.observe(key.first, key.second, std::nullopt, key);
  (void)latch.observe_mode(key.first, key.second, value, key);
  (void)sealing::sealing_has_begun(value);
  return 0;
}
