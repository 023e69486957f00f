// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <memory>

#include "core/error.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "crypto/wordlist.h"
#include "fuzz_input.h"

using namespace elvarin;

namespace {

const crypto::RecoverySecretCodec& codec() {
  static const auto instance = std::make_unique<crypto::RecoverySecretCodec>(crypto::load_wordlist_bytes());
  return *instance;
}

}  // namespace

// First byte even: recovery text (words, QR text, legacy key); odd: a
// recovery blob as JSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto text = fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    for (int form = 0; form < 5; ++form) {
      try {
        switch (form) {
          case 0:
            (void)codec().decode_words(text);
            break;
          case 1:
            (void)crypto::RecoverySecretCodec::decode_qr(text);
            break;
          case 2:
            (void)crypto::RecoverySecretCodec::decode_legacy(text);
            break;
          case 3:
            (void)crypto::RecoverySecretCodec::decode_text(text);
            break;
          default:
            (void)codec().decode_any(text);
            break;
        }
      } catch (const crypto::RecoverySecretError&) {
        // Refused with its failure code.
      }
    }
    return 0;
  }
  core::json::Value blob;
  try {
    blob = core::json::parse_strict(text, fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    (void)crypto::validate_blob(blob);
    (void)crypto::recovery_blob_digest(blob);
  } catch (const crypto::RecoveryBlobError&) {
    // Refused with its failure code.
  }
  try {
    (void)crypto::recovery_aad(blob);
  } catch (const crypto::RecoveryBlobError&) {
    // Not a context.
  }
  return 0;
}
