// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>
#include <cstddef>

#include "fuzz_input.h"
#include "pairing/store/pairing_catalogue_row.h"
#include "pairing/store/pairing_container.h"
#include "pairing/store/pairing_record_text.h"
#include "pairing/store/pairing_secrets_error.h"

using namespace elvarin;

namespace {

constexpr std::string_view kAccount = "0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a01";
constexpr std::string_view kSession = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";

}  // namespace

// First byte modulo 4: a row file (under an all-zero catalogue key), a
// session plaintext, an ack plaintext, a vault manifest. What a reader
// accepts, its writer writes back to the same value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const std::array<std::byte, 32> key{};
  const auto rest = fuzz::text_of(data + 1, size - 1);
  try {
    switch (data[0] % 4) {
      case 0: {
        const pairing::PairingCatalogueRow row = pairing::decode_row_file(rest, key, kAccount, kSession);
        if (pairing::decode_row_file(pairing::encode_row_file(row, key), key, kAccount, kSession) != row) {
          __builtin_trap();
        }
        break;
      }
      case 1: {
        const pairing::PairingSessionRecord record = pairing::decode_session_plaintext(rest);
        if (!(pairing::decode_session_plaintext(pairing::encode_session_plaintext(record).text()) == record)) {
          __builtin_trap();
        }
        break;
      }
      case 2: {
        pairing::PairingAckEnvelope envelope = pairing::decode_ack_plaintext(rest);
        envelope.attempt_count = 0;
        envelope.last_attempt.reset();
        if (!(pairing::decode_ack_plaintext(pairing::encode_ack_plaintext(envelope).text()) == envelope)) {
          __builtin_trap();
        }
        break;
      }
      default: {
        const pairing::ContainerManifest manifest = pairing::decode_manifest(rest);
        if (!(pairing::decode_manifest(pairing::encode_manifest(manifest.key.bytes(), manifest.reference).text())
                  .reference == manifest.reference)) {
          __builtin_trap();
        }
        break;
      }
    }
  } catch (const pairing::PairingSecretsError&) {
    // "corrupt"
  }
  return 0;
}
