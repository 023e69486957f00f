// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "crypto/sealed_envelope.h"

namespace elvarin::api {

// What the sealed content client needs of the process-wide content-mode
// latch, which sits above the client. The adapter forwards to the latch;
// whatever the latch raises (its integrity refusal) passes through
// unchanged. Called on the client's worker thread.
class SealedContentLatch {
 public:
  virtual ~SealedContentLatch() = default;
  // `projection` is one of the tokens content_projection() gives,
  // `representation` "plaintext" or "sealed", `operation` "read" or "write".
  virtual void check_content(std::string_view account_id, std::string_view projection, std::string_view representation,
                             std::string_view operation) = 0;
  // A sealed refusal proves that sealing began.
  virtual void observe_content_sealed(std::string_view account_id) = 0;
};

// The latch's projection token of an object kind; none for another kind.
std::optional<std::string_view> content_projection(std::string_view obj) noexcept;

// What a sealed write or read needs of the caller's custody record: whether
// its state is full, and the codec's view of the record for the caller's
// purpose. Custody sits above the client, so the caller builds this.
struct SealedCustody {
  bool full = false;
  crypto::EnvelopeCustody envelope;
};

// The account's readiness for protected writing: a value the caller read
// from the content-mode answer, or a check evaluated once per write that
// answers true only for a ready account (whatever it raises counts as not
// ready, and is logged).
using SealedV2Ready = std::variant<bool, std::function<bool()>>;

}  // namespace elvarin::api
