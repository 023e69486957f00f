// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstddef>
#include <string>

#include "fuzz_input.h"
#include "pairing/approver/approver_row_text.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_secrets_error.h"

using namespace elvarin;

namespace {

constexpr std::string_view kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
constexpr std::string_view kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";

}  // namespace

// First byte modulo 3: an approver row's JSON, a catalogue entry and a
// tombstone file (both under an all-zero catalogue key). What a reader
// accepts, its writer writes back to the same value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::array<std::byte, 32> key{};
  const auto rest = fuzz::text_of(data + 1, size - 1);
  const std::string associated = pairing::ApproverSecrets::entry_name(kAccount, kSession) + ".tombstone";
  try {
    switch (data[0] % 3) {
      case 0: {
        const pairing::ApproverRow row = pairing::decode_approver_row(rest);
        if (!pairing::same_row(pairing::decode_approver_row(pairing::encode_approver_row(row).text()), row)) {
          __builtin_trap();
        }
        break;
      }
      case 1: {
        const pairing::ApproverCatalogueEntry entry = pairing::decode_catalogue_entry(rest, key, kAccount, kSession);
        if (pairing::decode_catalogue_entry(pairing::encode_catalogue_entry(entry, key), key, kAccount, kSession) !=
            entry) {
          __builtin_trap();
        }
        break;
      }
      default: {
        const pairing::ApproverTombstone tombstone =
            pairing::decode_tombstone_file(rest, key, associated, kAccount, kSession);
        if (pairing::decode_tombstone_file(pairing::encode_tombstone_file(tombstone, key, associated), key, associated,
                                           kAccount, kSession) != tombstone) {
          __builtin_trap();
        }
        break;
      }
    }
  } catch (const pairing::ApproverSecretsError&) {
    // "uncertain"
  }
  return 0;
}
