// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <algorithm>
#include <cstdlib>

#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/fingerprint.h"
#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"
#include "fuzz_input.h"

using namespace elvarin;
namespace pairing = elvarin::crypto::pairing;

namespace {

template <class A, class B>
void require_same(const A& a, const B& b) {
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) std::abort();
}

}  // namespace

// First byte: which decoder of the pairing codec's binary and typed forms;
// the rest: its input. Whatever decodes encodes back to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto bytes = fuzz::bytes_of(data + 1, size - 1);
  try {
    switch (data[0] % 5) {
      case 0:
        require_same(pairing::encode_checkpoint(pairing::decode_checkpoint(bytes)), bytes);
        break;
      case 1: {
        require_same(pairing::transcript(pairing::decode_transcript(bytes)), bytes);
        (void)pairing::transcript_hash(bytes);
        break;
      }
      case 2: {
        pairing::CustodyUnit unit = pairing::decode_custody_unit(bytes);
        require_same(pairing::custody_unit(unit.uk_private(), unit.uak_seed(), unit.checkpoints()).bytes(), bytes);
        unit.close();
        break;
      }
      case 3:
        (void)pairing::code_digest("01890a5d-ac96-774b-bcce-b302099a8057", fuzz::text_of(data + 1, size - 1));
        break;
      default: {
        const auto text = fuzz::text_of(data + 1, size - 1);
        require_same(pairing::encode_base64url(pairing::decode_base64url(text)), text);
        break;
      }
    }
  } catch (const pairing::PairingError&) {
    // Refused with its code.
  }
  return 0;
}
